/*
 * Keeps one current scene, driven by Squirrel scripts, and carries it from loading through frame
 * updates to drawing. CreateWorld builds it and runs the script's Init, UpdateWorld advances it
 * and RenderWorld draws it. The state number selects three member-function callbacks, which decide
 * what an update and a render preparation do. Updating and drawing meet in framePrepared and
 * worldLock: an update computes transforms and raises the flag, then the next render preparation
 * fills the RenderManager queues. A scene dropped while its own code runs is parked until that
 * code has returned.
 */
#include "world3d/world.h"

#include <cmath>
#include <vector>

#include "core/world_lock.h"
#include "mesh/mesh.h"
#include "mesh/sq_mesh_controller.h"
#include "platform/system.h"
#include "render/graphics_device.h"
#include "render/manager/render_manager.h"
#include "squirrel/squirrel.h"
#include "render/renderer.h"
#include "binding/sqrat_class.h"
#include "sound/ds_device.h"
#include "world3d/character.h"
#include "world3d/item.h"
#include "world3d/mesh_controller_objects.h"
#include "world3d/object.h"
#include "world3d/ray_queries.h"
#include "world3d/vehicle.h"
#include "world3d/world_anaglyph.h"

using NamespaceGlobal::SqVector3;
using platform::D3DXVECTOR3;

namespace {

World* g_world = nullptr;
bool (*g_scriptRunner)(const std::string&) = nullptr;
// A world released or replaced while one of its script callbacks runs (or its frame step)
// keeps working until that returns: its release and deletion wait in this list.
int32_t g_scriptCalls = 0;
std::vector<World*> g_retired;

void ReleaseAndDelete(World* world) {
  {
    WorldScriptCall call;  // the Release callback may create or release worlds in turn
    world->Release();
  }
  delete world;
}

void Retire(World* world) {
  if (g_scriptCalls > 0)
    g_retired.push_back(world);
  else
    ReleaseAndDelete(world);
}

// Called where no world code is on the stack: the waiting worlds go, oldest first.
void FinishRetired() {
  if (g_scriptCalls > 0) return;
  while (!g_retired.empty()) {
    World* world = g_retired.front();
    // Taken off the list before its release, since that release can append further worlds to the
    // same vector; the loop then picks those up too.
    g_retired.erase(g_retired.begin());
    ReleaseAndDelete(world);
  }
}

constexpr float kLightReach = 10000.0f;

}  // namespace

World* GetWorld() { return g_world; }
void SetWorldScriptRunner(bool (*runner)(const std::string&)) { g_scriptRunner = runner; }

World::~World() { FreeLights(); }

void World::FreeLights() {
  for (LightData* light : lights) DeleteLight(light);
  lights.clear();
}

// The script's instance of the record is emptied first, so that using it afterwards is a
// script error rather than a write to freed memory.
void World::DeleteLight(LightData* light) {
  auto it = lightInstances.find(light);
  if (it != lightInstances.end()) {
    Sqrat::Object::DetachInstance(it->second);
    lightInstances.erase(it);
  }
  delete light;
}

// Navigation and collision nodes are built from the terrain, so they are torn down before it and
// rebuilt after it. A null source or a failed Create returns with the old terrain already gone.
bool World::CreateTerrainFrom(CMeshNode* sourceRoot) {
  navigation.Teardown();
  collisionRoot.Clear();
  terrain.Clear();
  if (!sourceRoot || !terrain.Create(sourceRoot)) return false;
  terrain.UpdateWorldMatrix();
  CreateMeshControllers(terrain, "terrain");
  collisionRoot.Build(terrain.RootEx(), &collisionRoot);
  navigation.Build(terrain);
  CreatePhysics();
  return true;
}

void World::CreatePhysics() {
  collisionRoot.Clear();  // bodies of an earlier physics world go with it
  collisionRoot.Build(terrain.RootEx(), &collisionRoot);
  btVector3 min(0, 0, 0), max(0, 0, 0);
  if (terrain.root) GetTerrainBounds(terrain.root, min, max);
  physics.Create(min, max);
  collisionRoot.dynamicsWorld = physics.world.get();
  collisionRoot.CreateBody();
  BuildUpdateLists(terrain);  // the simulated bodies are known now
}

