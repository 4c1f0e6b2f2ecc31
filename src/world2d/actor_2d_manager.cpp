/*
 * Keeps actors in objects_ and, ordered by priority, in prioritySet, and flattens the latter into
 * priorityArray, whose first count entries the frame's loops walk. Creation and release by group
 * mark that snapshot dirty; RebuildPriorityArray then frees the released actors, refills the array
 * and gives each render layer its index range. Update rebuilds before and after stepping the
 * actors, so that drawing uses ranges that match the array.
 */
#include "world2d/actor_2d_manager.h"

#include "world2d/animation_controller.h"
#include "world2d/camera_2d.h"
#include "world2d/collision_world_2d.h"
#include "core/ordered_pool.h"

namespace {
constexpr size_t kPreCreatedActors = 512;
constexpr float kScrollMargin = 64;
}  // namespace

Actor2DManager::~Actor2DManager() { Clear(); }

btCollisionWorld* Actor2DManager::PhysicsWorld() const {
  return collisionWorld ? collisionWorld->collisionWorld : nullptr;
}

Actor2D* Actor2DManager::Create() {
  Actor2D* actor = TObjectManagerBase<Actor2D>::Create();
  // Relies on the base putting the new actor at the end of objects_. The iterator kept here lets
  // FreeActor erase the entry without a search.
  actor->managerPosition = std::prev(objects_.end());
  return actor;
}

void Actor2DManager::FreeActor(Actor2D* actor) {
  objects_.erase(actor->managerPosition);
  table_->Release(actor->handle);
}

void Actor2DManager::PreCreate() {
  while (objects_.size() < kPreCreatedActors) Create();
  // Drops the list's reference on everything in objects_, not just on the actors made above, so
  // this belongs before any actor is in use.
  for (Actor2D* actor : objects_)
    if (--actor->referenceCount == 0) table_->Release(actor->handle);
  objects_.clear();
}

Actor2D* Actor2DManager::CreateActor(int32_t type, float x, float y, float direction, Sqrat::Object initFunction,
                                     Sqrat::Object initArgument) {
  // A world that was released has no collision world until it is created again.
  if (!PhysicsWorld()) return nullptr;
  Actor2D* actor = Create();
  actor->id = actor->handle.index;
  actor->manager = this;
  // Mesh actors play the motions of the first loaded motion data set.
  std::shared_ptr<const MotionDataEntry> motions;
  if (!motionDataSets.empty()) motions = motionDataSets.begin()->second;
  CreateAnimationController(actor, type, &animationData, initArgument, std::move(motions));
  actor->Init(x, y, direction, initFunction, initArgument);
  // The layer ranges go by this copy, not by priority, which scripts can write directly. It is
  // taken after Init so that a priority set there counts.
  actor->priorityKey = actor->priority;
  actor->priorityPosition = prioritySet.insert(actor);
  actor->inPrioritySet = true;
  dirty = true;
  return actor;
}

void Actor2DManager::RebuildPriorityArray() {
  if (!dirty) return;
  CPoolBatch batch;  // the released actors' controllers and boxes go back to their pools at once
  count = prioritySet.size();
  for (auto& [key, layer] : renderLayers) layer->begin = layer->end = 0;
  if (count == 0) {
    dirty = false;
    return;
  }
  // Grows to twice the need, so 300 actors give 600 slots, and is not shrunk here. Entries from
  // count on are stale, which is why readers stop at count.
  if (priorityArray.size() < count) priorityArray.resize(count * 2);
  auto layer = renderLayers.begin();
  size_t written = 0;
  for (auto it = prioritySet.begin(); it != prioritySet.end();) {
    Actor2D* actor = *it;
    if (actor->released) {
      it = prioritySet.erase(it);
      --count;
      FreeActor(actor);
      continue;
    }
    priorityArray[written++] = actor;
    // Layers below this priority are closed; the next one starts where the closed one ended.
    while (layer != renderLayers.end() && layer->first < actor->priorityKey) {
      size_t end = layer->second->end;
      if (++layer != renderLayers.end()) layer->second->begin = layer->second->end = end;
    }
    // Needs the set in ascending key order. With layers 0 and 10 and actors of priorities 0, 0, 5
    // and 10, layer 0 gets [0, 2). The actor of 5 has no layer and pushes the start of layer 10
    // from 2 to 3, which ends as [3, 4).
    if (layer != renderLayers.end()) {
      if (layer->first == actor->priorityKey) ++layer->second->end;
      else ++layer->second->begin, ++layer->second->end;
    }
    ++it;
  }
  // Layers after the last actor start past every actor.
  if (layer != renderLayers.end()) {
    size_t end = layer->second->end;
    for (++layer; layer != renderLayers.end(); ++layer) layer->second->begin = layer->second->end = end;
  }
  dirty = false;
}

