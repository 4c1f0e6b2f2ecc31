/*
 * Gives flagged terrain nodes Bullet bodies and keeps the two in step. Build mirrors the
 * controller's node tree, and CreateBody then picks a static triangle mesh, one simulated shape or
 * a compound for each kept node and adds it to the root's dynamics world. Afterwards PlaceNode
 * carries an awake simulated body's motion to its node, and FollowNode carries a node's motion to
 * its body. Bodies get rigid transforms without scale, so the scale goes into the shapes and is
 * restored through offsetMatrix or the node's localMatrix. The root's dynamicsWorld must be set
 * before CreateBody, since the adding goes through it.
 */
#include "world3d/collision_node.h"

#include <algorithm>
#include <cmath>

#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/sq_mesh_controller.h"
#include "world3d/world_physics.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {

constexpr float kPi = 3.14159265358979f;

// Takes the scale s out of a world matrix. With row vectors, multiplying by the inverse scale on
// the left divides each basis row by its own factor and leaves the translation row alone: a first
// row of length 2 with s.x = 2 comes out with length 1. No component of s may be zero, since each
// is a divisor.
D3DXMATRIX Unscaled(const D3DXMATRIX& world, const D3DXVECTOR3& s) {
  D3DXMATRIX inv, out;
  D3DXMatrixScaling(&inv, 1 / s.x, 1 / s.y, 1 / s.z);
  D3DXMatrixMultiply(&out, &inv, &world);
  return out;
}

}  // namespace

// The text may stand anywhere in the name, not just at its end, and case matters. The first entry
// of the table that is found wins, so a name with both "_box" and "_convex" gives 0. A name with
// none of them also gives 0, the box. The indices are the case numbers of the switch in
// CreateShape, so the two must change together.
int32_t ShapeKindOfName(const std::string& name) {
  static const char* const kSuffixes[] = {"_box",        "_sphere",     "_capsule_x",  "_capsule_y",
                                          "_capsule_z",  "_cylinder_x", "_cylinder_y", "_cylinder_z",
                                          "_cone_x",     "_cone_y",     "_cone_z",     "_convex"};
  for (int32_t k = 0; k < 12; ++k)
    if (name.find(kSuffixes[k]) != std::string::npos) return k;
  return 0;
}

CollisionNode::~CollisionNode() { Clear(); }

// The body leaves the world before it is destroyed, because the world holds a plain pointer to it.
// The controller node's back pointer is reset only if it still points here, so another collision
// node that has taken the place keeps its link.
void CollisionNode::Clear() {
  if (body) {
    if (isActive) RemoveFromWorld();
    if (controllerNode && controllerNode->collisionNode == this) controllerNode->collisionNode = nullptr;
    DestroyRigidBody(body);
    body = nullptr;
  }
  DeleteChildren();
}

// Starts from a cleared node, then works depth first. A node without the flag is still kept when
// something below it has the flag: it has a null controllerNode and serves only as a link in the
// tree. The caller owns the object when the result is false.
bool CollisionNode::Build(CMeshControllerNodeEx* node, CollisionNode* root) {
  Clear();
  collisionRoot = root;
  controllerNode = nullptr;
  if (!node) return false;
  if (node->source && (node->source->nodeFlags & 0x20) != 0) {
    controllerNode = node;
    node->LoadNodeTextures(nullptr);
  }
  bool kept = false;
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling) {
    // A child of another class casts to null, for which Build returns false, so it is dropped
    // together with everything below it.
    auto* childEx = dynamic_cast<CMeshControllerNodeEx*>(child);
    auto* collision = new CollisionNode;
    if (collision->Build(childEx, root)) {
      AppendChild(collision);
      kept = true;
    } else {
      delete collision;
    }
  }
  return controllerNode != nullptr || kept;
}