// The order matters: the script runs first so that its functions exist when the root table is read
// further down, the time table is needed before the terrain loads, and CreatePhysics follows the
// terrain because it takes its bounds from there.
void World::Init(const WorldProperty& description) {
  property = description;
  if (!property.scriptName.empty() && g_scriptRunner) g_scriptRunner(property.scriptName);
  time.Create(property.timeTableName);
  const std::string& folder = property.terrainRootName;
  // The terrain's light maps come from the folder the time table's first row names (its
  // terrain variant); without one the materials keep the names their files give.
  const std::string* variant = time.rows.empty() ? nullptr : &time.rows.front().terrainVariant;
  const char* lightMaps = variant && !variant->empty() ? variant->c_str() : nullptr;
  if (!property.terrainName.empty() &&
      terrain.LoadEx((folder + property.terrainName).c_str(), folder.c_str(), folder.c_str(), lightMaps, true)) {
    terrain.UpdateWorldMatrix();
    CreateMeshControllers(terrain, "terrain");
  }
  if (!property.skyName.empty() &&
      sky.LoadEx((folder + property.skyName).c_str(), folder.c_str(), folder.c_str(), nullptr, true))
    sky.UpdateWorldMatrix();
  collisionRoot.massMin = property.massMin;
  collisionRoot.Build(terrain.RootEx(), &collisionRoot);
  navigation.Build(terrain);
  if (!property.useDynamicMaterial && CRenderer::Instance().IsInitialized()) {
    if (terrain.root) terrain.LoadTextures(folder.c_str());
    if (sky.root) sky.LoadTextures(folder.c_str());
  }
  objects.Load(property.objectName);
  items.Load(property.itemName);
  vehicles.Load();
  characters.collisionRoot = &collisionRoot;
  characters.navigation = &navigation;
  soundLink = std::make_unique<WorldSoundLink>(&characters);
  SetSoundWorldLink(soundLink.get());
  camera.Init(property.cameraName, &collisionRoot);
  Sqrat::RootTable root(Sqrat::DefaultVM);
  // Held per world: when a later world's script defines the same root names, this one still calls
  // its own functions. A script may leave out Init, Update or Release; their callers test for null
  // first.
  initFunction = root.GetFunction("Init");
  updateFunction = root.GetFunction("Update");
  releaseFunction = root.GetFunction("Release");
  onHitFunction = root.GetFunction("OnHit");
  onHitCharacterFunction = root.GetFunction("OnHitCharacter");
  scriptInstance = Sqrat::Object(this, Sqrat::DefaultVM);
  root.SetValue("world", scriptInstance);
  cameraInstance = Sqrat::Object(&camera, Sqrat::DefaultVM);
  root.SetValue("camera", cameraInstance);

  CreatePhysics();

  red = green = blue = 0;
  alpha = 1.0f;
  state = -1;
  SetCallbacks();
  framePrepared = false;
  CGraphicsDevice::Instance().AddRestore(this);
}

// Puts the bodies to sleep so that they rest where they were placed until something wakes them.
// Bodies marked DISABLE_DEACTIVATION, as a vehicle's chassis is, keep their state, and so do those
// marked DISABLE_SIMULATION.
void World::DeactivateBodies() {
  if (!physics.world) return;
  btCollisionObjectArray& objects = physics.world->getCollisionObjectArray();
  for (int i = 0; i < objects.size(); ++i) {
    const int s = objects[i]->getActivationState();
    if (s != DISABLE_DEACTIVATION && s != DISABLE_SIMULATION) objects[i]->setActivationState(ISLAND_SLEEPING);
  }
}

void World::Start() {
  time.count = 0;
  if (state != -1) {
    state = -1;
    SetCallbacks();
    framePrepared = false;
  }
  camera.SetMode(0);
  enableAnaglyph = false;
  luminanceAjustRatio = 1.0f;
  pause = false;
  count = 1;
  // Two frames' worth of time per physics step, as RunningUpdate steps only on every second frame:
  // 2/60 s each, which adds up to real time at 60 updates a second.
  stepFrames = 2;
  isPlayingMovie = false;
  if (!initFunction.IsNull()) {
    WorldScriptCall call;
    initFunction.Execute();
  }
  DeactivateBodies();
}

