#pragma once
// The 2D game world: at most one exists, made by the root native CreateWorld2D and removed by
// ReleaseWorld2D. It holds the actors with their animation data, the maps, the camera and the
// collision world; the boot scene steps it once a frame under its lock and draws its render
// list (map layers, actor layers, render-state steps) as one scene pass.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/critical_section.h"
#include "render/render_queue.h"
#include "render/restore.h"
#include "binding/sqrat_object.h"
#include "world2d/actor_2d_manager.h"
#include "world2d/camera_2d.h"
#include "world2d/collision_world_2d.h"
#include "world2d/map_manager.h"

// The creation description of a world; the 2D world accepts one and reads nothing of it.
struct WorldProperty2D {
  std::string scriptName, cameraName, itemName, objectName, terrainName, terrainRootName, skyName, timeTableName,
      mapPointName;
  float massMin = 0;
  bool useDynamicMaterial = false;
};

class World2D : public IRestore {
 public:
  World2D() = default;
  virtual ~World2D();
  World2D(const World2D&) = delete;
  World2D& operator=(const World2D&) = delete;

  void OnLostDevice() override {}
  void OnResetDevice() override {}

  // Script methods.
  void Create(Sqrat::Object property);
  void Release();
  bool CreateMap(const std::string& file, const std::string& name);
  void ReleaseMap(const std::string& name);
  bool CreateAnimationData(const std::string& path);
  bool CreateAnimationDataWithPalette(const std::string& path, const std::string& palettePath);
  bool CreateMotionData(const std::string& path);
  void SetPause(bool pause);
  void SetState(int32_t s);
  int32_t GetState() const { return state; }
  void ClearRenderLayer();
  void AddRenderLayer(Sqrat::Object which);
  void AddRenderLayerActor(int32_t priority);
  void AddRenderStateController(Sqrat::Object object);
  Sqrat::Object CreateActor(float x, float y, float direction, Sqrat::Object initFunction, Sqrat::Object initArgument);
  Sqrat::Object CreateActor3D(float x, float y, float direction, Sqrat::Object initFunction, Sqrat::Object initArgument);
  Sqrat::Object CreateActorTrail(float x, float y, float direction, Sqrat::Object initFunction,
                                 Sqrat::Object initArgument);
  Sqrat::Object CreateActorOnScreen(float x, float y, float direction, Sqrat::Object initFunction,
                                    Sqrat::Object initArgument);
  void ReleaseActor(Sqrat::Object actor);
  void ClearActor();
  void MoveActor(float dx, float dy);
  void CreateEventFromMap(Sqrat::Object which, Sqrat::Object function, Sqrat::Object environment);
  void CreateCollisionFromMap(Sqrat::Object which, int32_t group);
  void RemoveCollisionFromMap(Sqrat::Object which);
  bool RayTest(NamespaceGlobal::SqVector3* hitPosition, NamespaceGlobal::SqVector3* from,
               NamespaceGlobal::SqVector3* to, int32_t mask);
  void SetUpdateFunction(Sqrat::Object f);
  void SetHitActorCallbackFunction(Sqrat::Object f);
  void SetHitCollisionCallbackFunction(Sqrat::Object f);

  // One frame: the state's step under the world's lock, then the frame count. A release or a
  // re-creation that a script asks for during the step is carried out after it.
  void Step();
  // The world's scene pass. False when the scene cannot begin. Over a 3D picture drawn this
  // frame the colour target is kept (clearTarget false).
  bool Render(bool clearTarget = true);
  void DrawLayout(float x, float y);

  Sqrat::Function updateFunction;
  QZ::CCriticalSection worldLock;
  Actor2DManager actorManager;
  NamespaceGlobal::MapManager mapManager;
  Camera2D camera;
  int32_t state = -1;
  int32_t count = 0;
  std::list<std::weak_ptr<RenderQueue>> renderList;
  std::list<std::shared_ptr<RenderQueue>> ownedRenderSteps;
  int32_t renderMask = -1;
  int32_t updateMask = -1;
  int32_t updateGroup = -1;
  void (World2D::*stepFunction)() = &World2D::StoppedStep;
  CollisionWorld2D collision;
  // The instance published as the root value "world2d".
  Sqrat::Object scriptInstance;
  bool stepping = false;
  // Stepping, or inside CreateActor: releases and re-creations wait until it is over.
  bool Busy() const { return stepping || creating_ > 0; }

 private:
  void StoppedStep() {}
  void RunningStep();
  void PausedStep() {}
  Sqrat::Object NewActor(int32_t type, float x, float y, float direction, Sqrat::Object initFunction,
                         Sqrat::Object initArgument);
  void TearDown();
  // The releases and re-creation asked for while busy.
  void RunDeferred();
  int32_t creating_ = 0;
  bool releaseRequested_ = false;
  bool createRequested_ = false;
  std::vector<std::string> mapReleases_;  // maps released during the step, in order
};

// The one 2D world, null when none exists.
World2D* GetWorld2D();
// Root natives: replace the world with a new one published as "world2d", or remove it.
void CreateWorld2D(Sqrat::Object property);
void ReleaseWorld2D();
// The boot scene's calls: one frame of the world when it exists, and its scene pass (true
// without a world).
void UpdateWorld2D();
bool RenderWorld2D(bool clearTarget = true);

// Registers "World2D", "WorldProperty2D" and the render-queue classes in the root table.
void BindWorld2D();