// Needs a non-null controllerNode; returns null when there is no mesh or no triangle array can be
// made.
btRigidBody* CollisionNode::MakeStaticMeshBody() {
  CMesh* mesh = controllerNode->SourceMesh();
  if (!mesh) return nullptr;
  const D3DXVECTOR3 s = RowScale(controllerNode->worldMatrix);
  // The triangles are built at world scale because the body's own transform carries only rotation
  // and position.
  btTriangleIndexVertexArray* array = MakeTriangleArray(*mesh, btVector3(s.x, s.y, s.z));
  if (!array) return nullptr;
  auto* shape = new btBvhTriangleMeshShape(array, true);
  // FollowNode multiplies this by the node's world matrix to get a rigid placement: a node scaled
  // by 2 has triangles twice as large, and 0.5 * 2 gives rows of length 1. It fits only the scale
  // the node had here.
  D3DXMatrixScaling(&offsetMatrix, 1 / s.x, 1 / s.y, 1 / s.z);
  auto* motion = new btDefaultMotionState(ToTransform(Unscaled(controllerNode->worldMatrix, s)));
  // Bullet treats a mass of 0 as immovable, so no inertia is needed.
  btRigidBody::btRigidBodyConstructionInfo info(0, motion, shape, btVector3(0, 0, 0));
  auto* made = new btRigidBody(info);
  made->setRestitution(0.2f);
  bodyMass = 0;
  return made;
}

// Fits a shape to the mesh's bounding box and works out its mass, without touching this node, so
// that both the single body and the compound can use it. On success the caller takes over
// out.shape.
bool CollisionNode::CreateShape(NodeShape& out) const {
  CMesh* mesh = controllerNode ? controllerNode->SourceMesh() : nullptr;
  if (!mesh) return false;
  const D3DXVECTOR3 s = RowScale(controllerNode->worldMatrix);
  const D3DXMATRIX u = Unscaled(controllerNode->worldMatrix, s);
  // Half extents and centre of the bounds with the scale already applied. Bounds from 0 to 10 in x
  // with a scale of 2 give h.x = 10 and c.x = 10. This is why c is transformed by the unscaled
  // matrix below; the full one would apply the scale twice.
  const D3DXVECTOR3 h((mesh->boxMax.x - mesh->boxMin.x) * 0.5f * s.x, (mesh->boxMax.y - mesh->boxMin.y) * 0.5f * s.y,
                      (mesh->boxMax.z - mesh->boxMin.z) * 0.5f * s.z);
  const D3DXVECTOR3 c((mesh->boxMax.x + mesh->boxMin.x) * 0.5f * s.x, (mesh->boxMax.y + mesh->boxMin.y) * 0.5f * s.y,
                      (mesh->boxMax.z + mesh->boxMin.z) * 0.5f * s.z);
  // The shape's placement: the rotation of the unscaled world matrix at the bounds' centre.
  out.placement = ToTransform(u);
  D3DXVECTOR3 centre;
  D3DXVec3TransformCoord(&centre, &c, &u);
  out.placement.setOrigin(btVector3(centre.x, centre.y, centre.z));
  out.centre = btVector3(c.x, c.y, c.z);
  out.scale = s;

  btCollisionShape*& shape = out.shape;
  float& mass = out.mass;
  const auto capsuleMass = [](float r, float height) { return 4 * kPi * r * r * r / 3 + 2 * kPi * r * r * height; };
  switch (ShapeKindOfName(mesh->name)) {
    case 1: {
      // The smallest half extent keeps the sphere inside the bounds on every axis.
      float r = std::min({h.x, h.y, h.z});
      shape = new btSphereShape(r), mass = 4 * kPi * r * r * r / 3;
      break;
    }
    case 2: {
      // The radius comes from the two axes across the capsule. The clamp covers bounds shorter
      // along the axis than the radius, which would otherwise give a negative length; the capsule
      // is then just a sphere.
      float r = std::min(h.y, h.z), height = std::max(0.0f, h.x - r);
      shape = new btCapsuleShapeX(r, height), mass = capsuleMass(r, height);
      break;
    }
    case 3: {
      float r = std::min(h.x, h.z), height = std::max(0.0f, h.y - r);
      shape = new btCapsuleShape(r, height), mass = capsuleMass(r, height);
      break;
    }
    case 4: {
      float r = std::min(h.x, h.y), height = std::max(0.0f, h.z - r);
      shape = new btCapsuleShapeZ(r, height), mass = capsuleMass(r, height);
      break;
    }
    case 5: {
      float r = std::min(h.y, h.z);
      // Bullet's cylinder takes half extents, so the length is 2 * h.x and the volume is pi * r *
      // r * 2 * h.x.
      shape = new btCylinderShapeX(btVector3(h.x, r, r)), mass = 2 * kPi * r * r * h.x;
      break;
    }
    case 6: {
      float r = std::min(h.x, h.z);
      shape = new btCylinderShape(btVector3(r, h.y, r)), mass = 2 * kPi * r * r * h.y;
      break;
    }
    case 7: {
      float r = std::min(h.x, h.y);
      shape = new btCylinderShapeZ(btVector3(r, r, h.z)), mass = 2 * kPi * r * r * h.z;
      break;
    }
    case 8: {
      float r = std::min(h.y, h.z);
      // Bullet's cone takes its full height, unlike the cylinder, hence 2 * h.x; its volume is a
      // third of the matching cylinder's.
      shape = new btConeShapeX(r, 2 * h.x), mass = 2 * kPi * r * r * h.x / 3;
      break;
    }
    case 9: {
      float r = std::min(h.x, h.z);
      shape = new btConeShape(r, 2 * h.y), mass = 2 * kPi * r * r * h.y / 3;
      break;
    }
    case 10: {
      float r = std::min(h.x, h.y);
      shape = new btConeShapeZ(r, 2 * h.z), mass = 2 * kPi * r * r * h.z / 3;
      break;
    }
    case 11: {
      // The hull of the mesh's own points; a mesh without points falls back to its box.
      if (!mesh->positions.empty()) {
        auto* hull = new btConvexHullShape;
        // Passing false puts off the bounds update, which is then done once after the loop instead
        // of for each point. The points are unscaled, so the scale is set on the hull itself.
        for (const D3DXVECTOR3& p : mesh->positions) hull->addPoint(btVector3(p.x, p.y, p.z), false);
        hull->recalcLocalAabb();
        hull->setLocalScaling(btVector3(s.x, s.y, s.z));
        shape = hull;
      } else {
        shape = new btBoxShape(btVector3(h.x, h.y, h.z));
      }
      mass = h.x * h.y * h.z * 0.5f;
      break;
    }
    default:
      shape = new btBoxShape(btVector3(h.x, h.y, h.z)), mass = h.x * h.y * h.z;
      break;
  }
  // Scales the mass down and holds it at or above the root's minimum. A sphere of radius 100 has a
  // volume of about 4.19e6, which becomes 0.00419; with a massMin of 1 it would weigh 1. Without a
  // root the lower limit is 0.
  mass = std::max(mass * 1e-9f, collisionRoot ? collisionRoot->massMin : 0.0f);
  return true;
}