// The device and the render queues let go of this world first, then the script's Release runs
// while characters, objects and terrain still exist, and only after that are they released.
void World::Release() {
  if (soundLink) SetSoundWorldLink(nullptr);
  CGraphicsDevice::Instance().RemoveRestore(this);
  RenderManager::Instance().ClearQueues();
  if (!releaseFunction.IsNull()) releaseFunction.Execute();
  initFunction.Release();
  updateFunction.Release();
  onHitFunction.Release();
  onHitCharacterFunction.Release();
  // A world replaced from inside its own callbacks is released after the new one is made:
  // the root values are the new world's then.
  if (Sqrat::DefaultVM && !g_world) {
    Sqrat::RootTable root(Sqrat::DefaultVM);
    root.SetValue("world", Sqrat::Object());
    root.SetValue("point", Sqrat::Object());
    root.SetValue("camera", Sqrat::Object());
    root.SetValue("time", Sqrat::Object());
  }
  // Instances a script kept refuse their use from now on.
  Sqrat::Object::DetachInstance(scriptInstance);
  Sqrat::Object::DetachInstance(cameraInstance);
  time.DetachInstance();
  FreeLights();
  items.ReleaseAll();
  // OnRelease takes each vehicle's action and chassis out of the dynamics world, so that world
  // must still exist; physics.Destroy comes later for this reason.
  vehicles.ReleaseAll();
  objects.ReleaseAll();
  characters.ReleaseAll();
  // The bodies leave the dynamics world before it goes, and the meshes they read after.
  navigation.Teardown();
  movie.Discard();
  collisionRoot.Clear();
  collisionRoot.dynamicsWorld = nullptr;
  physics.Destroy();
  terrain.Clear();
  sky.Clear();
  camera.collisionRoot = nullptr;
}

// Restarts the scene without reloading: terrain, physics world and script functions stay, and the
// script's Init runs again. Unlike Start it leaves stepFrames and enableAnaglyph alone, so earlier
// values carry over unless Init sets them.
void World::Reset() {
  QZ::CCriticalSectionLock lock(worldLock);
  FreeLights();
  ResetTerrain();
  items.Sweep();
  vehicles.Sweep();
  objects.Sweep();
  if (state != -1) {
    state = -1;
    SetCallbacks();
  }
  time.count = 0;
  framePrepared = false;
  camera.SetMode(0);
  count = 1;
  pause = false;
  // A movie cut short by the reset gives its actors and music back.
  if (isPlayingMovie) movie.Release();
  isPlayingMovie = false;
  luminanceAjustRatio = 1.0f;
  if (!initFunction.IsNull()) {
    WorldScriptCall call;
    initFunction.Execute();
  }
}

void World::ResetTerrain() {
  // Reset calls this with the lock already held, so the lock has to be re-entrant for its owner.
  QZ::CCriticalSectionLock lock(worldLock);
  ResetMeshControllers(terrain.RootEx());
}

Sqrat::Object World::GetMeshController(int32_t id) {
  SqMeshController* object = FindMeshController(terrain, uint32_t(id));
  return object ? object->self : Sqrat::Object();
}

Sqrat::Object World::GetMeshControllerNearest(float x, float y, float z) {
  SqMeshController* object = NearestMeshController(terrain, x, y, z);
  return object ? object->self : Sqrat::Object();
}

Sqrat::Array World::GetMeshControllerRange(float x, float y, float z, float radius) {
  Sqrat::Array found(Sqrat::DefaultVM, 0);
  for (SqMeshController* object : MeshControllersInRange(terrain, x, y, z, radius)) found.Append(object->self);
  return found;
}

// The world owns the record and frees it through DeleteLight. The copy of the instance in
// lightInstances is what lets DeleteLight find and empty it.
Sqrat::Object World::CreatePointLight(SqVector3* position, float a, float r, float g, float b, float radius) {
  QZ::CCriticalSectionLock lock(worldLock);
  auto* light = new LightData;
  light->kind = 0;
  if (position) light->x = position->x, light->y = position->y, light->z = position->z;
  light->a = a, light->r = r, light->g = g, light->b = b;
  light->radius = radius;
  light->angle = 0;
  lights.push_back(light);
  Sqrat::Object instance(light, Sqrat::DefaultVM);
  lightInstances[light] = instance;
  return instance;
}

