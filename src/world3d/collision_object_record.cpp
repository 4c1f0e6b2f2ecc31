/*
 * Builds kinematic bodies that follow animated nodes, and manages their stay in a physics world. A
 * list is filled from hit volumes or from skinned meshes, AddRecords puts its bodies into a world,
 * and UpdateRecordTransforms moves them to their nodes' current matrices. Each body's user pointer
 * leads to the tag inside its own record, so a list must not be resized or copied elsewhere while
 * its bodies exist. Rebuilding a list first destroys what it held.
 */
#include "world3d/collision_object_record.h"

#include <cmath>

#include "mesh/bounding.h"
#include "mesh/mesh.h"
#include "mesh/mesh_controller.h"
#include "mesh/take_controller.h"
#include "world3d/attack_object.h"
#include "world3d/world_physics.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {

// The length of a basis row is the scale along that axis, as these matrices work on row vectors.
float RowLength(const D3DXMATRIX& m, int row) {
  const float* r = &m.m[row][0];
  return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

// A kinematic body of mass 0 that the records place themselves every frame.
btRigidBody* MakeKinematicBody(btCollisionShape* shape, const btTransform& start) {
  shape->setMargin(2.0f);
  auto* motion = new btDefaultMotionState(start);
  btRigidBody::btRigidBodyConstructionInfo info(0, motion, shape, btVector3(0, 0, 0));
  auto* body = new btRigidBody(info);
  // Mass 0 alone would make the body static; this flag tells Bullet that code moves it between
  // steps.
  body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
  return body;
}

// localMatrix × the node's world matrix as a rigid transform: rows normalised, since a scaled
// node would otherwise hand the physics library a non-orthonormal basis.
btTransform RecordTransform(const CollisionObjectRecord& record) {
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &record.localMatrix, &record.node->modelMatrix);
  for (int row = 0; row < 3; ++row) {
    const float l = RowLength(m, row);
    // A row of length zero is left as it is, since dividing by it would give invalid numbers.
    if (l > 0)
      for (int k = 0; k < 3; ++k) m.m[row][k] /= l;
  }
  return ToTransform(m);
}

// The count is limited to the list's size, and a negative count places nothing. Records without a
// node or body are passed over, so they stay where they were.
void PlaceRecords(std::vector<CollisionObjectRecord>& records, int32_t count, btCollisionWorld* world) {
  const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(records.size()));
  for (int32_t i = 0; i < n; ++i) {
    CollisionObjectRecord& record = records[i];
    if (!record.node || !record.body) continue;
    const btTransform t = RecordTransform(record);
    record.body->setWorldTransform(t);
    // Bullet reads a kinematic body's placement from its motion state during a step, so setting
    // only the body would let the step put the old placement back.
    record.body->getMotionState()->setWorldTransform(t);
    // A body has a broadphase handle only while it is in a world; without one there are no bounds
    // to refresh.
    if (world && record.body->getBroadphaseHandle()) world->updateSingleAabb(record.body);
  }
}

// Gathers every node, skinned or not, parents before children, and includes the siblings of the
// node it is given. BuildMeshRecords does the sorting out. A null node adds nothing.
void CollectSkinnedMeshes(CMeshControllerNode* node, std::vector<CMeshControllerNode*>& out) {
  for (; node; node = node->nextSibling) {
    out.push_back(node);
    CollectSkinnedMeshes(node->firstChild, out);
  }
}

}  // namespace

// The caller owns the returned shape. For other volume types localMatrix is left untouched, so it
// should hold a usable value beforehand. A sphere keeps its radius whatever the node's scale; only
// the box takes the scale into account.
btCollisionShape* CreateVolumeShape(const CBounding& volume, D3DXMATRIX* localMatrix, const D3DXMATRIX& nodeWorld) {
  if (volume.GetType() == CBounding::kSphere) {
    const auto& sphere = static_cast<const CBoundingSphere&>(volume);
    D3DXMatrixTranslation(localMatrix, sphere.x, sphere.y, sphere.z);
    return new btSphereShape(sphere.radius);
  }
  if (volume.GetType() == CBounding::kBox) {
    const auto& box = static_cast<const CBoundingBox&>(volume);
    D3DXMATRIX m(box.matrix);
    float p[3];
    for (int row = 0; row < 3; ++row) {
      // Multiplies the box's extent by the node's scale, then divides the row by the product, so
      // that the node's matrix brings it back to length 1. A row of length 20 under a scale of 2
      // gives p = 40 and a half extent of 20; the row shrinks to 0.5, and 0.5 * 2 is 1. This holds
      // where the box and node axes line up; RecordTransform evens out the rest.
      p[row] = RowLength(m, row) * RowLength(nodeWorld, row);
      if (p[row] > 0)
        for (int k = 0; k < 3; ++k) m.m[row][k] /= p[row];
    }
    *localMatrix = m;
    // The box matrix maps a unit cube, so its row lengths are the box's full extents.
    return new btBoxShape(btVector3(p[0] / 2, p[1] / 2, p[2] / 2));
  }
  return nullptr;
}

