/*
 * Owns the current 2D world, steps and draws it, and exposes it to scripts. UpdateWorld2D runs the
 * step function that SetState chose; while running, that calls the script's update function and
 * then updates camera, actors and maps, and RenderWorld2D draws the render list in the order it
 * was filled. Scripts run inside a step or an actor's creation, so a release or rebuild asked for
 * there is only noted and carried out by RunDeferred once the world is idle. A world replaced at
 * such a time is parked in g_retired until its own code has returned.
 */
#include "world2d/world_2d.h"

#include "core/ordered_pool.h"
#include "core/world_lock.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "binding/sqrat_class.h"
#include "binding/cloned.h"
#include "binding/value_types.h"
#include "layout2d/trail_sprite.h"
#include "world2d/actor_2d.h"
#include "world2d/animation_controller.h"

namespace {

// Null when there is no world, so a caller of GetWorld2D has to check.
World2D* g_world = nullptr;
// A world released or replaced by a script during its own step; deleted once the step ends.
World2D* g_retired = nullptr;

// Takes ownership of the world. Callers clear g_world first, so that GetWorld2D does not hand out
// a world that is being torn down.
void RetireWorld(World2D* world) {
  if (!world) return;
  if (world->Busy()) {
    delete g_retired;  // never two steps at once: an earlier retired world is not stepping
    g_retired = world;
  } else {
    delete world;
  }
}

// CreateActorTrail(x, y, direction, initFunction, initArgument): a trail longer than a trail
// sprite is made for is refused with a script error, and no actor is made.
SQInteger CreateActorTrailNative(HSQUIRRELVM vm) {
  World2D* world = Sqrat::detail::ReadThis<World2D>(vm);
  if (!world) return Sqrat::detail::RefuseEmpty<World2D>(vm);
  // Slot 1 holds this. A call with all five arguments has a top of 7 and so last is 6: the numbers
  // in slots 2 to 4, the function in 5 and its argument in 6.
  const SQInteger last = sq_gettop(vm) - 1;  // the closure's free variable is on top
  SQFloat place[3] = {0, 0, 0};
  for (SQInteger i = 0; i < 3; ++i)
    if (2 + i > last || SQ_FAILED(sq_getfloat(vm, 2 + i, &place[i])))
      return sq_throwerror(vm, "CreateActorTrail: x, y and direction are numbers");
  // Tested against last, not the stack top: with three arguments slot 5 holds the free variable,
  // which would otherwise be taken for the init function.
  Sqrat::Object initFunction = last >= 5 ? Sqrat::Object(vm, 5) : Sqrat::Object();
  Sqrat::Object initArgument = last >= 6 ? Sqrat::Object(vm, 6) : Sqrat::Object();
  static_assert(CTrailSprite::kMaxPoints == 4096, "the message names the limit");
  if (TrailLengthOf(initArgument) > CTrailSprite::kMaxPoints)
    return sq_throwerror(vm, "CreateActorTrail: a trail of more than 4096 points");
  Sqrat::Object made = world->CreateActorTrail(place[0], place[1], place[2], initFunction, initArgument);
  made.Push();
  return 1;
}

}  // namespace

World2D* GetWorld2D() { return g_world; }

World2D::~World2D() {
  TearDown();
  // A script may still hold the camera's or the world's instance: they point at nothing now.
  Sqrat::RootTable root(Sqrat::DefaultVM);
  // The slot is emptied only if it still holds this world's camera; by now it may hold something
  // else.
  if (Sqrat::DefaultVM && root.GetSlot("camera2d").GetInstance() == &camera) root.SetValue("camera2d", Sqrat::Object());
  DetachScriptInstance(camera.scriptInstance);
  DetachScriptInstance(scriptInstance);
  ClearRenderLayer();
  updateFunction.Release();
}

