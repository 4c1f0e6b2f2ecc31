/*
 * Turns the terrain's collision meshes into one graph of triangles, finds cheap routes over it and
 * steers along them. Build numbers the triangles of the pieces in one shared range, records which
 * triangle lies across an edge and joins pieces at their borders. Locate turns a point into a
 * triangle by a ray cast; two such hits go into FindPath, whose Search writes costs and states
 * that are then walked back into steps. FollowPath reads those steps to give two world points to
 * head between. Hits and steps hold pointers to pieces, so Build and Teardown end their use.
 */
#include "world3d/navigation_mesh.h"

#include <cmath>
#include <deque>
#include <unordered_map>

#include "mesh/material_ex.h"
#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/resource_managers.h"
#include "world3d/ray_queries.h"
#include "world3d/world_physics.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {

int32_t Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 d = a - b;
  return int32_t(D3DXVec3Length(&d));
}

// Edge k runs from corner k to corner (k + 1) % 3, so edge 2 joins corners 2 and 0. The neighbour,
// cost and entry numbers below count edges the same way.
D3DXVECTOR3 Midpoint(const CMesh& mesh, int32_t t, int32_t edge) {
  const D3DXVECTOR3& a = mesh.positions[mesh.indices[size_t(t) * 3 + size_t(edge)]];
  const D3DXVECTOR3& b = mesh.positions[mesh.indices[size_t(t) * 3 + size_t((edge + 1) % 3)]];
  return (a + b) * 0.5f;
}

int32_t ClassOfAttr(int32_t attr) {
  switch (attr) {
    case 1: return 1;
    case 2: return 2;
    case 100: return 3;
    case 101: return 4;
    case 102: return 5;
    case 103: return 6;
    default: return 0;
  }
}

// Expanding from a triangle of class a into one of class b.
bool Refused(int32_t a, int32_t b) { return (a == 0 && b == 2) || (a == 1 && b == 0) || (a == 2 && b == 1); }

}  // namespace

int32_t SubsetCollisionAttr(const CMeshControllerNodeEx& node, const CMesh& mesh, const CAttribute& subset) {
  if (mesh.materialNames.empty() || subset.materialIndices.empty()) return 0;
  const size_t m = size_t(subset.materialIndices[0]);
  if (m >= node.materials.size()) return 0;
  const CMaterial* material = CMaterialManager::Get(node.materials[m]);
  const auto* ex = dynamic_cast<const CMaterialEx*>(material);
  return ex ? ex->collisionAttr : 0;
}

// Pairs triangles that share two vertex indices in opposite order. For indices 0 1 2, 2 1 3 the
// first triangle stores edge (1, 2), the second runs (2, 1) and finds it, giving -1 1 -1 for the
// first and 0 -1 -1 for the second. Indices are compared, not positions, so doubled vertices along
// a seam leave the edge open at -1.
std::vector<int32_t> DeriveNeighbours(const std::vector<uint32_t>& indices) {
  const size_t count = indices.size() / 3;
  std::vector<int32_t> neighbours(count * 3, -1);
  std::unordered_map<uint64_t, int32_t> open;  // directed edge (from, to) -> triangle * 3 + edge
  open.reserve(count * 3);
  for (size_t t = 0; t < count; ++t) {
    for (int32_t k = 0; k < 3; ++k) {
      const uint64_t a = indices[t * 3 + size_t(k)], b = indices[t * 3 + size_t((k + 1) % 3)];
      auto back = open.find((b << 32) | a);  // the neighbour runs the edge the other way
      if (back != open.end() && neighbours[size_t(back->second)] == -1) {
        neighbours[t * 3 + size_t(k)] = back->second / 3;
        neighbours[size_t(back->second)] = int32_t(t);
        open.erase(back);
      } else {
        open.emplace((a << 32) | b, int32_t(t * 3 + size_t(k)));
      }
    }
  }
  return neighbours;
}

NavigationMesh::~NavigationMesh() { Teardown(); }