btRigidBody* CollisionNode::MakeDynamicBody() {
  NodeShape made;
  if (!CreateShape(made)) return nullptr;
  // The node's placement is the shape's moved back by the centre in the node's own frame (so
  // a turned node stays where it is); the centre-of-mass offset adds it back for the body.
  const btTransform comOffset(btMatrix3x3::getIdentity(), -made.centre);
  // Bullet reads the body's start as start * inverse(comOffset), which is the shape's placement
  // again. Unrotated, with the centre at x = 10 and the node at x = 5, the placement is at 15,
  // start is at 5 and the body begins at 15.
  const btTransform start = made.placement * comOffset;
  // PlaceNode multiplies this by the body's rigid placement, which gives the drawn node its scale
  // back.
  D3DXMatrixScaling(&controllerNode->localMatrix, made.scale.x, made.scale.y, made.scale.z);
  D3DXMatrixInverse(&offsetMatrix, nullptr, &controllerNode->source->matrix);
  btCollisionShape* shape = made.shape;
  bodyMass = made.mass;
  btVector3 inertia(0, 0, 0);
  if (bodyMass > 0) shape->calculateLocalInertia(bodyMass, inertia);
  auto* motion = new btDefaultMotionState(start, comOffset);
  btRigidBody::btRigidBodyConstructionInfo info(bodyMass, motion, shape, inertia);
  auto* rigid = new btRigidBody(info);
  // Both are relative to Bullet's defaults: the linear limit is raised far up and the angular one
  // halved, so it is mainly the remaining spin that decides when the body may fall asleep.
  rigid->setSleepingThresholds(rigid->getLinearSleepingThreshold() * 2000, rigid->getAngularSleepingThreshold() * 0.5f);
  rigid->setDamping(rigid->getLinearDamping(), 0.5f);
  motion->setWorldTransform(rigid->getWorldTransform());
  if (controllerNode->scriptObject) controllerNode->scriptObject->mass = bodyMass;
  return rigid;
}

