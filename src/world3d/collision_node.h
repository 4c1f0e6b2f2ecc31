#pragma once
// The terrain's collision bodies: a tree that mirrors the nodes of the terrain's mesh
// controller whose mesh carries the collision flag (0x20). Each such node gets one body,
// static (a triangle mesh) or, when its name says "dynamic", a single simulated shape chosen
// from the name's suffix. The root node holds the dynamics world and the World's smallest mass.
#include <cstdint>
#include <string>

#include <btBulletDynamicsCommon.h>

#include "mesh/mesh_controller_ex.h"
#include "mesh/tree.h"
#include "platform/gfx/d3dx9math.h"
#include "world2d/collision_tag.h"

// The user record of every body of the 3D world (the 2D world's layout: the contact-added
// callback reads both). Kinds: 0 character, 3 static terrain, 4 vehicle, 5 object, 6 dynamic
// terrain.
using BodyTag = CollisionTag;
enum : int32_t { kTagCharacter = 0, kTagStaticTerrain = 3, kTagVehicle = 4, kTagObject = 5, kTagDynamicTerrain = 6 };

// Shape kinds by name suffix, in the order they are tested.
int32_t ShapeKindOfName(const std::string& name);

class CollisionNode : public TTree<CollisionNode>, public INodeCollision {
 public:
  CollisionNode() = default;
  ~CollisionNode() override;

  // Fills this node and its subtree from the controller node's; true when the subtree holds
  // at least one collision node.
  bool Build(CMeshControllerNodeEx* node, CollisionNode* root);
  // The bodies of this node and its subtree, in the root's dynamics world.
  void CreateBody();
  // Adds the body to or removes it from the dynamics world.
  void SetActive(bool active) override;
  void SetDynamic(bool dynamic) override;
  // A simulated body places its node while it is awake; the node places any other body.
  Placement PlaceNode(CMeshControllerNodeEx& node) override;
  void FollowNode(const CMeshControllerNodeEx& node) override;
  bool IsDynamic() const override { return body && isDynamic; }
  bool IsAwake() const override;
  void ApplyForce(const platform::D3DXVECTOR3& point, const platform::D3DXVECTOR3& force) override;
  // Deletes every body and child (the root keeps its world pointer and mass).
  void Clear();

  CollisionNode* collisionRoot = nullptr;
  CMeshControllerNodeEx* controllerNode = nullptr;
  BodyTag tag;
  btRigidBody* body = nullptr;
  platform::D3DXMATRIX offsetMatrix;
  bool isActive = false;
  bool isDynamic = false;
  bool isCompound = false;
  float bodyMass = 0;
  int16_t filterGroup = 0;
  int16_t filterMask = 0;

  // Root only.
  btDiscreteDynamicsWorld* dynamicsWorld = nullptr;
  float massMin = 0;

 private:
  // One shape for the node's mesh by its name: placed with the rotation of the node's unscaled
  // world matrix at the bounds' centre in the world; centre c and scale of the bounds; mass.
  struct NodeShape {
    btCollisionShape* shape = nullptr;
    btTransform placement;
    btVector3 centre;
    platform::D3DXVECTOR3 scale;
    float mass = 0;
  };
  bool CreateShape(NodeShape& out) const;
  btRigidBody* MakeStaticMeshBody();
  btRigidBody* MakeDynamicBody();
  // A body of the shapes of the collision children (their meshes' own), about their principal
  // axes; simulated with their summed mass only when "dynamic".
  btRigidBody* MakeCompoundBody();
  void AddToWorld();
  void RemoveFromWorld();
};

// The 3D world's collision node of a controller node (the mesh library knows it only by its
// interface); null when the node has no body.
inline CollisionNode* CollisionNodeOf(const CMeshControllerNodeEx* node) {
  return node ? static_cast<CollisionNode*>(node->collisionNode) : nullptr;
}