void NavigationMesh::CollectPieces(CMeshControllerNodeEx* node) {
  if (!node) return;
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    CollectPieces(dynamic_cast<CMeshControllerNodeEx*>(child));
  CMesh* mesh = node->SourceMesh();
  if (!mesh || mesh->renderable != 0 || (mesh->nodeFlags & 0x10) == 0 || mesh->indices.size() < 3) return;
  auto piece = std::make_unique<NavPiece>();
  piece->node = node;
  piece->mesh = mesh;
  D3DXMatrixInverse(&piece->inverseWorld, nullptr, &node->worldMatrix);
  const D3DXMATRIX& w = node->worldMatrix;
  const D3DXVECTOR3 s = RowScale(w);
  btTriangleIndexVertexArray* array = MakeTriangleArray(*mesh, btVector3(s.x, s.y, s.z));
  auto* shape = new btBvhTriangleMeshShape(array, true);
  D3DXMATRIX unscale, unscaled;
  // Bullet transforms carry no scale, so the scale goes to the triangle array and is divided out
  // of the matrix rows here; the full matrix would spoil the body's rotation.
  D3DXMatrixScaling(&unscale, 1 / s.x, 1 / s.y, 1 / s.z);
  D3DXMatrixMultiply(&unscaled, &unscale, &w);
  auto* motion = new btDefaultMotionState(ToTransform(unscaled));
  piece->body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(0, motion, shape, btVector3(0, 0, 0)));
  // The pointer stays good when the unique_ptr moves into pieces, and Locate casts it back from
  // the body the ray hit.
  piece->body->setUserPointer(piece.get());
  world_->addRigidBody(piece->body, 1, -1);
  // Offsets this piece's triangles into the shared range: after a first piece of 10 triangles the
  // second has base 10, and its triangle 3 is number 13.
  piece->base = triangleCount;
  triangleCount += int32_t(mesh->indices.size() / 3);
  const std::vector<int32_t> neighbours = DeriveNeighbours(mesh->indices);
  for (const CAttribute* subset : mesh->attributes) {
    // Of the values with a class of their own, 100 to 103 pass the mask (100 is 0x64, and 0x64 &
    // 0x78 is 0x60) while 1 and 2 do not, so borders of the latter are not offered for joining.
    if (!subset || (SubsetCollisionAttr(*node, *mesh, *subset) & 0x78) == 0) continue;
    const int32_t first = subset->startIndex / 3;
    for (int32_t t = first; t < first + subset->primitiveCount && size_t(t) * 3 < mesh->indices.size(); ++t) {
      for (int32_t k = 0; k < 3; ++k) {
        if (neighbours[size_t(t) * 3 + size_t(k)] != -1) continue;
        NavOpenEdge open;
        open.triangle = piece->base + t;
        open.edge = k;
        D3DXVECTOR3 a, b;
        D3DXVec3TransformCoord(&a, &mesh->positions[mesh->indices[size_t(t) * 3 + size_t(k)]], &w);
        D3DXVec3TransformCoord(&b, &mesh->positions[mesh->indices[size_t(t) * 3 + size_t((k + 1) % 3)]], &w);
        open.a[0] = a.x, open.a[1] = a.y, open.a[2] = a.z, open.b[0] = b.x, open.b[1] = b.y, open.b[2] = b.z;
        piece->openEdges.push_back(open);
      }
    }
  }
  pieces.push_back(std::move(piece));
}

