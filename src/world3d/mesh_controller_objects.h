#pragma once
// The terrain's script objects ("MeshController"): made for the nodes that scripts may move,
// show, hide or push when the terrain loads, registered by an id made from the node's number,
// path and name, moved every running frame and put back by the world's reset.
#include <cstdint>
#include <string>
#include <vector>

class CMeshControllerEx;
class CMeshControllerNodeEx;
class SqMeshController;

// Gives a script object to every node flagged 0x40 or named "dynamic" or "static" and fills
// the controller's registry; keys are "%04d" of the node number with the path prefix and the
// data name (children of a reference node take that node's key as their path).
void CreateMeshControllers(CMeshControllerEx& controller, const std::string& pathPrefix);
// The nodes the frame moves: those with a simulated body or a script object, in tree order.
void BuildUpdateLists(CMeshControllerEx& controller);
// Once per running frame: the script objects' update functions and changed offsets, the
// awake simulated bodies, then the placement of every node due for it.
void UpdateMeshControllers(CMeshControllerEx& controller);
// Puts the node's script object and those of its descendants back to their loaded state,
// their bodies back into the dynamics world.
void ResetMeshControllers(CMeshControllerNodeEx* node);

// Registry lookups: by id; nearest to a point (the first in id order on ties); all strictly
// within a radius, in id order.
SqMeshController* FindMeshController(const CMeshControllerEx& controller, uint32_t id);
SqMeshController* NearestMeshController(const CMeshControllerEx& controller, float x, float y, float z);
std::vector<SqMeshController*> MeshControllersInRange(const CMeshControllerEx& controller, float x, float y, float z,
                                                      float radius);