// The collision world goes last, after the map boxes and the actors that may be in it, and both
// managers' pointers to it are nulled first so that none dangles. The render list and the update
// function are left as they are; the destructor clears those.
void World2D::TearDown() {
  // Everything the world made goes back to its pools at once: merged in one pass per pool.
  CPoolBatch batch;
  mapManager.RemoveAllCollisions();
  mapManager.Clear();
  actorManager.Clear();
  actorManager.collisionWorld = nullptr;
  mapManager.collisionWorld = nullptr;
  collision.ReleaseCollisionWorld2D();
}

void World2D::Create(Sqrat::Object) {
  if (Busy()) {
    // Only noted here; RunDeferred calls Create again once the world is idle.
    createRequested_ = true;
    return;
  }
  // A world created again without a release first lets go of what it held.
  if (collision.IsCreated()) TearDown();
  collision.CreateCollisionWorld2D();
  actorManager.collisionWorld = &collision;
  actorManager.updateMask = -1;
  actorManager.count = 0;
  actorManager.PreCreate();
  mapManager.collisionWorld = &collision;
  camera.Init();
  // With all bits set, the mask tests in RunningStep pass for any group that is not zero. A state
  // of -1 is neither running nor paused, so the world stands still until SetState(0).
  renderMask = updateMask = updateGroup = state = -1;
  count = 0;
  stepFunction = &World2D::StoppedStep;
  releaseRequested_ = createRequested_ = false;
}

void World2D::Release() {
  if (Busy()) {
    releaseRequested_ = true;
    // A later Release cancels an earlier Create. The other way round both flags stay set, and
    // RunDeferred releases first and then creates.
    createRequested_ = false;
    return;
  }
  TearDown();
}

bool World2D::CreateMap(const std::string& file, const std::string& name) { return mapManager.LoadMap(file, name); }

void World2D::ReleaseMap(const std::string& name) {
  // A map's own act script may release it while the maps are being updated: the release
  // waits for the end of the step, as a released world does.
  if (Busy()) {
    mapReleases_.push_back(name);
    return;
  }
  mapManager.ReleaseMap(name);
}

bool World2D::CreateAnimationData(const std::string& path) {
  return LoadAnimationData2D(actorManager.animationData, path);
}

bool World2D::CreateAnimationDataWithPalette(const std::string& path, const std::string& palettePath) {
  return LoadAnimationData2DWithPalette(actorManager.animationData, path, palettePath);
}

bool World2D::CreateMotionData(const std::string& path) { return actorManager.LoadMotionData(path); }

void World2D::SetState(int32_t s) {
  if (s == state) return;
  state = s;
  // 0 runs, 1 pauses and any other value stops. Step picks the function up once, so a change made
  // by a script during a step counts from the next one.
  stepFunction = s == 0 ? &World2D::RunningStep : s == 1 ? &World2D::PausedStep : &World2D::StoppedStep;
}

// Switches between states 0 and 1 only: a stopped world stays stopped whichever value is passed.
void World2D::SetPause(bool pause) {
  if (state == 1 && !pause) SetState(0);
  else if (state == 0 && pause) SetState(1);
}

void World2D::ClearRenderLayer() {
  // This list holds weak pointers; ownedRenderSteps holds the references that keep script-made
  // steps alive.
  renderList.clear();
  ownedRenderSteps.clear();
}

void World2D::AddRenderLayer(Sqrat::Object which) {
  std::weak_ptr<RenderQueue> layer = mapManager.AddRenderLayer(which, &camera);
  // The list gets only a weak reference, so a layer stops being drawn when its entry in the map
  // manager is dropped. When no layer came back, the call does nothing.
  if (!layer.expired()) renderList.push_back(layer);
}

void World2D::AddRenderLayerActor(int32_t priority) {
  // The priority goes to the actor manager; the place in the drawing order is still the order of
  // the calls.
  renderList.push_back(actorManager.GetRenderLayer(priority, &camera));
}