void NavigationMesh::Build(CMeshControllerEx& terrain) {
  Teardown();
  triangleCount = 0;
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 4096;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
  configuration_ = std::make_unique<btDefaultCollisionConfiguration>(info);
  dispatcher_ = std::make_unique<btCollisionDispatcher>(configuration_.get());
  broadphase_ = std::make_unique<btAxisSweep3>(btVector3(-10000, -10000, 0), btVector3(10000, 10000, 10000), 1024);
  solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
  world_ = std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(), solver_.get(),
                                                     configuration_.get());
  if (!terrain.RootEx()) return;
  CollectPieces(terrain.RootEx());
  triangles.assign(size_t(triangleCount), NavTriangle{});
  states.assign(size_t(triangleCount), 0);
  costs.assign(size_t(triangleCount), NavCost{});
  if (triangleCount == 0) return;
  for (size_t p = 0; p < pieces.size(); ++p) {
    const NavPiece& piece = *pieces[p];
    const CMesh& mesh = *piece.mesh;
    const std::vector<int32_t> neighbours = DeriveNeighbours(mesh.indices);
    const int32_t count = int32_t(mesh.indices.size() / 3);
    for (int32_t t = 0; t < count; ++t) {
      NavTriangle& tri = triangles[size_t(piece.base + t)];
      tri.piece = int16_t(p);
      tri.triangle = t;
      for (int32_t k = 0; k < 3; ++k) {
        // The way across the triangle from the middle of edge k to the middle of the next edge, in
        // mesh space; Search adds it when a route enters by one of the two and leaves by the
        // other.
        tri.cost[k] = Distance(Midpoint(mesh, t, k), Midpoint(mesh, t, (k + 1) % 3));
        const int32_t n = neighbours[size_t(t) * 3 + size_t(k)];
        tri.neighbour[k] = n < 0 ? -1 : piece.base + n;
      }
    }
    for (const CAttribute* subset : mesh.attributes) {
      if (!subset) continue;
      const uint8_t cls = uint8_t(ClassOfAttr(SubsetCollisionAttr(*piece.node, mesh, *subset)));
      const int32_t first = subset->startIndex / 3;
      for (int32_t t = first; t < first + subset->primitiveCount && t < count; ++t)
        triangles[size_t(piece.base + t)].flags = uint8_t((triangles[size_t(piece.base + t)].flags & 0xF0) | cls);
    }
  }
  // Stitch open edges of different pieces that run the same way back.
  auto near = [](const float* x, const float* y) {
    return std::fabs(x[0] - y[0]) <= 1 && std::fabs(x[1] - y[1]) <= 1 && std::fabs(x[2] - y[2]) <= 1;
  };
  for (size_t i = 0; i < pieces.size(); ++i) {
    for (size_t j = 0; j < pieces.size(); ++j) {
      if (i == j) continue;
      auto& edgesI = pieces[i]->openEdges;
      auto& edgesJ = pieces[j]->openEdges;
      for (size_t o = 0; o < edgesI.size();) {
        bool linked = false;
        for (size_t u = 0; u < edgesJ.size(); ++u) {
          // Borders match when their ends lie within 1 unit per axis with start and end swapped,
          // as two triangles of the same winding run a shared edge in opposite directions.
          if (near(edgesI[o].a, edgesJ[u].b) && near(edgesI[o].b, edgesJ[u].a)) {
            triangles[size_t(edgesI[o].triangle)].neighbour[edgesI[o].edge] = edgesJ[u].triangle;
            triangles[size_t(edgesJ[u].triangle)].neighbour[edgesJ[u].edge] = edgesI[o].triangle;
            edgesJ.erase(edgesJ.begin() + std::ptrdiff_t(u));
            edgesI.erase(edgesI.begin() + std::ptrdiff_t(o));
            linked = true;
            break;
          }
        }
        if (!linked) ++o;
      }
    }
  }
  for (int32_t i = 0; i < triangleCount; ++i) {
    NavTriangle& tri = triangles[size_t(i)];
    for (int32_t k = 0; k < 3; ++k) {
      // Done after the joining, which changes neighbours. Stores which edge of the neighbour leads
      // back here, so that Search knows the edge by which it enters.
      tri.backEdge[k] = 0;
      const int32_t n = tri.neighbour[k];
      if (n < 0) continue;
      for (uint8_t m = 0; m < 3; ++m) {
        if (triangles[size_t(n)].neighbour[m] == i) {
          tri.backEdge[k] = m;
          break;
        }
      }
    }
  }
}