Sqrat::Object World::CreateSpotLight(SqVector3* position, SqVector3* direction, float a, float r, float g, float b,
                                     float radius, float angle) {
  Sqrat::Object made = CreatePointLight(position, a, r, g, b, radius);
  QZ::CCriticalSectionLock lock(worldLock);
  LightData* light = lights.back();
  light->kind = 1;
  if (direction) light->xDir = direction->x, light->yDir = direction->y, light->zDir = direction->z;
  light->angle = angle;
  return made;
}

Sqrat::Object World::CreateObject(const std::string& name, int32_t kind, SqVector3* position, SqVector3* rotation,
                                  Sqrat::Object initFunction, Sqrat::Object updateFunction, Sqrat::Object argument) {
  physics.RequireRoom("CreateObject", 1);
  Object* object = objects.Create(name, kind, position, rotation, initFunction, updateFunction, argument);
  return object ? object->instance : Sqrat::Object();
}

Sqrat::Object World::CreateItem(const std::string& name, int32_t kind, SqVector3* position) {
  const D3DXVECTOR3 at = position ? D3DXVECTOR3(position->x, position->y, position->z) : D3DXVECTOR3(0, 0, 0);
  physics.RequireRoom("CreateItem", 1);
  Item* item = items.Create(name, kind, at);
  return item ? item->instance : Sqrat::Object();
}

// Compares pointers only, so a light that is not in the list is left alone. The loop must end
// after the erase, which invalidates the iterator.
void World::ReleaseLight(LightData* light) {
  QZ::CCriticalSectionLock lock(worldLock);
  for (auto it = lights.begin(); it != lights.end(); ++it) {
    if (*it == light) {
      lights.erase(it);
      DeleteLight(light);
      return;
    }
  }
}

// Has to follow each change of state, as Update and Render call these pointers unchecked. State 0
// runs, 1 is paused, 2 is frozen, 4 starts a movie and 5 plays it; -1, 3 and other values get the
// idle set.
void World::SetCallbacks() {
  switch (state) {
    case 0:
      updateCallback = &World::RunningUpdate;
      postUpdateCallback = &World::ObjectTransforms;
      renderPrepCallback = &World::NormalRenderPrep;
      break;
    case 1:
      updateCallback = &World::PausedUpdate;
      postUpdateCallback = &World::ObjectTransforms;
      renderPrepCallback = &World::NormalRenderPrep;
      break;
    case 2:
      updateCallback = &World::FrozenUpdate;
      postUpdateCallback = &World::ObjectTransforms;
      renderPrepCallback = &World::NormalRenderPrep;
      break;
    case 4:
    case 5:
      updateCallback = state == 4 ? &World::MovieStartUpdate : &World::MoviePlayingUpdate;
      postUpdateCallback = &World::MovieTransforms;
      renderPrepCallback = &World::MovieRenderPrep;
      break;
    default:
      updateCallback = &World::SetPrepared;
      postUpdateCallback = &World::NoPostUpdate;
      renderPrepCallback = &World::IdleRenderPrep;
      break;
  }
}

void World::SetState(int32_t s) {
  if (s == state) return;
  state = s;
  SetCallbacks();
  // Drops a frame prepared under the old state, so NormalRenderPrep leaves the queues alone until
  // an update has raised the flag again.
  framePrepared = false;
}

// Moves only between 0 and 1. Pausing an idle world or a movie, or repeating the current setting,
// changes nothing, not even framePrepared.
void World::SetPause(bool value) {
  if (state == 0 && value) {
    state = 1, pause = true;
  } else if (state == 1 && !value) {
    state = 0, pause = false;
  } else {
    return;
  }
  SetCallbacks();
  framePrepared = false;
}

