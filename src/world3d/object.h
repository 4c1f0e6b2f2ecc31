#pragma once
// A light entity of the 3D world made by a script: a projectile, an effect, a prop. It is
// drawn as a mesh or as a 2D act (a billboard sprite, or a trail ribbon), moves by its own
// velocity, runs an optional script update function, and by its type is a rigid body or tests
// its way for hits by a convex sweep, an overlap (ghost) test or a ray, reporting them to the
// world script's OnHit. Its kinds come from the motion data the ObjectManager loads.
#include <cstdint>
#include <memory>
#include <string>

#include "mesh/mesh_controller_ex.h"
#include "platform/gfx/d3dx9math.h"
#include "render/manager/render_node.h"
#include "binding/sqrat_object.h"
#include "binding/value_types.h"
#include "world3d/attack_object.h"
#include "world3d/collision_node.h"
#include "world3d/render_object_manager.h"
#include "world3d/sprite_billboard.h"
#include "world3d/trail.h"

class btCollisionShape;
class btPairCachingGhostObject;
class btRigidBody;
class CSpriteEx;
class ObjectManager;

namespace NamespaceGlobal {
struct ActData;
}

class Object : public CRenderObjectBase, public AttackObject {
 public:
  enum ModelKind : int32_t { kMeshModel = 0, kActModel = 1 };

  Object();
  ~Object() override;

  // Model, script instance and start values from the kind's motion record, the init function
  // called on the new instance, then the body of the object's type. False when the model
  // cannot be made (the mesh does not load, the kind is neither mesh nor act).
  bool Init(const std::string& name, const NamespaceGlobal::SqVector3* position,
            const NamespaceGlobal::SqVector3* rotation, const Sqrat::Object& initFunction,
            const Sqrat::Object& updateFunction, const Sqrat::Object& userArgument, ObjectManager& manager,
            int32_t recordIndex);

  void Update() override;
  void OnRelease() override;
  void UpdateTransform() override { (this->*transformHandler)(); }
  void Render() override { (this->*renderHandler)(); }
  platform::D3DXVECTOR3* GetPosition() override { return &position; }

  // Script methods.
  void Release() { isActive = false; }
  void Warp(NamespaceGlobal::SqVector3* to);
  void SetReleaseFunction(Sqrat::Object function);
  void SetCollisionScaling(float x, float y, float z);
  void CreateTrail(int32_t segments);

  // Script accessors of the vectors and their components (x, vx, yaw, ...).
  template <platform::D3DXVECTOR3 Object::*V, float platform::D3DXVECTOR3::*F>
  float GetAxis() const {
    return (this->*V).*F;
  }
  template <platform::D3DXVECTOR3 Object::*V, float platform::D3DXVECTOR3::*F>
  void SetAxis(float value) {
    (this->*V).*F = value;
  }
  template <platform::D3DXVECTOR3 Object::*V>
  NamespaceGlobal::SqVector3 GetVector() const {
    const platform::D3DXVECTOR3& v = this->*V;
    return {v.x, v.y, v.z};
  }
  template <platform::D3DXVECTOR3 Object::*V>
  void SetVector(NamespaceGlobal::SqVector3* value) {
    if (value) this->*V = platform::D3DXVECTOR3(value->x, value->y, value->z);
  }

  // The colour of act drawing, A8R8G8B8 from the four factors.
  uint32_t Colour() const;

  Sqrat::Function updateFunction, releaseFunction;
  const platform::D3DXMATRIX* baseMatrix = nullptr;
  platform::D3DXMATRIX volumeMatrix, localMatrix, renderMatrix;
  int32_t id = 0;
  int32_t modelKind = kMeshModel;
  int32_t type = 2;
  int32_t lifeTime = -1;
  float mass = 0.01f;
  std::string name;
  platform::D3DXVECTOR3 position{0, 0, 0};
  platform::D3DXVECTOR3 velocity{0, 0, 0};
  platform::D3DXVECTOR3 scale{1, 1, 1};
  platform::D3DXVECTOR3 rotation{0, 0, 0};  // yaw, pitch, roll in degrees
  float blue = 1, green = 1, red = 1, alpha = 1;
  CMeshControllerEx meshController;
  NamespaceGlobal::ActData* actEntry = nullptr;  // the manager's
  btRigidBody* body = nullptr;
  btPairCachingGhostObject* ghost = nullptr;
  btCollisionShape* shape = nullptr;
  // The dynamics world the body or ghost was added to: they leave it before they are deleted,
  // also while the world is being released (when it is no longer the current one).
  btDiscreteDynamicsWorld* physicsWorld = nullptr;
  BodyTag tag;
  std::unique_ptr<Trail> trail;
  int32_t time = 0;
  bool enableBillboard = false;
  bool isVisible = true;
  CSpriteBillboard billboard;  // the layout's sprite in the billboard passes

  void (Object::*typeHandler)() = &Object::PlainHandler;
  void (Object::*transformHandler)() = &Object::NoTransform;
  void (Object::*renderHandler)() = &Object::NoRender;

 private:
  // Type handlers.
  void PlainHandler();
  void PhysicsHandler();
  void SweepHandler();
  void GhostHandler();
  void RayHandler();
  void CallUpdateFunction();
  void PlainMove();
  // Reports one hit of a sweep, ray or overlap by the hit body's tag.
  void ReportHit(const BodyTag* hit, const platform::D3DXVECTOR3& point, bool terrainAtOwnPosition);

  // Transform and render handlers by model kind.
  void NoTransform() {}
  void NoRender() {}
  void MeshTransform();
  void MeshRender();
  void ActTransform();
  void ActRender();

  // The shape of the kind's first hit volume and its placement; null without one.
  btCollisionShape* MakeVolumeShape(const ObjectManager& manager, int32_t recordIndex,
                                    platform::D3DXMATRIX* volumeLocal) const;
  void DestroyPhysics();
};