void NavigationMesh::Teardown() {
  for (auto& piece : pieces) {
    // A body has to leave the world before it is destroyed, and the world goes before the solver,
    // broadphase, dispatcher and configuration it points to.
    if (world_ && piece->body) world_->removeRigidBody(piece->body);
    DestroyRigidBody(piece->body);
  }
  pieces.clear();
  world_.reset();
  solver_.reset();
  broadphase_.reset();
  dispatcher_.reset();
  configuration_.reset();
}

bool NavigationMesh::Locate(NavHit& out, const D3DXVECTOR3& p, const D3DXVECTOR3& u) {
  out.piece = nullptr;
  out.triangle = 0;
  if (!world_) return false;
  // For u = (0, 0, 1) and p.z = 50 the ray runs from 150 down to -950, so a point a little under
  // the surface still finds it.
  const D3DXVECTOR3 a = p + u * 100.0f, b = p - u * 1000.0f;
  const btVector3 from(a.x, a.y, a.z), to(b.x, b.y, b.z);
  BTClosestRayResultCallbackWithIndex callback(from, to);
  callback.m_collisionFilterGroup = 1;
  callback.m_collisionFilterMask = -1;
  world_->rayTest(from, to, callback);
  if (!callback.hasHit()) return false;
  auto* piece = static_cast<NavPiece*>(callback.m_collisionObject->getUserPointer());
  out.world[0] = p.x, out.world[1] = p.y, out.world[2] = p.z;
  D3DXVECTOR3 local;
  D3DXVec3TransformCoord(&local, &p, &piece->inverseWorld);
  out.local[0] = local.x, out.local[1] = local.y, out.local[2] = local.z;
  out.piece = piece;
  out.triangle = piece->base + callback.triangleIndex;
  return true;
}

void NavigationMesh::SetBanned(const D3DXVECTOR3& position, bool ban) {
  NavHit hit;
  if (!Locate(hit, position, D3DXVECTOR3(0, 0, 1))) return;
  uint8_t& flags = triangles[size_t(hit.triangle)].flags;
  flags = ban ? uint8_t(flags | 0x80) : uint8_t(flags & 0x7F);
}

// Spreads first in, first out, and queues a triangle again when a cheaper way into it turns up, so
// the first arrival need not be the best. States: 0 not reached, 1 reached, 2 the start, 3 the
// destination. A cost's entry is the edge by which the route comes into the triangle.
void NavigationMesh::Search(int32_t s, int32_t d, const NavHit& start) {
  states[size_t(d)] = 3;
  if (states[size_t(s)] == 3) {
    costs[size_t(s)] = {0, -1};
    return;
  }
  states[size_t(s)] = 2;
  std::deque<int32_t> open;
  const NavTriangle& st = triangles[size_t(s)];
  const CMesh& startMesh = *pieces[size_t(st.piece)]->mesh;
  const D3DXVECTOR3 local(start.local[0], start.local[1], start.local[2]);
  // Refused goes by direction: class 0 into 2, 1 into 0 and 2 into 1 are barred, while the
  // opposite ways are open.
  auto blocked = [this](const NavTriangle& from, int32_t n) {
    const NavTriangle& to = triangles[size_t(n)];
    return Refused(from.flags & 0x0F, to.flags & 0x0F) || (to.flags & 0x80) != 0;
  };
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t n = st.neighbour[k];
    if (n < 0 || blocked(st, n)) continue;
    const int32_t t = Distance(local, Midpoint(startMesh, st.triangle, k));
    if (!(t < costs[size_t(d)].cost)) continue;
    costs[size_t(n)] = {t, int8_t(st.backEdge[k])};
    if (states[size_t(n)] == 3) return;
    states[size_t(n)] = 1;
    open.push_back(n);
  }
  while (!open.empty()) {
    const int32_t l = open.front();
    open.pop_front();
    const NavTriangle& lt = triangles[size_t(l)];
    const int32_t e = costs[size_t(l)].entry;
    // Tries the two edges other than the entry. With e = 1, i = 0 leaves by edge 2 at cost[1] and
    // i = 1 by edge 0 at cost[0], since cost[k] spans edges k and k + 1.
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t x = (e + i + 1) % 3, n = lt.neighbour[x];
      if (n < 0 || blocked(lt, n)) continue;
      const int32_t t = costs[size_t(l)].cost + lt.cost[(e - i + 3) % 3];
      const int32_t bound = costs[size_t(d)].cost;
      switch (states[size_t(n)]) {
        case 0:
          if (t < bound) costs[size_t(n)] = {t, int8_t(lt.backEdge[x])}, states[size_t(n)] = 1, open.push_back(n);
          break;
        case 1:
          if (t < costs[size_t(n)].cost && t < bound) costs[size_t(n)] = {t, int8_t(lt.backEdge[x])}, open.push_back(n);
          break;
        case 3:
          // The destination takes the better cost but is not queued: routes end here, and the
          // lower cost tightens the bound for the rest.
          if (t < costs[size_t(n)].cost) costs[size_t(n)] = {t, int8_t(lt.backEdge[x])};
          break;
        default:
          break;
      }
    }
  }
}

