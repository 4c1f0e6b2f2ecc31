#pragma once
// Meshes the generator makes in memory: pieces of triangles with per-vertex normals, texture
// coordinates and (for figures) one bone each, saved as a mesh file of the engine's classes
// (a root "root" holding one geometry node per piece, each drawn one a subset of one material).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/d3dx9math.h"

namespace demogen {

using platform::D3DXMATRIX;
using platform::D3DXVECTOR2;
using platform::D3DXVECTOR3;

struct MeshPiece {
  std::string name;
  std::string material;
  std::vector<D3DXVECTOR3> positions, normals;
  std::vector<D3DXVECTOR2> uvs;
  // A second set of texture coordinates, one per vertex, for a light map (the material's
  // emissive slot): given, the mesh has a second layer and is drawn light-mapped.
  std::vector<D3DXVECTOR2> lightUvs;
  std::vector<uint32_t> indices;
  // Skinned pieces: the bone of each vertex, and per bone its name and offset matrix.
  std::vector<uint8_t> bones;
  std::vector<std::string> boneNames;
  std::vector<D3DXMATRIX> boneOffsets;
  int32_t nodeFlags = 0;
  // Drawn; a piece that is not (a collision mesh) keeps its data in the mesh's own arrays,
  // where the collision bodies read it, and has no material or streams.
  bool renderable = true;
  // A piece with children and no triangles of its own is a plain node holding them (of its
  // name and node flags), as a compound body's node holds its collision shapes.
  std::vector<MeshPiece> children;

  // Bones "bone0", "bone1", ... of a chain: the first turned by baseDegrees about axis at the
  // origin, each further one length along +x of the one before; their offset matrices undo
  // those rest placements (as MakeChainTake's takes pose them).
  void ChainBones(int count, float length, const D3DXVECTOR3& axis, float baseDegrees);
  // The same triangles as a collision piece of the given node flags.
  MeshPiece CollisionCopy(const std::string& collisionName, int32_t flags) const;

  // A quad of corners o, o + u, o + v, o + u + v facing u × v (clockwise seen from that side,
  // as the renderer's front faces are), all four at texture coordinate uv.
  void Quad(const D3DXVECTOR3& o, const D3DXVECTOR3& u, const D3DXVECTOR3& v, const D3DXVECTOR2& uv,
            int bone = -1);
  // A box of half extents h centred on c, its top, bottom and sides at three texture
  // coordinates.
  void Box(const D3DXVECTOR3& c, const D3DXVECTOR3& h, const D3DXVECTOR2& top, const D3DXVECTOR2& front,
           const D3DXVECTOR2& side, int bone = -1);
};

// Saves the pieces through the mesh classes' own writer; false when the file is not there
// afterwards or does not load back.
bool SaveMeshFile(const std::string& name, const std::vector<MeshPiece>& pieces);

}  // namespace demogen
