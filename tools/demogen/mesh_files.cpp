/*
 * Builds triangle pieces in memory, turns them into a node tree of the engine's mesh classes and
 * saves that tree as a mesh file. Quad and Box append to a piece's parallel vertex arrays, and
 * ChainBones adds its skeleton. SaveMeshFile then makes a root, MakeNode descends through the
 * children and MakeMesh copies the arrays into a mesh. The engine's classes have to be registered
 * first, because saving stops when the root cannot be created.
 */
#include "mesh_files.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "mesh/mesh.h"
#include "mesh/mesh_ex.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_root_ex.h"
#include "output.h"
#include "support/mesh_builder.h"

namespace demogen {

void MeshPiece::Quad(const D3DXVECTOR3& o, const D3DXVECTOR3& u, const D3DXVECTOR3& v, const D3DXVECTOR2& uv,
                     int bone) {
  D3DXVECTOR3 n;
  D3DXVec3Cross(&n, &u, &v);
  D3DXVec3Normalize(&n, &n);
  const uint32_t a = uint32_t(positions.size());
  for (const D3DXVECTOR3& p : {o, o + u, o + v, o + u + v}) {
    positions.push_back(p);
    normals.push_back(n);
    uvs.push_back(uv);
    // A negative bone adds no entry, so a piece has to give a bone to all its quads or to none;
    // otherwise bones no longer lines up with positions.
    if (bone >= 0) bones.push_back(uint8_t(bone));
  }
  // The two triangles share the diagonal from a to a + 3. With u = +x and v = +y the normal is +z,
  // and (0,0), (1,1), (1,0) runs clockwise seen from above.
  for (uint32_t k : {a, a + 3, a + 1, a, a + 2, a + 3}) indices.push_back(k);
}

void MeshPiece::Box(const D3DXVECTOR3& c, const D3DXVECTOR3& h, const D3DXVECTOR2& top, const D3DXVECTOR2& front,
                    const D3DXVECTOR2& side, int bone) {
  using V = D3DXVECTOR3;
  const V lo = c - h;
  const float x = 2 * h.x, y = 2 * h.y, z = 2 * h.z;
  Quad(V(lo.x, lo.y, lo.z + z), V(x, 0, 0), V(0, y, 0), top, bone);            // +z
  // Starting at the high y edge and running v backwards gives x × -y = -z.
  Quad(V(lo.x, lo.y + y, lo.z), V(x, 0, 0), V(0, -y, 0), top, bone);           // -z
  // Each face's u × v points out of the box, so its front faces the outside.
  Quad(V(lo.x, lo.y, lo.z), V(x, 0, 0), V(0, 0, z), front, bone);              // -y
  Quad(V(lo.x + x, lo.y + y, lo.z), V(-x, 0, 0), V(0, 0, z), front, bone);     // +y
  Quad(V(lo.x + x, lo.y, lo.z), V(0, y, 0), V(0, 0, z), side, bone);           // +x
  Quad(V(lo.x, lo.y + y, lo.z), V(0, -y, 0), V(0, 0, z), side, bone);          // -x
}

void MeshPiece::ChainBones(int count, float length, const D3DXVECTOR3& axis, float baseDegrees) {
  D3DXMATRIX rest;
  D3DXMatrixIdentity(&rest);
  for (int b = 0; b < count; ++b) {
    D3DXMATRIX local;
    if (b == 0) {
      const D3DXQUATERNION turn = testsupport::RotationAbout(axis, baseDegrees);
      D3DXMatrixRotationQuaternion(&local, &turn);
    } else {
      D3DXMatrixTranslation(&local, length, 0, 0);
    }
    // Row vectors meet the left matrix first, so a bone's own step is applied before its parent's
    // placement. With length 18 and a base turn that carries +x to +z, bone 1 rests at (0, 0, 18)
    // and bone 2 at (0, 0, 36).
    rest = local * rest;
    D3DXMATRIX offset;
    D3DXMatrixInverse(&offset, nullptr, &rest);
    boneNames.push_back("bone" + std::to_string(b));
    boneOffsets.push_back(offset);
  }
}

// Normals, texture coordinates and bones stay empty, since MakeMesh returns before reading them
// when a piece is not renderable.
MeshPiece MeshPiece::CollisionCopy(const std::string& collisionName, int32_t flags) const {
  MeshPiece copy;
  copy.name = collisionName;
  copy.positions = positions;
  copy.indices = indices;
  copy.nodeFlags = flags;
  copy.renderable = false;
  return copy;
}

namespace {

CMeshEx* MakeMesh(const MeshPiece& piece) {
  auto* mesh = dynamic_cast<CMeshEx*>(CreateMeshObject<CMeshNode>(kClsidMeshData));
  if (!mesh) return nullptr;
  mesh->name = piece.name;
  mesh->nodeFlags = piece.nodeFlags;
  mesh->renderable = piece.renderable ? 1 : 0;
  mesh->lodLevel = CMeshEx::BandMask(0);
  mesh->positions = piece.positions;
  mesh->indices = piece.indices;
  mesh->indexCount = uint32_t(mesh->indices.size());
  mesh->vertexCount = uint32_t(mesh->positions.size());
  // Starting from the first vertex keeps the origin out of the box of a piece that lies elsewhere;
  // a piece with no vertices gets a zero box.
  D3DXVECTOR3 lo = piece.positions.empty() ? D3DXVECTOR3(0, 0, 0) : piece.positions[0], hi = lo;
  for (const D3DXVECTOR3& p : piece.positions) {
    lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
    hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
  }
  mesh->boxMin = lo, mesh->boxMax = hi;
  mesh->sphereCentre = (lo + hi) * 0.5f;
  const D3DXVECTOR3 half = (hi - lo) * 0.5f;
  // Half the box's diagonal reaches its corners, so the sphere holds every vertex: half extents of
  // (3, 4, 0) give radius 5.
  mesh->sphereRadius = D3DXVec3Length(&half);
  if (!piece.renderable) return mesh;
  mesh->materialNames = {piece.material};
  // One subset spans the whole mesh and points at entry 0 of materialNames, its only one; a single
  // box gives 24 vertices and 12 triangles.
  CAttribute* subset = CreateMeshObject<CAttribute>(kClsidAttr);
  subset->vertexCount = int32_t(mesh->vertexCount);
  subset->primitiveCount = int32_t(mesh->indexCount / 3);
  subset->materialIndices = {0};
  mesh->attributes.push_back(subset);
  auto* layer = dynamic_cast<CLayer*>(CreateMeshObject<ILayer>(kClsidLayer));
  layer->normals = piece.normals;
  layer->texCoords = piece.uvs;
  layer->normalCount = uint32_t(layer->normals.size());
  layer->texCoordCount = uint32_t(layer->texCoords.size());
  mesh->layers.push_back(layer);
  if (!piece.lightUvs.empty()) {
    auto* lightLayer = dynamic_cast<CLayer*>(CreateMeshObject<ILayer>(kClsidLayer));
    lightLayer->texCoords = piece.lightUvs;
    lightLayer->texCoordCount = uint32_t(lightLayer->texCoords.size());
    mesh->layers.push_back(lightLayer);
  }
  if (!piece.bones.empty()) {
    CSkin* skin = CreateMeshObject<CSkin>(kClsidSkin);
    skin->weights.resize(piece.bones.size());
    for (size_t i = 0; i < piece.bones.size(); ++i) {
      skin->weights[i].blend[0] = 1;
      skin->weights[i].indices[0] = piece.bones[i];
    }
    skin->weightCount = uint32_t(skin->weights.size());
    skin->boneNames = piece.boneNames;
    skin->boneOffsets = piece.boneOffsets;
    skin->boneCount = uint32_t(skin->boneNames.size());
    mesh->skins.push_back(skin);
  }
  return mesh;
}

CMeshNode* MakeNode(const MeshPiece& piece) {
  // Triangles win over children: a piece with both becomes a mesh and its children are not
  // visited.
  if (piece.children.empty() || !piece.positions.empty()) return MakeMesh(piece);
  CMeshNode* node = CreateMeshObject<CMeshNode>(kClsidMeshNull);
  if (!node) return nullptr;
  node->name = piece.name;
  node->nodeFlags = piece.nodeFlags;
  for (const MeshPiece& child : piece.children)
    if (CMeshNode* made = MakeNode(child)) node->AppendChild(made);
  return node;
}

}  // namespace

bool SaveMeshFile(const std::string& name, const std::vector<MeshPiece>& pieces) {
  std::unique_ptr<CMeshNode> made(CreateMeshObject<CMeshNode>(kClsidMeshRoot));
  auto* root = dynamic_cast<CMeshRootEx*>(made.get());
  if (!root) {
    std::fprintf(stderr, "demogen: the engine's mesh classes are not registered\n");
    return false;
  }
  root->name = "root";
  for (const MeshPiece& piece : pieces)
    if (CMeshNode* node = MakeNode(piece)) root->AppendChild(node);
  // The generator works in the output folder, which game paths are taken from.
  std::filesystem::create_directories((OutputFolder() / name).parent_path());
  root->SaveFile(name.c_str());
  CMeshRootEx check;
  if (!check.LoadFile(name.c_str())) {
    std::fprintf(stderr, "demogen: %s does not load back\n", name.c_str());
    return false;
  }
  return true;
}

}  // namespace demogen