void NavigationMesh::Vertex(int32_t triangle, int32_t corner, float out[3]) const {
  const NavTriangle& tri = triangles[size_t(triangle)];
  const NavPiece& piece = *pieces[size_t(tri.piece)];
  const D3DXVECTOR3& local = piece.mesh->positions[piece.mesh->indices[size_t(tri.triangle) * 3 + size_t(corner)]];
  D3DXVECTOR3 w;
  D3DXVec3TransformCoord(&w, &local, &piece.node->worldMatrix);
  out[0] = w.x, out[1] = w.y, out[2] = w.z;
}

// Turns the corners so that the entry edge comes first: rotation 2 gives corners 2, 0, 1, and
// FollowPath relies on corners[0] and corners[1] being that edge's ends.
PathStep NavigationMesh::MakeStep(int32_t triangle, int32_t rotation, int32_t kind) const {
  PathStep step;
  step.kind = kind;
  step.piece = pieces[size_t(triangles[size_t(triangle)].piece)].get();
  step.triangle = triangle;
  for (int32_t i = 0; i < 3; ++i) Vertex(triangle, (rotation + i) % 3, step.corners[i]);
  return step;
}

bool NavigationMesh::FindPath(const NavHit& destination, PathList& path, const NavHit& start, int32_t limit) {
  if (!start.piece || !destination.piece || triangleCount == 0) return false;
  const float dx = destination.world[0] - start.world[0], dy = destination.world[1] - start.world[1],
              dz = destination.world[2] - start.world[2];
  if (std::sqrt(dx * dx + dy * dy + dz * dz) > float(limit)) return false;
  const int32_t s = start.triangle, d = destination.triangle;
  // Resetting the states is enough, as Search writes the cost of a triangle in state 0 before
  // reading it.
  std::fill(states.begin(), states.end(), 0);
  states[size_t(d)] = 3;
  // Entry -2 means not reached and -1 the start of the route; when both hits are in one triangle
  // the line for s overwrites this and the path is a single step.
  costs[size_t(d)] = {limit, -2};
  path.destination = destination;
  for (int32_t i = 0; i < 3; ++i) path.destinationPoint[i] = destination.world[i];
  path.cleared = 0;
  costs[size_t(s)] = {0, -1};
  if (s != d) Search(s, d, start);
  if (costs[size_t(d)].entry == -2) return false;
  path.steps.clear();
  path.cost = costs[size_t(d)].cost;
  const int32_t entryD = costs[size_t(d)].entry;
  path.steps.push_back(MakeStep(d, entryD < 0 ? 0 : entryD, 2));
  if (entryD != -1) {
    int32_t c = triangles[size_t(d)].neighbour[entryD];
    // Every step moves to a strictly cheaper triangle, so the walk ends at the start; the
    // guard keeps a corrupt table from looping.
    for (int32_t guard = 0; c >= 0 && costs[size_t(c)].entry != -1 && guard < triangleCount; ++guard) {
      const int32_t e = costs[size_t(c)].entry;
      path.steps.insert(path.steps.begin(), MakeStep(c, e, 0));
      c = triangles[size_t(c)].neighbour[e];
    }
    if (c >= 0) path.steps.insert(path.steps.begin(), MakeStep(c, 0, 0));
  }
  path.current = 0;
  return true;
}