void World2D::AddRenderStateController(Sqrat::Object object) {
  if (object.GetType() != OT_INSTANCE) return;
  // The script instance comes as an untyped pointer, so it is cast to its exact class first and
  // then converted to the base; casting straight to the base would be right only if that lay at
  // offset zero.
  RenderQueue* step = nullptr;
  if (Sqrat::IsInstanceOf<RenderStateController>(object))
    step = static_cast<RenderStateController*>(object.GetInstance());
  else if (Sqrat::IsInstanceOf<RenderTarget>(object))
    step = static_cast<RenderTarget*>(object.GetInstance());
  else if (Sqrat::IsInstanceOf<ScreenController>(object))
    step = static_cast<ScreenController*>(object.GetInstance());
  if (!step) return;
  // The reference keeps the script object, and with it the step, alive while the world uses it.
  std::shared_ptr<RenderQueue> owned(step, [object](RenderQueue*) {});
  // Without this entry the weak pointer in renderList would expire on return. Adding the same
  // object twice makes two entries, and it is then run twice a frame.
  ownedRenderSteps.push_back(owned);
  renderList.push_back(owned);
}

// Creations can nest, as an init function may create further actors. creating_ counts the depth,
// and only the outermost call outside a step goes on to the deferred work at the end.
Sqrat::Object World2D::NewActor(int32_t type, float x, float y, float direction, Sqrat::Object initFunction,
                                Sqrat::Object initArgument) {
  // A world waiting to be released takes no new actors; the script gets an empty object.
  if (releaseRequested_) return Sqrat::Object();
  // The actor's init function may release or replace the world (or this world's contents):
  // that waits until CreateActor, and the step that called it, have returned.
  // An actor whose boxes could not go into the collision world is refused with the reason.
  if (collision.IsCreated()) collision.RequireRoom("CreateActor", 1);
  Actor2D* actor = nullptr;
  {
    // Counted down however the creation ends (memory running out in it is a script error).
    struct Creating {
      int32_t& count;
      explicit Creating(int32_t& c) : count(c) { ++count; }
      ~Creating() { --count; }
    } creating(creating_);
    actor = actorManager.CreateActor(type, x, y, direction, initFunction, initArgument);
  }
  // The actor is handed back only if this world stays current and keeps its contents; otherwise
  // the deferred work is about to destroy it.
  const bool kept = g_world == this && !releaseRequested_ && !createRequested_;
  // Read before the deferred work, after which the actor pointer may be dead.
  Sqrat::Object made = actor && kept ? actor->scriptInstance : Sqrat::Object();
  // A step or an outer creation is still running, and does the deferred work when it ends.
  if (Busy()) return made;
  // The init function released or replaced this world, and RetireWorld parked it because a
  // creation was under way. The pointer is cleared before the delete so that UpdateWorld2D or a
  // later RetireWorld does not delete it again.
  if (g_retired == this) {
    g_retired = nullptr;
    delete this;  // nothing of this world is touched after this
    return made;
  }
  RunDeferred();
  return made;
}

Sqrat::Object World2D::CreateActor(float x, float y, float d, Sqrat::Object f, Sqrat::Object a) {
  return NewActor(0, x, y, d, f, a);
}
Sqrat::Object World2D::CreateActor3D(float x, float y, float d, Sqrat::Object f, Sqrat::Object a) {
  return NewActor(1, x, y, d, f, a);
}
Sqrat::Object World2D::CreateActorTrail(float x, float y, float d, Sqrat::Object f, Sqrat::Object a) {
  return NewActor(2, x, y, d, f, a);
}
Sqrat::Object World2D::CreateActorOnScreen(float x, float y, float d, Sqrat::Object f, Sqrat::Object a) {
  return NewActor(3, x, y, d, f, a);
}

void World2D::ReleaseActor(Sqrat::Object actor) {
  // An integer is a group mask that releases many actors at once; an instance releases that one
  // actor.
  if (actor.GetType() == OT_INTEGER) {
    SQInteger mask = 0;
    HSQUIRRELVM vm = actor.GetVM();
    SQInteger top = sq_gettop(vm);
    actor.Push();
    sq_getinteger(vm, -1, &mask);
    sq_settop(vm, top);
    actorManager.ReleaseActorsByGroup(int32_t(mask));
    return;
  }
  if (actor.GetType() != OT_INSTANCE) return;
  // Only an "Actor2D" instance of this world's actors is taken.
  HSQUIRRELVM vm = actor.GetVM();
  SQInteger top = sq_gettop(vm);
  actor.Push();
  SQUserPointer p = nullptr;
  // The type tag makes the lookup fail for an instance of another class, so p is used as an
  // Actor2D only after this has succeeded and p is not null.
  bool isActor = SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &p, Sqrat::ClassType<Actor2D>::Tag()));
  sq_settop(vm, top);
  auto* target = static_cast<Actor2D*>(p);
  if (isActor && target && target->manager == &actorManager) target->Release();
}