// Joins the shapes of the direct children into one body; deeper descendants are not visited.
// Children without a mesh, indices or positions are passed over, and null is returned when no
// shape is left.
btRigidBody* CollisionNode::MakeCompoundBody() {
  auto* compound = new btCompoundShape;
  btAlignedObjectArray<btScalar> masses;
  bodyMass = 0;
  for (CollisionNode* child = firstChild; child; child = child->nextSibling) {
    CMeshControllerNodeEx* node = child->controllerNode;
    CMesh* mesh = node ? node->SourceMesh() : nullptr;
    if (!mesh || mesh->indices.empty() || mesh->positions.empty()) continue;
    BuildTriangleAttributes(*mesh, node->materials);
    NodeShape part;
    if (!child->CreateShape(part)) continue;
    part.shape->setMargin(2.0f);
    compound->addChildShape(part.placement, part.shape);
    // Pushed in step with addChildShape, because the principal axis calculation pairs masses and
    // child shapes by index.
    masses.push_back(part.mass);
    bodyMass += part.mass;
  }
  if (compound->getNumChildShapes() == 0) {
    delete compound;
    return nullptr;
  }
  btTransform principal;
  btVector3 principalInertia;
  // The children were added at world placements, so principal is itself a world transform: the
  // centre of mass and the main axes. Each child is then made relative to it. With two equal
  // masses at x = 0 and x = 10 and no turn, principal lies at 5 and the children move to -5 and 5.
  compound->calculatePrincipalAxisTransform(&masses[0], principal, principalInertia);
  for (int i = 0; i < compound->getNumChildShapes(); ++i)
    compound->updateChildTransform(i, principal.inverse() * compound->getChildTransform(i), false);
  compound->recalculateLocalAabb();
  btVector3 inertia(0, 0, 0);
  if (bodyMass > 0) compound->calculateLocalInertia(bodyMass, inertia);
  // Comes after the principal axes are found, since those need the real masses even for a body
  // that will not move.
  if (!isDynamic) bodyMass = 0, inertia.setZero();
  auto* motion = new btDefaultMotionState(principal);
  auto* rigid = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(bodyMass, motion, compound, inertia));
  if (controllerNode->scriptObject) controllerNode->scriptObject->mass = bodyMass;
  // The node is this matrix times the body's placement.
  D3DXMATRIX p = ToMatrix(principal), inverse;
  D3DXMatrixInverse(&inverse, nullptr, &p);
  // Chosen so that offsetMatrix * principal is the node's present world matrix, scale included;
  // PlaceNode and FollowNode rely on this direction.
  offsetMatrix = controllerNode->worldMatrix * inverse;
  isCompound = true;
  return rigid;
}

// Works from the top down. The words "dynamic", "compound" and "nonactive" in the source node's
// name choose the kind of body and whether it starts in the world.
void CollisionNode::CreateBody() {
  if (controllerNode && !body) {
    const std::string& name = controllerNode->source->name;
    isDynamic = name.find("dynamic") != std::string::npos;
    const bool compound = controllerNode->SourceClassId() != 2 && name.find("compound") != std::string::npos;
    if (CMesh* mesh = controllerNode->SourceMesh(); mesh && !mesh->indices.empty() && !mesh->positions.empty())
      BuildTriangleAttributes(*mesh, controllerNode->materials);
    if (controllerNode->SourceClassId() == 2)
      body = isDynamic ? MakeDynamicBody() : MakeStaticMeshBody();
    else if (compound)
      body = MakeCompoundBody();
    if (body) {
      controllerNode->collisionNode = this;
      const int32_t flags = controllerNode->source->nodeFlags;
      tag.kind = isDynamic ? kTagDynamicTerrain : kTagStaticTerrain;
      tag.owner = controllerNode;
      // The flags are tested by precedence: 0x40 hides 0x200, and both hide the two low bits. The
      // low bits combine: 0x02 alone gives group 0x01 and mask 0x799, and both together give group
      // 0x05 and mask 0x79D. With neither, the group stays 0, which Bullet's default pair test
      // matches with nothing.
      if (flags & 0x40) {
        filterGroup = 0x20, filterMask = 0x20, tag.kind = kTagDynamicTerrain;
      } else if (flags & 0x200) {
        filterGroup = 0x40, filterMask = 0x40;
      } else {
        filterGroup = 0, filterMask = 0x19;
        if (flags & 0x02) filterGroup = 0x01, filterMask = 0x799;
        if (flags & 0x01) filterGroup |= 0x04, filterMask |= 0x04;
      }
      // The body points into this object, so the node must outlive its body and stay at its
      // address.
      body->setUserPointer(&tag);
      body->getCollisionShape()->setMargin(2.0f);
      // Comes last, because adding the body passes on the filter values set above.
      SetActive(name.find("nonactive") == std::string::npos);
    }
    if (compound) return;  // its children are shapes of its body
  }
  for (CollisionNode* child = firstChild; child; child = child->nextSibling) child->CreateBody();
}

