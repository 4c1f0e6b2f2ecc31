#pragma once
// A generated height-field terrain as a mesh tree: a grid of cellsX × cellsY square cells
// (two triangles each) over the x-y plane, z up, heights from a function of x and y.
#include <cstdint>
#include <functional>
#include <string>

class CMesh;
class CMeshRoot;

struct TerrainShape {
  std::string name = "ground";
  int32_t cellsX = 16, cellsY = 16;
  float cellSize = 100;
  float originX = 0, originY = 0;
  int32_t nodeFlags = 0x20 | 0x02 | 0x200;  // collision, camera pick and ground rays
  std::function<float(float x, float y)> height = [](float, float) { return 0.0f; };
  std::string material;  // one subset using it when set
};

// The grid as a geometry node (not renderable without a material).
CMesh* MakeTerrainMesh(const TerrainShape& shape);
// A mesh root holding the given meshes as children (the root takes them).
CMeshRoot* MakeTerrainRoot(std::initializer_list<CMesh*> meshes);
// A flat box mesh of half extents (hx, hy, hz) centred at (cx, cy, cz), twelve triangles.
CMesh* MakeBoxMesh(const std::string& name, float cx, float cy, float cz, float hx, float hy, float hz,
                   int32_t nodeFlags);
