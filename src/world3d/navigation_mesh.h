#pragma once
// The navigation mesh of the 3D world: every terrain mesh flagged for navigation (0x10) and
// not drawn becomes a piece whose triangles are graph nodes. Neighbours across each edge come
// from the mesh's index data (two triangles sharing an edge's two vertex indices); pieces are
// stitched through open edges whose end points match within one unit. Characters locate the
// triangle under a point by a downward ray and ask for a path between two triangles.
#include <cstdint>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "platform/gfx/d3dx9math.h"

class CAttribute;
class CMesh;
class CMeshControllerEx;
class CMeshControllerNodeEx;

// The collision attribute of a draw subset: its first material's, 0 without one loaded.
int32_t SubsetCollisionAttr(const CMeshControllerNodeEx& node, const CMesh& mesh, const CAttribute& subset);

struct NavOpenEdge {
  int32_t triangle = 0;
  int32_t edge = 0;
  float a[3] = {}, b[3] = {};
};

struct NavPiece {
  CMeshControllerNodeEx* node = nullptr;
  CMesh* mesh = nullptr;
  platform::D3DXMATRIX inverseWorld;
  btRigidBody* body = nullptr;
  std::vector<NavOpenEdge> openEdges;
  int32_t base = 0;
};

struct NavTriangle {
  int16_t piece = 0;
  int32_t triangle = 0;  // within the piece's mesh, which may hold more than 32,767
  int32_t cost[3] = {};
  int32_t neighbour[3] = {-1, -1, -1};
  uint8_t backEdge[3] = {};
  uint8_t flags = 0;  // bits 0-3 class, bit 7 banned
};

struct NavCost {
  int32_t cost = 0;
  int8_t entry = -2;
};

struct NavHit {
  float world[3] = {};
  float local[3] = {};
  NavPiece* piece = nullptr;
  int32_t triangle = 0;
};

struct PathStep {
  int32_t kind = 0;  // 2 for the destination triangle
  NavPiece* piece = nullptr;
  int32_t triangle = 0;
  float corners[3][3] = {};
};

struct PathList {
  std::vector<PathStep> steps;
  size_t current = 0;
  float target1[3] = {}, target0[3] = {};
  NavHit destination;
  float destinationPoint[3] = {};
  uint8_t cleared = 0;
  int32_t cost = 0;
};

class NavigationMesh {
 public:
  NavigationMesh() = default;
  ~NavigationMesh();
  NavigationMesh(const NavigationMesh&) = delete;
  NavigationMesh& operator=(const NavigationMesh&) = delete;

  void Build(CMeshControllerEx& terrain);
  void Teardown();
  bool Locate(NavHit& out, const platform::D3DXVECTOR3& position, const platform::D3DXVECTOR3& up);
  void SetBanned(const platform::D3DXVECTOR3& position, bool ban);
  bool FindPath(const NavHit& destination, PathList& path, const NavHit& start, int32_t limit);
  void FollowPath(PathList& path, const platform::D3DXVECTOR3& position, const NavHit& current) const;

  int32_t triangleCount = 0;
  std::vector<std::unique_ptr<NavPiece>> pieces;
  std::vector<NavTriangle> triangles;
  std::vector<int32_t> states;
  std::vector<NavCost> costs;

 private:
  void CollectPieces(CMeshControllerNodeEx* node);
  void Search(int32_t s, int32_t d, const NavHit& start);
  PathStep MakeStep(int32_t triangle, int32_t rotation, int32_t kind) const;
  void Vertex(int32_t triangle, int32_t corner, float out[3]) const;

  std::unique_ptr<btDefaultCollisionConfiguration> configuration_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  std::unique_ptr<btAxisSweep3> broadphase_;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
  std::unique_ptr<btDiscreteDynamicsWorld> world_;
};

// Neighbour k of every triangle: the triangle sharing edge k's two vertex indices (edge k runs
// from vertex k to vertex k+1 mod 3), -1 for none. Three entries per triangle.
std::vector<int32_t> DeriveNeighbours(const std::vector<uint32_t>& indices);
