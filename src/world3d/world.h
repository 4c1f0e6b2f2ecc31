#pragma once
// The 3D world: at most one exists, made by the root native CreateWorld and removed by
// ReleaseWorld. It holds the world script's callbacks, the physics world with the terrain's
// collision bodies, the terrain and sky mesh controllers, the lights and the camera, and runs
// its frame through three callbacks chosen by its state.
#include <cstdint>
#include <list>
#include <unordered_map>
#include <memory>
#include <string>

#include "core/critical_section.h"
#include "mesh/mesh_controller_ex.h"
#include "render/restore.h"
#include "binding/sqrat_object.h"
#include "binding/value_types.h"
#include "world3d/camera.h"
#include "world3d/character_manager.h"
#include "world3d/collision_node.h"
#include "world3d/item_manager.h"
#include "world3d/movie.h"
#include "world3d/navigation_mesh.h"
#include "world3d/object_manager.h"
#include "world3d/time_of_day.h"
#include "world3d/vehicle_manager.h"
#include "world3d/world_physics.h"
#include "world3d/world_script_call.h"
#include "world3d/world_sound_link.h"

// The creation description a script fills and hands to CreateWorld.
struct WorldProperty {
  std::string scriptName, terrainRootName, terrainName, skyName, timeTableName, mapPointName, cameraName, objectName,
      itemName;
  float massMin = 0;
  bool useDynamicMaterial = false;
};

class World : public IRestore {
 public:
  World() { vehicles.physics = &physics; }
  virtual ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  void OnLostDevice() override {}
  void OnResetDevice() override {}

  // Creation: the description, the script, terrain and sky, collision nodes, camera,
  // callbacks and the physics world; then the start values and the script's Init.
  void Init(const WorldProperty& description);
  void Start();
  // Before destruction: the script's Release, the root values, terrain, sky and physics.
  void Release();

  // Script methods.
  void Reset();
  void ResetTerrain();
  Sqrat::Object CreatePointLight(NamespaceGlobal::SqVector3* position, float a, float r, float g, float b,
                                 float radius);
  Sqrat::Object CreateSpotLight(NamespaceGlobal::SqVector3* position, NamespaceGlobal::SqVector3* direction, float a,
                                float r, float g, float b, float radius, float angle);
  void ReleaseLight(LightData* light);
  Sqrat::Object CreateObject(const std::string& name, int32_t kind, NamespaceGlobal::SqVector3* position,
                             NamespaceGlobal::SqVector3* rotation, Sqrat::Object initFunction,
                             Sqrat::Object updateFunction, Sqrat::Object argument);
  Sqrat::Object CreateItem(const std::string& name, int32_t kind, NamespaceGlobal::SqVector3* position);
  void SetState(int32_t s);
  int32_t GetState() const { return state; }
  void SetPause(bool value);
  bool RayTest(NamespaceGlobal::SqVector3* hit, NamespaceGlobal::SqVector3* from, NamespaceGlobal::SqVector3* to,
               int32_t mask);
  void GetPoint(const std::string& name, int32_t unused, NamespaceGlobal::SqVector3* out);
  void BanNavigation(bool ban, NamespaceGlobal::SqVector3* position);
  Sqrat::Object CreateCharacter(const std::string& name, const std::string& motionPath,
                                NamespaceGlobal::SqVector3* position, Sqrat::Object data);
  void SetCameraTarget(Character* character);
  // A new vehicle of the kind at position (the name is not used); null when none is made.
  Sqrat::Object CreateVehicle(const std::string& name, int32_t kind, NamespaceGlobal::SqVector3* position);
  // The terrain's script objects: by id, nearest to a point, strictly within a radius.
  Sqrat::Object GetMeshController(int32_t id);
  Sqrat::Object GetMeshControllerNearest(float x, float y, float z);
  Sqrat::Array GetMeshControllerRange(float x, float y, float z, float radius);

  // Movies: the cast file's actors and camera take with an optional music stream, fading in
  // and out over the given milliseconds; the callback runs when the movie is released. False
  // (nothing changes) when the cast file cannot be read; a movie already playing is stopped
  // first. StopMovie ends the movie at once.
  bool PlayMovie(const std::string& castFile, const std::string& soundFile, Sqrat::Object callback);
  bool PlayMovieFade(const std::string& castFile, const std::string& soundFile, int32_t fadeIn, int32_t fadeOut,
                     Sqrat::Object callback);
  bool StopMovie();