// Simulated bodies go in as rigid bodies, and are woken so that one that had come to rest moves
// again; others go in as plain collision objects.
void CollisionNode::AddToWorld() {
  btDiscreteDynamicsWorld* world = collisionRoot ? collisionRoot->dynamicsWorld : nullptr;
  if (!world || !body) return;
  if (isDynamic) {
    world->addRigidBody(body, filterGroup, filterMask);
    body->activate();
  } else {
    world->addCollisionObject(body, filterGroup, filterMask);
  }
}

void CollisionNode::RemoveFromWorld() {
  btDiscreteDynamicsWorld* world = collisionRoot ? collisionRoot->dynamicsWorld : nullptr;
  if (!world || !body) return;
  if (isDynamic)
    world->removeRigidBody(body);
  else
    world->removeCollisionObject(body);
}

// Does nothing without a body or a change, so a body is not added twice. The new state is recorded
// even when there is no world to add to.
void CollisionNode::SetActive(bool active) {
  if (!body || active == isActive) return;
  if (active)
    AddToWorld();
  else
    RemoveFromWorld();
  isActive = active;
}

// The way a body is added and removed depends on isDynamic, so an active body is removed under the
// old value and added under the new one. Its mass and inertia stay as they were built.
void CollisionNode::SetDynamic(bool dynamic) {
  if (dynamic == isDynamic) return;
  if (!isActive) {
    isDynamic = dynamic;
    return;
  }
  RemoveFromWorld();
  isDynamic = dynamic;
  AddToWorld();
}

// A body that merely wants to fall asleep still counts as awake, so its node follows it until it
// really sleeps.
bool CollisionNode::IsAwake() const {
  if (!body) return false;
  const int s = body->getActivationState();
  return s != ISLAND_SLEEPING && s != DISABLE_SIMULATION;
}

// Writes the node's matrix only for an awake simulated body; the return value tells the caller
// which of the three cases holds. The cast below relies on the Make methods giving their bodies a
// btDefaultMotionState.
INodeCollision::Placement CollisionNode::PlaceNode(CMeshControllerNodeEx& node) {
  if (!IsDynamic()) return Placement::kFromParent;
  if (!IsAwake()) return Placement::kAsleep;
  // The motion state's drawn placement, not the body's centre of mass.
  auto* motion = static_cast<btDefaultMotionState*>(body->getMotionState());
  const D3DXMATRIX placement = ToMatrix(motion ? motion->m_graphicsWorldTrans : body->getWorldTransform());
  node.worldMatrix = isCompound ? offsetMatrix * placement : node.localMatrix * placement;
  return Placement::kFromBody;
}

void CollisionNode::FollowNode(const CMeshControllerNodeEx& node) {
  if (!body) return;
  // A compound's offset maps its body to the node; the others' map the node to the body.
  D3DXMATRIX placed;
  if (isCompound) {
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &offsetMatrix);
    placed = inverse * node.worldMatrix;
  } else {
    placed = offsetMatrix * node.worldMatrix;
  }
  // The motion state is set as well, since PlaceNode reads the placement from there and would
  // otherwise return the old one.
  body->setWorldTransform(ToTransform(placed));
  if (body->getMotionState()) body->getMotionState()->setWorldTransform(body->getWorldTransform());
  // Rays and contacts find it where it went before the next step.
  if (isActive && collisionRoot && collisionRoot->dynamicsWorld) collisionRoot->dynamicsWorld->updateSingleAabb(body);
}

// Bullet wants the point relative to the centre of mass, in world axes. With the body at x = 10, a
// force of 5 along y at x = 12 has an arm of 2 and turns the body with a torque of 10 about z. The
// body is woken first, because a sleeping one is not moved by the step.
void CollisionNode::ApplyForce(const D3DXVECTOR3& point, const D3DXVECTOR3& force) {
  if (!IsDynamic()) return;
  body->activate();
  const btVector3 at = btVector3(point.x, point.y, point.z) - body->getWorldTransform().getOrigin();
  body->applyForce(btVector3(force.x, force.y, force.z), at);
}
