/*
 * Builds indexed triangle meshes in code, either a grid or a box, and hangs them under a mesh
 * root. Both builders fill positions and indices first and then share one finishing step, which
 * derives the counts, the bounds and the optional material subset from them.
 */
#include "world3d/terrain_generator.h"

#include <algorithm>

#include "mesh/mesh.h"

using platform::D3DXVECTOR3;

namespace {

// Call it once per mesh, after the last position and index: nothing here is recomputed later.
void FinishMesh(CMesh* mesh, const std::string& material) {
  mesh->indexCount = uint32_t(mesh->indices.size());
  mesh->vertexCount = uint32_t(mesh->positions.size());
  // Starting from the first vertex rather than from zero keeps the origin out of the box of a mesh
  // that lies away from it.
  D3DXVECTOR3 lo = mesh->positions.empty() ? D3DXVECTOR3(0, 0, 0) : mesh->positions[0], hi = lo;
  for (const D3DXVECTOR3& p : mesh->positions) {
    lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
    hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
  }
  mesh->boxMin = lo, mesh->boxMax = hi;
  mesh->ComputeBoxCorners();
  // The sphere encloses the box, not the vertices tightly: half extents of 3, 4 and 0 give a
  // radius of 5.
  mesh->sphereCentre = (lo + hi) * 0.5f;
  D3DXVECTOR3 half = (hi - lo) * 0.5f;
  mesh->sphereRadius = D3DXVec3Length(&half);
  D3DXMatrixIdentity(&mesh->matrix);
  if (!material.empty()) {
    mesh->materialNames.push_back(material);
    auto* subset = new CAttribute;
    subset->vertexCount = int32_t(mesh->vertexCount);
    subset->primitiveCount = int32_t(mesh->indexCount / 3);
    // Index 0 is the name just added, so the material list must be empty on entry.
    subset->materialIndices.push_back(0);
    mesh->attributes.push_back(subset);
    mesh->renderable = 1;
  }
}

}  // namespace

CMesh* MakeTerrainMesh(const TerrainShape& shape) {
  auto* mesh = new CMesh;
  mesh->name = shape.name;
  mesh->nodeFlags = shape.nodeFlags;
  // At least one cell each way; 16 × 16 cells make 17 × 17 = 289 vertices and 1536 indices.
  const int32_t nx = std::max(shape.cellsX, 1), ny = std::max(shape.cellsY, 1);
  for (int32_t j = 0; j <= ny; ++j) {
    for (int32_t i = 0; i <= nx; ++i) {
      const float x = shape.originX + float(i) * shape.cellSize, y = shape.originY + float(j) * shape.cellSize;
      // The height function receives x and y with the origin already added; an empty one gives
      // flat ground at 0.
      mesh->positions.emplace_back(x, y, shape.height ? shape.height(x, y) : 0.0f);
    }
  }
  const uint32_t row = uint32_t(nx + 1);
  for (int32_t j = 0; j < ny; ++j) {
    for (int32_t i = 0; i < nx; ++i) {
      // With 16 cells across, a row has 17 vertices, so cell i = 2, j = 1 has corners 19, 20, 36
      // and 37.
      const uint32_t a = uint32_t(j) * row + uint32_t(i), b = a + 1, c = a + row, d = c + 1;
      // Counter-clockwise seen from above.
      for (uint32_t k : {a, b, d, a, d, c}) mesh->indices.push_back(k);
    }
  }
  FinishMesh(mesh, shape.material);
  return mesh;
}

CMesh* MakeBoxMesh(const std::string& name, float cx, float cy, float cz, float hx, float hy, float hz,
                   int32_t nodeFlags) {
  auto* mesh = new CMesh;
  mesh->name = name;
  mesh->nodeFlags = nodeFlags;
  // Bits 0, 1 and 2 of k choose the positive side of x, y and z: corner 5 is +x, -y, +z. The face
  // table below depends on this numbering.
  for (int32_t k = 0; k < 8; ++k)
    mesh->positions.emplace_back(cx + ((k & 1) ? hx : -hx), cy + ((k & 2) ? hy : -hy), cz + ((k & 4) ? hz : -hz));
  // Two triangles a face, in the order -z, +z, -y, +y, -x, +x, counter-clockwise from outside as
  // long as the half extents are positive.
  static const uint32_t kFaces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  mesh->indices.assign(kFaces, kFaces + 36);
  FinishMesh(mesh, "");
  return mesh;
}

CMeshRoot* MakeTerrainRoot(std::initializer_list<CMesh*> meshes) {
  auto* root = new CMeshRoot;
  root->name = "terrain";
  D3DXMatrixIdentity(&root->matrix);
  for (CMesh* mesh : meshes) root->AppendChild(mesh);
  return root;
}