bool World::RayTest(SqVector3* hit, SqVector3* from, SqVector3* to, int32_t mask) {
  if (!from || !to) return false;
  btVector3 point;
  if (!RayTestClosest(btVector3(from->x, from->y, from->z), &collisionRoot, nullptr, btVector3(to->x, to->y, to->z),
                      mask, &point, nullptr))
    return false;
  if (hit) hit->x = point.x(), hit->y = point.y(), hit->z = point.z();
  return true;
}

void World::GetPoint(const std::string& name, int32_t, SqVector3* out) {
  D3DXVECTOR3 p;
  if (out && terrain.GetNodePosition(name.c_str(), &p)) out->x = p.x, out->y = p.y, out->z = p.z;
}

void World::BanNavigation(bool ban, SqVector3* position) {
  if (position) navigation.SetBanned(D3DXVECTOR3(position->x, position->y, position->z), ban);
}

Sqrat::Object World::CreateVehicle(const std::string&, int32_t kind, SqVector3* position) {
  const D3DXVECTOR3 at = position ? D3DXVECTOR3(position->x, position->y, position->z) : D3DXVECTOR3(0, 0, 0);
  physics.RequireRoom("CreateVehicle", 1);
  Vehicle* vehicle = vehicles.Create(kind, at);
  return vehicle ? vehicle->instance : Sqrat::Object();
}

Sqrat::Object World::CreateCharacter(const std::string& name, const std::string& motionPath, SqVector3* position,
                                     Sqrat::Object data) {
  const D3DXVECTOR3 at = position ? D3DXVECTOR3(position->x, position->y, position->z) : D3DXVECTOR3(0, 0, 0);
  physics.RequireRoom("CreateCharacter", 1);
  Character* character =
      characters.CreateCharacter(name.c_str(), motionPath.c_str(), position ? &at : nullptr, data);
  return character ? character->instance : Sqrat::Object();
}

// Only a weak reference is kept: once the character's self is gone, lock() in RunningUpdate fails
// and targetPosition is no longer refreshed. Null clears the target.
void World::SetCameraTarget(Character* character) {
  cameraTarget = character ? std::weak_ptr<Character*>(character->self) : std::weak_ptr<Character*>();
}

void World::CallUpdateScript() {
  if (updateFunction.IsNull() || updateFunction.Execute()) return;
  if (sq_getinterrupt()) return;  // stopped by the quit request: the program ends, no script broke
  platform::MessageBox(property.scriptName, "Error-Update");
  // Dropping the function turns a broken script into one message: the next frame finds it null and
  // returns at once, while the rest of the world keeps updating.
  updateFunction.Release();
}

void World::SetListener() {
  if (soundLink) soundLink->PublishCamera(camera.vEye);
  IDirectSound3DListener* listener = GetListener();
  if (!listener) return;
  const D3DXVECTOR3& eye = camera.vEye;
  listener->SetPosition(eye.x, eye.y, eye.z, platform::DS3D_DEFERRED);
  // Front points from the look-at point back to the eye: with the listener's left-handed rule
  // (right = top x front) that puts the picture's right in the right channel of this
  // right-handed, z-up world.
  D3DXVECTOR3 front(eye.x - camera.vAt.x, eye.y - camera.vAt.y, 0);
  // Example: an eye at (0, -100, 50) looking at the origin gives front (0, -1, 0); top (0, 0, 1) x
  // front is (1, 0, 0), the right-hand side of a view along +y. The height difference is left out,
  // so top stays square to front.
  D3DXVec3Normalize(&front, &front);
  if (front.x == 0 && front.y == 0) front.x = 1;  // looking straight down: keep a valid front
  listener->SetOrientation(front.x, front.y, 0, 0, 0, 1, platform::DS3D_DEFERRED);
  listener->CommitDeferredSettings();
}

