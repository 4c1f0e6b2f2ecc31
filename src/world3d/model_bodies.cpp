/*
 * Finds the first mesh of a model and wraps its bounds in a dynamic Bullet box; the search runs
 * after the world matrices are refreshed, and a null from it ends the making before a shape or
 * body is allocated.
 */
#include "world3d/model_bodies.h"

#include <algorithm>

#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {
constexpr float kItemMass = 0.005f;
constexpr float kSmallestHalfExtent = 16;
}  // namespace

CMeshControllerNode* FirstMeshNode(CMeshControllerNode* node) {
  if (!node) return nullptr;
  if (node->SourceMesh()) return node;
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    if (CMeshControllerNode* found = FirstMeshNode(child)) return found;
  return nullptr;
}

btRigidBody* CreateItemBody(CMeshControllerEx& model, D3DXMATRIX* offset) {
  if (!model.root) return nullptr;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  model.root->UpdateWorldMatrix(identity);
  CMeshControllerNode* node = FirstMeshNode(model.root);
  if (!node) return nullptr;
  const CMesh& mesh = *node->SourceMesh();
  const D3DXVECTOR3 half = (mesh.boxMax - mesh.boxMin) * 0.5f, centre = (mesh.boxMax + mesh.boxMin) * 0.5f;
  auto* box = new btBoxShape(btVector3(std::max(half.x, kSmallestHalfExtent), std::max(half.y, kSmallestHalfExtent),
                                       std::max(half.z, kSmallestHalfExtent)));
  box->setMargin(4.0f);
  // The offset is the negated centre because the motion state applies its inverse to the start
  // transform: for bounds from 0 to 40 on x the centre is 20, the offset -20, and the body starts
  // at +20 while the drawn placement stays at the origin.
  const btTransform comOffset(btMatrix3x3::getIdentity(), btVector3(-centre.x, -centre.y, -centre.z));
  auto* motion = new btDefaultMotionState(btTransform::getIdentity(), comOffset);
  btVector3 inertia(0, 0, 0);
  box->calculateLocalInertia(kItemMass, inertia);
  auto* body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(kItemMass, motion, box, inertia));
  if (offset) D3DXMatrixIdentity(offset);
  return body;
}
