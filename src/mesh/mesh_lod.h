#pragma once
// Level-of-detail bands of drawn mesh controllers and the streaming of their textures: the
// band a mesh root is drawn in by its distance from the eye, and the bands whose textures are
// requested or released, with random margins so that neighbouring objects do not all load
// or drop at once.
#include <cstdint>
#include <functional>

#include "platform/gfx/d3dx9math.h"

class CMeshRootEx;
class CMeshControllerNodeEx;
class CMeshControllerEx;

struct MeshLodMasks {
  int32_t show = 0;     // the draw band as a bit (0 when no band matches)
  int32_t request = 0;  // bands whose textures are wanted
  int32_t release = 0;  // bands whose textures may go
};

// The first band i with near_i <= d < far_i, as the bit 1 << i; 0 when none.
int32_t LodDrawBand(const CMeshRootEx& root, float distance);
// The three masks at distance d from two 32-bit random draws: request margin
// f = 1000 + r1 / 2147483, release margin g = 5000 + r2 / 536870, both widened by the root's
// bound radius. Bands whose near and far are equal stream nothing.
MeshLodMasks LodMasks(const CMeshRootEx& root, float distance, uint32_t r1, uint32_t r2);
// The same with two draws of the program's random generator.
MeshLodMasks LodMasks(const CMeshRootEx& root, float distance);

// Receives each instance node that is to be drawn this frame with the pass of its technique.
using MeshNodeSink = std::function<void(int32_t pass, CMeshControllerNodeEx& node)>;
// Random draws for the margins (the program's generator unless a test gives another).
using LodRandom = std::function<uint32_t()>;

// Walks a controller's tree for one frame seen from eye: at every node whose source is a mesh
// root the masks are computed from that node's world bound centre; a mesh node in a requested
// band prepares its textures, one in a released band gives them back; a visible mesh node in
// the drawn band with its textures ready and a technique goes to sink. extraShow bits are
// added to every draw mask (a caller that draws all bands passes 7).
void SubmitMeshNodes(CMeshControllerEx& controller, const platform::D3DXVECTOR3& eye, const MeshNodeSink& sink,
                     const LodRandom& random = {}, int32_t extraShow = 0);
