#pragma once
// Collision object records: kinematic bodies that follow nodes of a take controller, made from
// the hit volumes of motion data or from a figure's skinned collision meshes. A character keeps
// two lists of them (its attack volumes and its body volumes) and places them every frame.
#include <cstdint>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "mesh/motion_data.h"
#include "platform/gfx/d3dx9math.h"
#include "world3d/collision_node.h"

class AttackObject;
class CBounding;
class CMeshControllerNode;
class CTakeController;
class CTakeControllerNode;

struct CollisionObjectRecord {
  CTakeControllerNode* node = nullptr;  // null when the volume names no node of the controller
  btRigidBody* body = nullptr;          // null when the volume has no shape
  platform::D3DXMATRIX localMatrix;     // the body's placement relative to the node
  BodyTag tag;                          // kind 0, index = position in the list; the body's user pointer
  btDynamicsWorld* world = nullptr;     // the world the body was added to, until it is removed
};

// The shape of a hit volume (sphere or box) and its placement on the node; null for other types.
btCollisionShape* CreateVolumeShape(const CBounding& volume, platform::D3DXMATRIX* localMatrix,
                                    const platform::D3DXMATRIX& nodeWorld);
// One record per volume, following the controller's node of the volume's name. The records' tags
// name owner; the vector is resized before any body points at its tag, so it must not grow
// afterwards.
void BuildVolumeRecords(const BoundingList& volumes, std::vector<CollisionObjectRecord>& records,
                        AttackObject* owner, CTakeController& takeController);
// Records from the skinned collision meshes (node flag 0x20 with a skin) of a mesh controller
// tree, each following the controller node of its skin's first bone; returns how many were made.
int32_t BuildMeshRecords(CTakeController& takeController, CMeshControllerNode* meshRoot,
                         std::vector<CollisionObjectRecord>& records, AttackObject* owner);
// Deletes every body (taking it out of its world first) and empties the list.
void DestroyRecords(std::vector<CollisionObjectRecord>& records);
// Adds every body to (or removes it from) the dynamics world.
void AddRecords(std::vector<CollisionObjectRecord>& records, btDynamicsWorld* world, int16_t group, int16_t mask);
void RemoveRecords(std::vector<CollisionObjectRecord>& records, btDynamicsWorld* world);
// Places the bodies of the owner's body list, then of its attack list, on their nodes.
// A world, when given, has the moved bodies' bounds refreshed at once for its queries.
void UpdateRecordTransforms(AttackObject& owner, btCollisionWorld* world = nullptr);