// Splits the work over two frames: on odd counts the characters update and are finished in
// PostPhysics, on even counts the physics steps. Objects, vehicles, camera, clock and mesh
// controllers go every frame.
void World::RunningUpdate() {
  {
    QZ::CCriticalSectionLock lock(worldLock);
    CallUpdateScript();
    // Tested against 0 rather than 1 because a count that has wrapped is negative, and an odd
    // negative number leaves -1.
    if (count % 2 != 0) characters.Update();
    objects.Update();
    vehicles.Update();
  }
  // Runs outside the lock, so a TryEnter by the render preparation can succeed while the physics
  // is busy.
  if (count % 2 == 0 && physics.world) {
    const int32_t frames = stepFrames > 0 ? stepFrames : 1;
    // Passing a whole second with at most one substep yields one step of frames/60 s and drops the
    // rest: with 2 frames the bodies advance 1/30 s. That holds for counts up to 60, where the
    // step reaches the second passed in.
    physics.world->stepSimulation(1.0f, 1, btScalar(frames) / 60.0f);
    ++physicsSteps;
  }
  QZ::CCriticalSectionLock lock(worldLock);
  if (count % 2 != 0) {
    characters.PostPhysics();
    if (std::shared_ptr<Character*> target = cameraTarget.lock()) camera.targetPosition = (*target)->vPos;
  }
  camera.Update();
  time.Update();
  UpdateMeshControllers(terrain);
  (this->*postUpdateCallback)();
  // Raised after the transforms and under the lock. The script may have changed the state in this
  // same update; the callback just called is then already the new state's.
  framePrepared = true;
  SetListener();
}

void World::PausedUpdate() {
  QZ::CCriticalSectionLock lock(worldLock);
  CallUpdateScript();
  camera.Update();
  time.Update();
  (this->*postUpdateCallback)();
  framePrepared = true;
  SetListener();
}

void World::ObjectTransforms() {
  // Characters update on odd counts only in RunningUpdate. Their transforms and the camera's
  // matrices are refreshed in the same frame, so a camera following a character stays in step with
  // it.
  if (count % 2 != 0) {
    camera.UpdateMatrices();
    characters.UpdateTransforms();
  }
  objects.UpdateTransforms();
  items.UpdateTransforms();
  vehicles.UpdateTransforms();
}

void World::QueueLights() {
  RenderManager& manager = RenderManager::Instance();
  manager.ClearLights();
  for (const LightData* light : lights) {
    if (light->a <= 0) continue;
    const D3DXVECTOR3 d(light->x - camera.vEye.x, light->y - camera.vEye.y, light->z - camera.vEye.z);
    // The distance is taken to the light's centre and ignores its radius: a light 10200 units off
    // with radius 500 is left out.
    if (D3DXVec3Length(&d) > kLightReach) continue;
    LightRecord record;
    record.type = light->kind;
    record.centre[0] = light->x, record.centre[1] = light->y, record.centre[2] = light->z, record.centre[3] = 1;
    record.direction[0] = light->xDir, record.direction[1] = light->yDir, record.direction[2] = light->zDir;
    record.colour[0] = light->r, record.colour[1] = light->g, record.colour[2] = light->b, record.colour[3] = light->a;
    record.radius = light->radius;
    record.coneAngle = light->angle;
    manager.AddLight(record);
  }
}

void World::QueueTerrainAndSky() {
  RenderManager& manager = RenderManager::Instance();
  if (RenderNode* node = terrain.RenderTree()) manager.AddMeshNode(node, 0, 0, 0);
  if (RenderNode* node = sky.RenderTree()) {
    manager.AddMeshNodeToPass(node, 31, 0, 0, 0);
    manager.AddMeshNodeToPass(node, 32, 0, 0, 0);
  }
}

bool World::NormalRenderPrep() {
  // Nothing new to show: the queues are left as they are and Render goes on to draw.
  if (!framePrepared) return true;
  // Does not wait for an update in progress; false makes Render give up this draw. From here on no
  // guard object holds the lock, so it must be left by hand.
  if (!worldLock.TryEnter()) return false;
  RenderManager& manager = RenderManager::Instance();
  camera.UpdateDrawMatrices();
  time.SelectRow();
  manager.ClearQueues();
  manager.SetCamera(camera.viewProjection, camera.drawEye, camera.drawDir, camera.nearPlane, camera.farPlane);
  EnvironmentState& e = manager.environment;
  e.screenColour[0] = red, e.screenColour[1] = green, e.screenColour[2] = blue, e.screenColour[3] = alpha;
  e.adaptationStep = luminanceAjustRatio;
  characters.Render();
  objects.Render();
  items.Render();
  vehicles.Render();
  QueueLights();
  worldLock.Leave();
  QueueTerrainAndSky();
  framePrepared = false;
  return true;
}