// Narrows a wedge seen from p, in x and y, through the entry edges of the steps ahead: r is its
// right side and l its left, and cross(u, v) > 0 means v lies to the left of u. The targets hold
// the last corners taken, so a break leaves the narrowest opening accepted so far.
void NavigationMesh::FollowPath(PathList& path, const D3DXVECTOR3& p, const NavHit& hit) const {
  if (path.steps.empty()) return;
  auto set = [](float* target, const float* v) { target[0] = v[0], target[1] = v[1], target[2] = v[2]; };
  size_t at = 0;
  while (at < path.steps.size() && path.steps[at].triangle != hit.triangle) ++at;
  if (at == path.steps.size()) {
    const PathStep& c = path.steps[std::min(path.current, path.steps.size() - 1)];
    float centroid[3];
    for (int32_t i = 0; i < 3; ++i) centroid[i] = (c.corners[0][i] + c.corners[1][i] + c.corners[2][i]) / 3.0f;
    set(path.target1, centroid);
    set(path.target0, centroid);
    return;
  }
  if (path.steps[at].kind == 2 || at + 1 >= path.steps.size()) {
    set(path.target1, path.destinationPoint);
    set(path.target0, path.destinationPoint);
    return;
  }
  struct V2 {
    float x, y;
  };
  auto rel = [&p](const float* v) { return V2{v[0] - p.x, v[1] - p.y}; };
  auto cross = [](V2 u, V2 v) { return u.x * v.y - u.y * v.x; };
  // Measures how far the middle m of the opening lies from the line of sight to a. For l = (-20,
  // 100) and a = (20, 100), m is (0, 100) and the distance 2000 / 102, about 19.6, so it is
  // narrow; with 40 in place of 20 it is about 37 and passes.
  auto narrow = [&cross](V2 m, V2 a) {
    const float len = std::sqrt(a.x * a.x + a.y * a.y);
    return len <= 0 || std::fabs(cross(m, a)) / len < 30;  // a zero-length side counts as narrow
  };
  const PathStep& first = path.steps[at + 1];
  V2 r = rel(first.corners[1]), l = rel(first.corners[0]);
  set(path.target1, first.corners[1]);
  set(path.target0, first.corners[0]);
  for (size_t i = at + 1; i < path.steps.size(); ++i) {
    const PathStep& s = path.steps[i];
    const V2 a1 = rel(s.corners[1]), a0 = rel(s.corners[0]);
    if (cross(a1, a0) < 0 || cross(l, a1) > 0) break;
    if (cross(r, a1) >= 0) {
      if (narrow(V2{(l.x + a1.x) / 2, (l.y + a1.y) / 2}, a1)) break;
      r = a1;
      set(path.target1, s.corners[1]);
    }
    if (cross(r, a0) < 0) break;
    if (cross(l, a0) <= 0) {
      if (narrow(V2{(r.x + a0.x) / 2, (r.y + a0.y) / 2}, a0)) break;
      l = a0;
      set(path.target0, s.corners[0]);
    }
    if (s.kind == 2) {
      const V2 e = rel(path.destinationPoint);
      // With the destination between both sides the way is straight, and both targets become that
      // point.
      if (cross(r, e) >= 0 && cross(l, e) <= 0) {
        set(path.target1, path.destinationPoint);
        set(path.target0, path.destinationPoint);
      }
      break;
    }
  }
}
