#pragma once
// The actor side of a 2D world: the pool of actors, their priority order and the snapshot of
// it that the frame walks, the per-frame step, release by group, the scroll, drawing through
// render-queue entries of one priority each, the world's 2D animation data and the two script
// callbacks that actor contacts report to.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <memory>
#include <vector>

#include "core/object_manager.h"
#include "mesh/motion_data.h"
#include "render/render_queue.h"
#include "binding/sqrat_object.h"
#include "world2d/actor_2d.h"
#include "world2d/animation_controller_3d.h"
#include "world2d/animation_data_2d.h"

class Camera2D;
class CollisionWorld2D;
class btCollisionWorld;


class Actor2DManager : public TObjectManagerBase<Actor2D> {
 public:
  // Draws the actors of one priority: the range [begin, end) of the snapshot.
  class Actor2DManagerRenderLayer final : public RenderQueue {
   public:
    Actor2DManagerRenderLayer(Actor2DManager* owner, int32_t key, Camera2D* view)
        : manager(owner), priority(key), camera(view) {}
    ~Actor2DManagerRenderLayer() = default;
    void Render() override;

    Actor2DManager* manager;
    int32_t priority;
    Camera2D* camera;
    size_t begin = 0, end = 0;
  };

  Actor2DManager() = default;
  ~Actor2DManager() override;

  // A new actor that knows where the manager lists it.
  Actor2D* Create() override;

  // Creates actors until 512 exist, then releases them again, so that later creations reuse
  // constructed slots.
  void PreCreate();
  Actor2D* CreateActor(int32_t type, float x, float y, float direction, Sqrat::Object initFunction,
                       Sqrat::Object initArgument);
  void ReleaseActorsByGroup(int32_t mask);
  void RebuildPriorityArray();
  void Update(Camera2D& camera);
  void MoveActors(Camera2D& camera, float dx, float dy);
  void DrawPriority(Camera2D& camera, int32_t priority);
  std::weak_ptr<Actor2DManagerRenderLayer> GetRenderLayer(int32_t priority, Camera2D* camera);
  // Loads a motion data file under its name (replacing an entry of that name); false when it
  // does not load. Mesh actors made earlier keep the set they play.
  bool LoadMotionData(const std::string& name);
  // Frees the actors, the animation data and its textures; the render layers stay.
  void Clear();

  // The physics world the actors' boxes live in; null while the world has none.
  btCollisionWorld* PhysicsWorld() const;

  std::map<int32_t, std::shared_ptr<Actor2DManagerRenderLayer>> renderLayers;
  AnimationData2D animationData;
  std::unordered_map<std::string, std::shared_ptr<MotionDataEntry>> motionDataSets{11};
  int32_t updateMask = -1;
  Actor2DPrioritySet prioritySet;
  std::vector<Actor2D*> priorityArray;
  size_t count = 0;
  bool dirty = false;
  CollisionWorld2D* collisionWorld = nullptr;
  Sqrat::Function hitCollisionFunction;
  Sqrat::Function hitActorFunction;

 private:
  void FreeActor(Actor2D* actor);
};