bool World::IdleRenderPrep() {
  if (!worldLock.TryEnter()) return false;
  RenderManager& manager = RenderManager::Instance();
  time.SelectRow();
  manager.ClearQueues();
  manager.ClearLights();
  EnvironmentState& e = manager.environment;
  e.screenColour[0] = red, e.screenColour[1] = green, e.screenColour[2] = blue, e.screenColour[3] = alpha;
  worldLock.Leave();
  return true;
}

// The callback may release or replace this world. The count below can still be written because
// UpdateWorld holds a WorldScriptCall, which puts off the deletion.
void World::Update() {
  (this->*updateCallback)();
  // Scripts may set the count anywhere: past the largest value it goes on from the smallest,
  // still alternating odd and even.
  count = int32_t(uint32_t(count) + 1u);
}

// False means the picture could not be drawn now: a lock was busy, no stereo frame was ready or
// BeginScene failed. Without a renderer or device the result is true, as there is nothing to draw
// on.
bool World::Render() {
  StereoView stereo;
  if (enableAnaglyph) {
    // Stereo asks for a prepared frame and the world's lock; the eyes are taken from the
    // camera's draw copies while it is held.
    if (!framePrepared) return false;
    // The callback below can take this lock once more because this thread already owns it, so its
    // result goes unchecked.
    if (!worldLock.TryEnter()) return false;
    (this->*renderPrepCallback)();
    stereo = MakeStereoView(camera);
    worldLock.Leave();
  } else if (!(this->*renderPrepCallback)()) {
    return false;
  }
  RenderManager& manager = RenderManager::Instance();
  manager.TakeFrameRequest();  // this draw is the one SetCamera asked for
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  CRenderer& renderer = CRenderer::Instance();
  if (!renderer.IsInitialized() || !graphics.device) return true;
  QZ::CCriticalSectionLock lock(renderLock);
  graphics.deviceLock.Enter();
  if (platform::FAILED(graphics.device->BeginScene())) {
    graphics.deviceLock.Leave();
    return false;
  }
  manager.MeasureLuminance();
  // Centres the requested height in the picture: 1080 against 960 gives 60. An odd difference
  // rounds towards zero, so 1081 also gives 60.
  const int32_t yOffset = (graphics.pictureHeight - graphics.requestedHeight) / 2;
  if (enableAnaglyph) {
    RenderStereo(manager, stereo, float(yOffset));
  } else {
    manager.RenderScene(yOffset, {});
  }
  renderer.EndScene();  // leaves the device lock
  return true;
}

void CreateWorld(WorldProperty* description) {
  QZ::CCriticalSectionLock lock(WorldLock());
  if (World* old = g_world) {
    // Cleared before Retire because Release resets the script's root values only when no world is
    // current.
    g_world = nullptr;
    Retire(old);
  }
  auto* world = new World;
  // Published before Init so that script code run from there already gets the new world from
  // GetWorld.
  g_world = world;
  {
    // The script's Init may release or replace this world: it goes once Init has returned.
    WorldScriptCall call;
    world->Init(description ? *description : WorldProperty());
    world->Start();
  }
  FinishRetired();
}

void ReleaseWorld() {
  QZ::CCriticalSectionLock lock(WorldLock());
  if (World* world = g_world) {
    g_world = nullptr;
    Retire(world);
  }
  FinishRetired();
}

void UpdateWorld() {
  // The local pointer matters: the update may set g_world to null or to another world. One retired
  // that way is released by FinishRetired once the guard is gone.
  if (World* world = g_world) {
    WorldScriptCall call;
    world->Update();
  }
  FinishRetired();
}

// The calls nest, so this is a depth, not a flag. The destructor releases nothing: whoever holds
// the outermost guard calls FinishRetired afterwards, or retired worlds wait for the next
// CreateWorld, ReleaseWorld or UpdateWorld.
WorldScriptCall::WorldScriptCall() { ++g_scriptCalls; }
WorldScriptCall::~WorldScriptCall() { --g_scriptCalls; }

bool RenderWorld() { return g_world ? g_world->Render() : true; }