void World2D::ClearActor() { actorManager.ReleaseActorsByGroup(-1); }

void World2D::MoveActor(float dx, float dy) { actorManager.MoveActors(camera, dx, dy); }

void World2D::CreateEventFromMap(Sqrat::Object which, Sqrat::Object function, Sqrat::Object environment) {
  mapManager.CreateEventFromMap(which, function, environment);
}

void World2D::CreateCollisionFromMap(Sqrat::Object which, int32_t group) {
  mapManager.CreateCollisionFromMap(which, group);
}

void World2D::RemoveCollisionFromMap(Sqrat::Object which) { mapManager.RemoveCollisionFromMap(which); }

bool World2D::RayTest(NamespaceGlobal::SqVector3* hitPosition, NamespaceGlobal::SqVector3* from,
                      NamespaceGlobal::SqVector3* to, int32_t mask) {
  return collision.RayTest(hitPosition, from, to, mask);
}

void World2D::SetUpdateFunction(Sqrat::Object f) { updateFunction.Assign(Sqrat::RootTable(Sqrat::DefaultVM), f); }

void World2D::SetHitActorCallbackFunction(Sqrat::Object f) {
  actorManager.hitActorFunction.Assign(Sqrat::RootTable(Sqrat::DefaultVM), f);
}

void World2D::SetHitCollisionCallbackFunction(Sqrat::Object f) {
  actorManager.hitCollisionFunction.Assign(Sqrat::RootTable(Sqrat::DefaultVM), f);
}

void World2D::RunningStep() {
  // Layouts may have gone since the last step; their boxes must not be there when the script
  // function and the actors run.
  mapManager.DropLostLayouts();
  // Runs first, so that what the script changes in the masks, camera or actors already counts in
  // this step.
  updateFunction.ExecuteIfSet();
  if ((camera.updateGroup & updateMask) != 0) camera.Update();
  // Copied each step, because scripts write the world's updateMask directly through its bound
  // variable.
  actorManager.updateMask = updateMask;
  actorManager.Update(camera);
  if ((updateGroup & updateMask) != 0) mapManager.UpdateMapActs();
  // The acts just updated may have deleted layouts, and their render layers must be gone before
  // the next drawing reaches them.
  mapManager.DropLostLayouts();
}

void World2D::Step() {
  QZ::CCriticalSectionLock lock(worldLock);
  stepping = true;
  (this->*stepFunction)();
  // Has to be false before RunDeferred, whose Create would otherwise only note its request again.
  stepping = false;
  // Paused and stopped steps count too. A deferred Create runs after this and sets the count back
  // to 0.
  ++count;
  RunDeferred();
}

// Map releases come first, then the release of the world, then its creation, so that a release and
// a create asked for in the same step leave a fresh world.
void World2D::RunDeferred() {
  std::vector<std::string> releases;
  // Swapped out so that the loop walks a list of its own and the member is empty for new requests.
  releases.swap(mapReleases_);
  for (const std::string& name : releases) mapManager.ReleaseMap(name);
  if (releaseRequested_) {
    releaseRequested_ = false;
    TearDown();
  }
  if (createRequested_) {
    createRequested_ = false;
    Create(Sqrat::Object());
  }
}

