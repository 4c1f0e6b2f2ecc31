/*
 * Builds the Bullet rigid body of an item from the bounds of the first geometry node in its
 * controller.
 */
#include "world3d/item_body.h"

#include <algorithm>

#include <btBulletDynamicsCommon.h>

#include "mesh/mesh.h"
#include "mesh/mesh_controller.h"

using platform::D3DXMATRIX;

namespace {

constexpr float kMinHalfExtent = 16;
constexpr float kItemMass = 0.005f;

// The node itself when it is geometry, else the first geometry found depth first.
CMeshControllerNode* FirstGeometry(CMeshControllerNode* node) {
  if (!node) return nullptr;
  if (node->SourceClassId() == 2) return node;
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    if (CMeshControllerNode* found = FirstGeometry(child)) return found;
  return nullptr;
}

}  // namespace

btRigidBody* CreateItemBody(CMeshController& meshController, D3DXMATRIX* offset) {
  if (!meshController.root) return nullptr;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  meshController.root->UpdateWorldMatrix(identity);
  CMeshControllerNode* node = FirstGeometry(meshController.root);
  const CMesh* mesh = node ? node->SourceMesh() : nullptr;
  if (!mesh) return nullptr;
  const platform::D3DXVECTOR3& lo = mesh->boxMin;
  const platform::D3DXVECTOR3& hi = mesh->boxMax;
  // Thin items are padded: an x range of -4 to 6 gives 5, raised to 16, while 0 to 50 gives 25.
  const btVector3 half(std::max((hi.x - lo.x) / 2, kMinHalfExtent), std::max((hi.y - lo.y) / 2, kMinHalfExtent),
                       std::max((hi.z - lo.z) / 2, kMinHalfExtent));
  auto* shape = new btBoxShape(half);
  shape->setMargin(4.0f);
  const btVector3 centre((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2);
  // Bullet applies the inverse of this second transform, so -centre puts the body at the bounds'
  // centre while the model's origin stays at zero.
  auto* motion = new btDefaultMotionState(btTransform::getIdentity(), btTransform(btMatrix3x3::getIdentity(), -centre));
  btVector3 inertia(0, 0, 0);
  shape->calculateLocalInertia(kItemMass, inertia);
  auto* body = new btRigidBody(kItemMass, motion, shape, inertia);
  if (offset) D3DXMatrixIdentity(offset);
  // A btRigidBody does not delete its shape or motion state, so whoever deletes the body must
  // delete those too.
  return body;
}