void BuildVolumeRecords(const BoundingList& volumes, std::vector<CollisionObjectRecord>& records,
                        AttackObject* owner, CTakeController& takeController) {
  DestroyRecords(records);
  records.resize(volumes.size());
  // Each volume keeps its record even if it is null or has no shape, so a record's position, and
  // with it tag.index, matches the volume's.
  for (size_t i = 0; i < volumes.size(); ++i) {
    CollisionObjectRecord& record = records[i];
    D3DXMatrixIdentity(&record.localMatrix);
    const CBounding* volume = volumes[i].get();
    if (!volume) continue;
    const std::string* name = nullptr;
    if (volume->GetType() == CBounding::kSphere) name = &static_cast<const CBoundingSphere*>(volume)->name;
    if (volume->GetType() == CBounding::kBox) name = &static_cast<const CBoundingBox*>(volume)->name;
    record.node = name ? takeController.FindNode(*name) : nullptr;
    if (record.node) CTakeControllerNode::RaiseLevel(record.node, 127);
    D3DXMATRIX nodeWorld;
    if (record.node) {
      nodeWorld = record.node->modelMatrix;
    } else {
      D3DXMatrixIdentity(&nodeWorld);
    }
    btCollisionShape* shape = CreateVolumeShape(*volume, &record.localMatrix, nodeWorld);
    if (!shape) continue;
    record.tag.kind = kTagCharacter;
    record.tag.index = static_cast<int32_t>(i);
    record.tag.owner = owner;
    // The body starts at the origin and outside any world; it reaches its node when
    // UpdateRecordTransforms runs.
    record.body = MakeKinematicBody(shape, btTransform::getIdentity());
    record.body->setUserPointer(&record.tag);
  }
}

int32_t BuildMeshRecords(CTakeController& takeController, CMeshControllerNode* meshRoot,
                         std::vector<CollisionObjectRecord>& records, AttackObject* owner) {
  DestroyRecords(records);
  std::vector<CMeshControllerNode*> nodes;
  CollectSkinnedMeshes(meshRoot, nodes);
  // Counted first: the records are made in place and must not move once a body points at a tag.
  std::vector<std::pair<CMesh*, CTakeControllerNode*>> made;
  for (CMeshControllerNode* node : nodes) {
    CMesh* mesh = node->SourceMesh();
    // Takes only flagged meshes with a first skin that has bones, offsets and triangles. Only that
    // skin's first bone is used, so the whole mesh moves rigidly with one node.
    if (!mesh || (mesh->nodeFlags & 0x20) == 0 || mesh->skins.empty() || !mesh->skins[0]) continue;
    const CSkin& skin = *mesh->skins[0];
    if (skin.boneNames.empty() || skin.boneOffsets.empty() || mesh->indices.empty() || mesh->positions.empty())
      continue;
    CTakeControllerNode* bone = takeController.FindNode(skin.boneNames[0]);
    if (!bone) continue;
    made.emplace_back(mesh, bone);
  }
  records.resize(made.size());
  for (size_t i = 0; i < made.size(); ++i) {
    auto [mesh, bone] = made[i];
    CollisionObjectRecord& record = records[i];
    const D3DXVECTOR3 l = RowScale(bone->modelMatrix);
    D3DXMATRIX inverseScale;
    D3DXMatrixScaling(&inverseScale, 1 / l.x, 1 / l.y, 1 / l.z);
    // The triangles below are built with the bone's scale, so the inverse scale comes first here
    // and cancels it: a vertex scaled by 2 meets 0.5 and then passes through the bone offset and
    // the bone as usual. Later changes of the bone's scale do not resize the shape.
    D3DXMatrixMultiply(&record.localMatrix, &inverseScale, &mesh->skins[0]->boneOffsets[0]);
    record.node = bone;
    btTriangleIndexVertexArray* array = MakeTriangleArray(*mesh, btVector3(l.x, l.y, l.z));
    // The record stays in the list without a body and is still tagged and counted, so the returned
    // number can exceed the number of bodies.
    if (!array) continue;
    auto* shape = new btBvhTriangleMeshShape(array, true);
    // RecordTransform reads both the node and localMatrix, so they must be set before this.
    record.body = MakeKinematicBody(shape, RecordTransform(record));
    CTakeControllerNode::RaiseLevel(bone, 127);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].tag.kind = kTagCharacter;
    records[i].tag.index = static_cast<int32_t>(i);
    records[i].tag.owner = owner;
    if (records[i].body) records[i].body->setUserPointer(&records[i].tag);
  }
  return static_cast<int32_t>(records.size());
}

// Uses the world remembered by AddRecords, so the caller need not know where a body is. Removal
// comes before deletion, as the world would otherwise keep a dangling pointer.
void DestroyRecords(std::vector<CollisionObjectRecord>& records) {
  for (CollisionObjectRecord& record : records) {
    if (record.body && record.world && record.body->getBroadphaseHandle()) record.world->removeRigidBody(record.body);
    record.world = nullptr;
    DestroyRigidBody(record.body);
    record.body = nullptr;
  }
  records.clear();
}

void AddRecords(std::vector<CollisionObjectRecord>& records, btDynamicsWorld* world, int16_t group, int16_t mask) {
  if (!world) return;
  // Bodies that already have a broadphase handle are in a world and are skipped, so a repeated
  // call adds nothing twice.
  for (CollisionObjectRecord& record : records)
    if (record.body && !record.body->getBroadphaseHandle()) {
      world->addRigidBody(record.body, group, mask);
      record.world = world;
    }
}

// The bodies stay alive and can be added again. The world must be the one they were added to,
// since the record's own pointer is not consulted.
void RemoveRecords(std::vector<CollisionObjectRecord>& records, btDynamicsWorld* world) {
  if (!world) return;
  for (CollisionObjectRecord& record : records) {
    if (record.body && record.body->getBroadphaseHandle()) world->removeRigidBody(record.body);
    record.world = nullptr;
  }
}

void UpdateRecordTransforms(AttackObject& owner, btCollisionWorld* world) {
  PlaceRecords(owner.bodyVolumes, owner.bodyCount, world);
  PlaceRecords(owner.attackVolumes, owner.attackCount, world);
}