// Sets the state the layers start from, since the steps drawn last time may have left other
// settings. Within one drawing, a step's changes carry over to the steps after it.
void World2D::DrawLayout(float, float) {
  CRenderer& renderer = CRenderer::Instance();
  renderer.SetAlphaState(true, false);
  if (renderer.device) {
    renderer.device->SetTextureStageState(0, platform::D3DTSS_ALPHAOP, platform::D3DTOP_MODULATE);
    renderer.device->SetTextureStageState(0, platform::D3DTSS_ALPHAARG1, platform::D3DTA_TEXTURE);
    renderer.device->SetTextureStageState(0, platform::D3DTSS_ALPHAARG2, platform::D3DTA_DIFFUSE);
  }
  renderer.SetZState(false, false);
  renderer.SetStencilState(1, 0);
  renderer.SetCullMode(platform::D3DCULL_NONE);
  renderer.SetBlendMode(1);
  renderer.SetTextureFilter(1);
  // Comes before the first layer is drawn, so that the maps follow the camera as it stands now.
  mapManager.SetActOffsets(camera);
  // An entry whose layer has gone locks to null and is skipped; it stays in the list until
  // ClearRenderLayer.
  for (auto it = renderList.begin(); it != renderList.end(); ++it)
    if (std::shared_ptr<RenderQueue> step = it->lock()) step->Render();
  renderer.SetRenderTarget(Handle{});
}

bool World2D::Render(bool clearTarget) {
  // Keeps a step on another thread from changing the world while it is drawn. It is taken before
  // the device lock, and other code that holds both must keep that order to avoid a deadlock.
  QZ::CCriticalSectionLock lock(worldLock);
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  CRenderer& renderer = CRenderer::Instance();
  // Without a device (a run with graphics off) there is nothing to draw.
  if (!renderer.IsInitialized() || !graphics.device) return true;
  // Left by EndScene at the end of a drawn frame, and by hand when BeginScene fails, since
  // EndScene is not reached then.
  graphics.deviceLock.Enter();
  if (platform::FAILED(graphics.device->BeginScene())) {
    graphics.deviceLock.Leave();
    return false;
  }
  // Depth is cleared for each drawn frame, colour only on request, so that a picture already in
  // the target can stay behind the world.
  graphics.device->Clear(0, nullptr, (clearTarget ? uint32_t(platform::D3DCLEAR_TARGET) : 0u) | platform::D3DCLEAR_ZBUFFER,
                         renderer.clearColour, 1.0f, 0);
  DrawLayout(0, 0);
  renderer.EndScene();  // unbinds the base effect's texture and leaves the device lock
  return true;
}

void CreateWorld2D(Sqrat::Object property) {
  QZ::CCriticalSectionLock lock(WorldLock());
  World2D* old = g_world;
  g_world = nullptr;
  RetireWorld(old);
  auto* world = new World2D;
  world->Create(property);
  world->scriptInstance = Sqrat::Object(world, Sqrat::DefaultVM);
  g_world = world;
  // Set last, so that scripts find the new world only once it is fully created. An old instance a
  // script kept is detached when the old world is deleted.
  Sqrat::RootTable(Sqrat::DefaultVM).SetValue("world2d", world->scriptInstance);
}

void ReleaseWorld2D() {
  if (!g_world) return;
  QZ::CCriticalSectionLock lock(WorldLock());
  if (Sqrat::DefaultVM) Sqrat::RootTable(Sqrat::DefaultVM).SetValue("world2d", Sqrat::Object());
  World2D* world = g_world;
  g_world = nullptr;
  RetireWorld(world);
}

void UpdateWorld2D() {
  // A script may change g_world during the step; the local pointer lets the step finish on the
  // world it began with. A world created meanwhile gets its first step at the next call.
  if (World2D* world = g_world) world->Step();
  // Step has returned, so no code of the parked world is running. With none parked, deleting null
  // does nothing.
  delete g_retired;
  g_retired = nullptr;
}

// No world is not a failure: false is returned only when the scene could not be begun.
bool RenderWorld2D(bool clearTarget) { return g_world ? g_world->Render(clearTarget) : true; }