void Actor2DManager::Update(Camera2D& camera) {
  RebuildPriorityArray();
  // Actors created during the walk join next frame: the count is taken now.
  const size_t n = count;
  for (size_t i = 0; i < n && i < count; ++i) {
    Actor2D* actor = priorityArray[i];
    if (actor->isActive) {
      if ((actor->updateGroup & updateMask) != 0) actor->Step(camera);
    } else if (!actor->released && actor->onScreenCallback) {
      actor->onScreenCallback(camera);
    }
  }
  RebuildPriorityArray();
}

void Actor2DManager::ReleaseActorsByGroup(int32_t mask) {
  if (count == 0) return;
  for (size_t i = 0; i < count; ++i)
    if ((mask & priorityArray[i]->updateGroup) != 0) priorityArray[i]->Release();
  dirty = true;
}

void Actor2DManager::MoveActors(Camera2D& camera, float dx, float dy) {
  if (count == 0) return;
  for (size_t i = 0; i < count; ++i) {
    Actor2D* a = priorityArray[i];
    if (!a->isActive || a->updateGroup == 0) continue;
    // Actors more than 64 beyond a camera edge stay put: with camera.right at 640, a left of 704
    // still moves and 705 does not. The stored bounds shift with the position, so they keep
    // agreeing without a call to UpdateCollision.
    if (a->left > camera.right + kScrollMargin || camera.left - kScrollMargin > a->right ||
        a->top > camera.bottom + kScrollMargin || camera.top - kScrollMargin > a->bottom)
      continue;
    a->x += dx, a->left += dx, a->right += dx;
    a->y += dy, a->top += dy, a->bottom += dy;
  }
  camera.x += dx, camera.left += dx, camera.right += dx;
  camera.y += dy, camera.top += dy, camera.bottom += dy;
}

void Actor2DManager::DrawPriority(Camera2D& camera, int32_t priority) {
  // Clear sets count to 0 but leaves the layers' old ranges, so this test keeps a draw before the
  // next rebuild from indexing the emptied array.
  if (count == 0) return;
  auto found = renderLayers.find(priority);
  if (found == renderLayers.end()) return;
  const Actor2DManagerRenderLayer& layer = *found->second;
  for (size_t i = layer.begin; i < layer.end && i < count; ++i) {
    Actor2D* actor = priorityArray[i];
    if (actor->isActive && actor->UpdateWorldMatrix() && actor->controller) actor->controller->Draw(camera.viewMatrix);
  }
}

std::weak_ptr<Actor2DManager::Actor2DManagerRenderLayer> Actor2DManager::GetRenderLayer(int32_t priority,
                                                                                        Camera2D* camera) {
  auto& layer = renderLayers[priority];
  if (!layer) layer = std::make_shared<Actor2DManagerRenderLayer>(this, priority, camera);
  return layer;
}

void Actor2DManager::Actor2DManagerRenderLayer::Render() {
  if (camera) manager->DrawPriority(*camera, priority);
}

bool Actor2DManager::LoadMotionData(const std::string& name) {
  auto data = std::make_unique<MotionData>();
  if (!data->LoadFile(name.c_str())) return false;
  auto entry = std::make_shared<MotionDataEntry>();
  // These are plain pointers into the data that the entry takes over below, so the entry must keep
  // both together. Of two motions with one id, the later wins.
  for (auto& motion : data->motions)
    if (motion) entry->motions[motion->id] = motion.get();
  entry->data = std::move(data);
  motionDataSets[name] = std::move(entry);
  return true;
}

void Actor2DManager::Clear() {
  CPoolBatch batch;  // the actors' controllers and collision objects go back to their pools at once
  animationData.Clear();
  // Both lists drop their references first; only then do the actors whose count reached zero
  // go, so that no count is read from an actor already destroyed.
  std::vector<Actor2D*> unreferenced;
  auto drop = [&](Actor2D* actor) {
    // An actor in both lists is visited twice. A count of 2 reaches 0 on the second visit; a count
    // of 1 does so on the first, and the test for more than 0 keeps it from being listed again.
    if (actor->referenceCount > 0 && --actor->referenceCount == 0) unreferenced.push_back(actor);
  };
  for (Actor2D* actor : prioritySet) drop(actor);
  for (Actor2D* actor : objects_) drop(actor);
  prioritySet.clear();
  objects_.clear();
  for (Actor2D* actor : unreferenced) table_->Release(actor->handle);
  priorityArray.clear();
  count = 0;
  dirty = false;
  motionDataSets.clear();
}