  // One game-thread frame: the state's update callback, then the frame count.
  void Update();
  // The frame's 3D picture; true when one was drawn.
  bool Render();

  // Builds the terrain over a mesh tree already in memory (generated terrains, tests): the
  // controller, the collision nodes and, when the physics world exists, their bodies.
  bool CreateTerrainFrom(CMeshNode* sourceRoot);

  WorldProperty property;
  Sqrat::Function initFunction, updateFunction, releaseFunction, onHitFunction, onHitCharacterFunction;
  WorldPhysics physics;
  QZ::CCriticalSection worldLock, renderLock;
  Time time;
  CMeshControllerEx terrain, sky;
  CollisionNode collisionRoot;
  NavigationMesh navigation;
  CharacterManager characters;
  // Installed for the sound threads from Init to Release.
  std::unique_ptr<WorldSoundLink> soundLink;
  // The character the camera follows (empty when none or once it is gone).
  std::weak_ptr<Character*> cameraTarget;
  ObjectManager objects;
  ItemManager items;
  VehicleManager vehicles;
  Camera camera;
  float red = 0, green = 0, blue = 0, alpha = 1;
  std::list<LightData*> lights;
  // The script instance handed out for each record, emptied when the record goes.
  std::unordered_map<const LightData*, Sqrat::Object> lightInstances;
  float luminanceAjustRatio = 1.0f;
  int32_t state = -1;
  int32_t count = 0;
  int32_t stepFrames = 2;
  bool pause = false;
  bool framePrepared = false;
  bool enableAnaglyph = false;
  MovieData movie;
  int32_t fadeInLength = 0, fadeOutLength = 0, fadeCounter = 0;
  int32_t movieTime = 0;
  bool isPlayingMovie = false;
  // Why the last PlayMovie refused its cast file.
  std::string movieError;
  // The movie clock in milliseconds (the system's timeGetTime unless a test sets one).
  uint32_t (*movieClock)() = nullptr;
  void (World::*updateCallback)() = &World::SetPrepared;
  void (World::*postUpdateCallback)() = &World::NoPostUpdate;
  bool (World::*renderPrepCallback)() = &World::IdleRenderPrep;
  Sqrat::Object scriptInstance;
  Sqrat::Object cameraInstance;
  // How often the running update stepped the physics world (tests and the bench read it).
  int32_t physicsSteps = 0;

 private:
  void SetCallbacks();
  void CreatePhysics();
  void RunningUpdate();
  void PausedUpdate();
  void FrozenUpdate() {}
  void SetPrepared() { framePrepared = true; }
  void ObjectTransforms();
  void NoPostUpdate() {}
  bool NormalRenderPrep();
  bool IdleRenderPrep();
  void QueueTerrainAndSky();
  void MovieStartUpdate();
  void MoviePlayingUpdate();
  void MovieTransforms();
  bool MovieRenderPrep();
  // The end of a movie: back to the running or paused state, the follow camera, the movie
  // released (its callback run, its music stopped).
  void FinishMovie();
  uint32_t MovieClock() const;
  void CallUpdateScript();
  void SetListener();
  void QueueLights();
  void FreeLights();
  void DeleteLight(LightData* light);
  void DeactivateBodies();
};

// The one 3D world, null when none exists.
World* GetWorld();
// Root natives: replace the world with a new one published as "world", or remove it.
void CreateWorld(WorldProperty* property);
void ReleaseWorld();
// The boot scene's calls: one frame of the world when it exists, and its picture (true without
// a world or when nothing was due).
void UpdateWorld();
bool RenderWorld();

// Runs the world script file into the root table; the script host installs it.
void SetWorldScriptRunner(bool (*runner)(const std::string& path));

// Registers "World" and "WorldProperty" in the root table.
void BindWorld();
// Registers "Camera" in the root table.
void BindCamera();
// Registers "Time" in the root table.
void BindTime();
// Registers "Item" in the root table.
void BindItem();
// Registers "Object" in the root table.
void BindObject();