void BindWorld2D() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  Sqrat::Class<World2D, Sqrat::NoConstructor<World2D>> world(vm);
  // CreateRenderLayer and CreateRenderLayerActor are second names for the two Add functions.
  // CreateActorTrail is bound as a native closure so that it can raise a script error before it
  // makes the actor. The state is reached through SetState and GetState, not as a variable,
  // because stepFunction has to change with it.
  world.Func("Create", &World2D::Create)
      .Func("Release", &World2D::Release)
      .Func("CreateMap", &World2D::CreateMap)
      .Func("ReleaseMap", &World2D::ReleaseMap)
      .Func("CreateAnimationData", &World2D::CreateAnimationData)
      .Func("CreateAnimationDataWithPalette", &World2D::CreateAnimationDataWithPalette)
      .Func("CreateMotionData", &World2D::CreateMotionData)
      .Func("SetPause", &World2D::SetPause)
      .Func("SetState", &World2D::SetState)
      .Func("GetState", &World2D::GetState)
      .Func("ClearRenderLayer", &World2D::ClearRenderLayer)
      .Func("AddRenderLayer", &World2D::AddRenderLayer)
      .Func("AddRenderLayerActor", &World2D::AddRenderLayerActor)
      .Func("AddRenderStateController", &World2D::AddRenderStateController)
      .Func("CreateRenderLayer", &World2D::AddRenderLayer)
      .Func("CreateRenderLayerActor", &World2D::AddRenderLayerActor)
      .Func("CreateActor", &World2D::CreateActor)
      .Func("CreateActor3D", &World2D::CreateActor3D)
      .SquirrelFunc("CreateActorTrail", &CreateActorTrailNative)
      .Func("CreateActorOnScreen", &World2D::CreateActorOnScreen)
      .Func("ReleaseActor", &World2D::ReleaseActor)
      .Func("ClearActor", &World2D::ClearActor)
      .Func("MoveActor", &World2D::MoveActor)
      .Func("CreateEventFromMap", &World2D::CreateEventFromMap)
      .Func("CreateCollisionFromMap", &World2D::CreateCollisionFromMap)
      .Func("RemoveCollisionFromMap", &World2D::RemoveCollisionFromMap)
      .Func("RayTest", &World2D::RayTest)
      .Func("SetUpdateFunction", &World2D::SetUpdateFunction)
      .Func("SetHitActorCallbackFunction", &World2D::SetHitActorCallbackFunction)
      .Func("SetHitCollisionCallbackFunction", &World2D::SetHitCollisionCallbackFunction)
      .Var("count", &World2D::count)
      .Var("updateGroup", &World2D::updateGroup)
      .Var("updateMask", &World2D::updateMask)
      .Var("renderMask", &World2D::renderMask);
  world.ErrorOnEmptyInstances("World2D");  // a world released or replaced since
  Sqrat::RootTable root(vm);
  root.Bind("World2D", world);

  Sqrat::Class<WorldProperty2D> property(vm);
  property.Var("scriptName", &WorldProperty2D::scriptName)
      .Var("cameraName", &WorldProperty2D::cameraName)
      .Var("itemName", &WorldProperty2D::itemName)
      .Var("objectName", &WorldProperty2D::objectName)
      .Var("terrainName", &WorldProperty2D::terrainName)
      .Var("terrainRootName", &WorldProperty2D::terrainRootName)
      .Var("skyName", &WorldProperty2D::skyName)
      .Var("timeTableName", &WorldProperty2D::timeTableName)
      .Var("mapPointName", &WorldProperty2D::mapPointName)
      .Var("massMin", &WorldProperty2D::massMin)
      .Var("useDynamicMaterial", &WorldProperty2D::useDynamicMaterial);
  Sqrat::BindCloned(property);
  root.Bind("WorldProperty2D", property);

  // The render-list steps; scripts copy them with clone.
  BindRenderQueueClasses(vm);
  // These three objects only add cloning to their classes; no members or table slots are bound
  // through them here.
  Sqrat::Class<RenderTarget> target(vm);
  Sqrat::Class<RenderStateController> stateController(vm);
  Sqrat::Class<ScreenController> screen(vm);
  Sqrat::BindCloned(target);
  Sqrat::BindCloned(stateController);
  Sqrat::BindCloned(screen);
}
