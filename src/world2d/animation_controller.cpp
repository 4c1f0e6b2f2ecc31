/*
 * Plays 2D motions key by key and builds, places and draws what each key holds. SetMotion finds
 * the head of a chain of takes, SetTake walks the chain, and SetKeyFrame or Update picks the key;
 * both of these then rebuild the hit boxes through TakeKeyBoxes. Boxes hang on two transforms
 * inside the controller, so SetCollisionTransform has to be followed by UpdateCollisionTransforms
 * before they move. CreateAnimationController makes a controller from the pool of its class, and
 * Release is the way back.
 */
#include "world2d/animation_controller.h"

#include "core/ordered_pool.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "render/renderer.h"
#include "world2d/actor_2d.h"
#include "world2d/actor_hit_object.h"
#include "world2d/animation_controller_3d.h"
#include "core/float_to_int.h"

namespace {

// One pool per controller class, made on first use and destroyed at exit.
template <class T>
COrderedPool& ControllerPool() {
  static COrderedPool pool(sizeof(T), 32);
  return pool;
}

template <class T, class... Args>
T* NewController(Args&&... args) {
  void* chunk = ControllerPool<T>().Malloc();
  return new (chunk) T(std::forward<Args>(args)...);
}

// T is the type known at the call, so each pooled class needs its own Release: an inherited one
// would hand the memory to the pool of the base class.
template <class T>
void DeleteController(T* controller) {
  controller->~T();
  ControllerPool<T>().Free(controller);
}

void ReleaseList(ActorHitList& list) {
  // Goes through all boxes made for the list, the idle ones past used as well, or those would not
  // return to their pool.
  for (ActorHitObject* object : list.objects) object->Release();
  list.objects.clear();
  list.used = 0;
}

void UpdateList(ActorHitList& list) {
  for (size_t j = 0; j < list.used; ++j) list.objects[j]->UpdateTransform();
}

uint32_t ScaledChannel(uint32_t colour, int shift, float factor) {
  float value = float((colour >> shift) & 0xFF) * factor;
  return uint32_t(TruncateToRange(value, 0, 255));
}

}  // namespace

// ---- Base ----

AnimationControllerBase::~AnimationControllerBase() { ReleaseCollisionShapes(); }

void AnimationControllerBase::SetColor(float a, float r, float g, float b) {
  alpha = a, red = r, green = g, blue = b;
}

void AnimationControllerBase::ReleaseCollisionShapes() {
  ReleaseList(bodyBoxes);
  ReleaseList(contactBoxes);
  ReleaseList(worldBoxes);
}

void AnimationControllerBase::UpdateCollisionTransforms() {
  UpdateList(bodyBoxes);
  UpdateList(contactBoxes);
  UpdateList(worldBoxes);
}

void AnimationControllerBase::AddCollisionObjects(btCollisionWorld* world, int32_t group, int32_t mask) {
  if (!world) return;
  for (size_t j = 0; j < worldBoxes.used; ++j)
    world->addCollisionObject(worldBoxes.objects[j]->object, Filter16(group), Filter16(mask));
}

// The count comes from the caller and may be larger than used, since a new key can have lowered
// used while older boxes are still in the world; boxes without a broadphase handle are not in it
// and are passed over.
void AnimationControllerBase::RemoveCollisionObjects(btCollisionWorld* world, size_t count) {
  if (!world) return;
  count = std::min(count, worldBoxes.objects.size());
  for (size_t j = 0; j < count; ++j) {
    btCollisionObject* object = worldBoxes.objects[j]->object;
    if (object->getBroadphaseHandle()) world->removeCollisionObject(object);
  }
}

// ---- 2D ----

AnimationController2D::AnimationController2D(Actor2D* owner, AnimationData2D* data)
    : AnimationControllerBase(owner), animationData(data) {
  platform::D3DXMatrixIdentity(&worldMatrix);
}

// An id without a motion changes nothing, so the current take plays on.
void AnimationController2D::SetMotion(int32_t id, int32_t takeIndex) {
  AnimationTake2D* first = animationData ? animationData->FindMotion(id) : nullptr;
  if (!first) return;
  motion = id;
  currentTake = first;
  SetTake(takeIndex);
}

void AnimationController2D::SetTake(int32_t takeIndex) {
  if (!currentTake) return;
  while (currentTake->prev) currentTake = currentTake->prev;
  // A take past the end of the chain stops at the last one.
  int32_t steps = 0;
  // With three takes, takeIndex 7 ends on take 2 and a negative one stays on take 0; take stores
  // the place reached, not the one asked for.
  while (steps < takeIndex && currentTake->next) {
    currentTake = currentTake->next;
    ++steps;
  }
  take = steps;
  SetKeyFrame(0);
  // The next Update only clears this flag, so the first key is shown for its full duration;
  // EndTake also reads it to see whether a callback started a take.
  takeStarted = true;
}

void AnimationController2D::SetKeyFrame(int32_t k) {
  if (!currentTake) return;
  // A key outside the take is not taken.
  if (k < 0 || size_t(k) >= currentTake->keys.size()) {
    if (currentTake->keys.empty()) currentKey = nullptr, key = 0, elapsed = 0;
    return;
  }
  currentKey = &currentTake->keys[size_t(k)];
  key = k;
  elapsed = 0;
  TakeKeyBoxes();
}

void AnimationController2D::Update() {
  if (!currentKey || !currentTake) return;
  if (takeStarted) {
    takeStarted = false;
    return;
  }
  // Time runs in hundredths of a duration unit: at speed 100 a key of duration 5 lasts five
  // updates, at speed 50 ten.
  elapsed += speed;
  if (elapsed < int32_t(currentKey->duration) * 100) return;
  // A high speed can pass several keys in one update: with durations 2, 3 and 4 and elapsed at
  // 600, key 0 takes 200 and key 1 takes 300, leaving 100 on key 2. Boxes are built only for the
  // key it stops on.
  for (;;) {
    if (size_t(key) + 1 >= currentTake->keys.size()) {
      EndTake();
      return;
    }
    elapsed -= int32_t(currentKey->duration) * 100;
    ++key;
    currentKey = &currentTake->keys[size_t(key)];
    if (elapsed < int32_t(currentKey->duration) * 100) break;
  }
  TakeKeyBoxes();
}

void AnimationController2D::TakeKeyBoxes() {
  CreateCollisionShapes();
  // The actor's collision update, told of the new boxes, has placed them from the actor's
  // position already.
  if (!onShapesChanged) UpdateCollisionTransforms();
}

void AnimationController2D::EndTake() {
  if (currentTake->loop) {
    SetKeyFrame(0);
    return;
  }
  if (onEndTake) {
    onEndTake();
    // The callback set a take itself, so moving on here would override its choice. The flag is
    // cleared because this update already counts as the one a new take sits out.
    if (takeStarted) {
      takeStarted = false;
      return;
    }
  }
  if (currentTake->next) {
    ++take;
    currentTake = currentTake->next;
    SetKeyFrame(0);
    return;
  }
  if (onEndMotion) onEndMotion();
}

void AnimationController2D::BuildList(ActorHitList& list, const std::vector<HitBox2D>& boxes,
                                      const btTransform* parent) {
  list.used = boxes.size();
  // The parent counts only for boxes made here, as older ones keep the pointer they were created
  // with; a list must therefore be built with the same transform every time. A key with one box
  // after one with three leaves two idle.
  while (list.objects.size() < list.used)
    list.objects.push_back(ActorHitObject::Create(parent, int32_t(list.objects.size()), actor));
  for (size_t j = 0; j < list.used; ++j) list.objects[j]->SetFromBox(boxes[j], collisionScale);
}

void AnimationController2D::CreateCollisionShapes() {
  if (!currentKey) return;
  // The body box is built once; later keys do not replace it.
  if (bodyBoxes.used == 0 && !currentKey->bodyBox.empty()) BuildList(bodyBoxes, currentKey->bodyBox, &collisionBase);
  BuildList(contactBoxes, currentKey->contactBoxes, &collisionFrame);
  BuildList(worldBoxes, currentKey->worldBoxes, &collisionFrame);
  if (onShapesChanged) onShapesChanged();
}

// The body box follows collisionBase and does not turn; the other lists follow collisionFrame,
// where collisionRotation acts before the actor's basis.
void AnimationController2D::SetCollisionTransform(const btVector3& origin, const btMatrix3x3& basis) {
  collisionBase = btTransform(btMatrix3x3::getIdentity(), origin);
  collisionFrame = btTransform(basis * collisionRotation, origin);
}

void AnimationController2D::SetCollisionScaling(float x, float y, float z) {
  collisionScale = btVector3(x, y, z);
  // Boxes are set again from the key's own data, so repeated calls do not multiply the scales.
  if (currentKey) {
    for (size_t j = 0; j < contactBoxes.used && j < currentKey->contactBoxes.size(); ++j)
      contactBoxes.objects[j]->SetFromBox(currentKey->contactBoxes[j], collisionScale);
    for (size_t j = 0; j < worldBoxes.used && j < currentKey->worldBoxes.size(); ++j)
      worldBoxes.objects[j]->SetFromBox(currentKey->worldBoxes[j], collisionScale);
  }
  UpdateCollisionTransforms();
}

void AnimationController2D::SetCollisionRotation(float x, float y, float z) {
  collisionRotation.setEulerZYX(x, y, z);
  // collisionBase has no rotation, so the frame holds collisionRotation alone until the next
  // SetCollisionTransform brings in the actor's basis.
  collisionFrame.setBasis(collisionBase.getBasis() * collisionRotation);
  UpdateList(contactBoxes);
  UpdateList(worldBoxes);
}

int32_t AnimationController2D::GetTakeValue(int32_t i) {
  return currentTake && (i == 0 || i == 1) ? currentTake->takeValues[i] : 0;
}

int32_t AnimationController2D::GetFrameFlag(int32_t i) {
  return currentKey && (i == 0 || i == 1) ? int32_t(currentKey->frameFlags[i]) : 0;
}

int32_t AnimationController2D::GetFrameValue(int32_t i) {
  return currentKey && i >= 0 && i < 24 ? currentKey->frameValues[i] : 0;
}

int32_t AnimationController2D::GetPointX(int32_t i) {
  return currentKey && i >= 0 && i < 3 ? currentKey->pointX[i] : 0;
}

int32_t AnimationController2D::GetPointY(int32_t i) {
  return currentKey && i >= 0 && i < 3 ? currentKey->pointY[i] : 0;
}

void AnimationController2D::DrawKey(const platform::D3DXMATRIX& view) {
  if (!currentKey) return;
  CRenderer& renderer = CRenderer::Instance();
  renderer.SetBlendMode(currentKey->blend);
  renderer.SetTextureFilter(filter);
  const uint32_t c = currentKey->color;
  // The key lives in the animation data, which more than one controller can point to, so this
  // controller's tint is put on it right before drawing.
  currentKey->SetColor(platform::D3DCOLOR_ARGB(ScaledChannel(c, 24, alpha), ScaledChannel(c, 16, red),
                                               ScaledChannel(c, 8, green), ScaledChannel(c, 0, blue)));
  platform::D3DXMATRIX m = worldMatrix * view;
  // floor rounds down for negative values too: 10.7 becomes 10.5 and -0.2 becomes -0.5.
  if (filter == 1) {
    // Point sampling draws crisply only on pixel centres.
    m._41 = std::floor(m._41) + 0.5f;
    m._42 = std::floor(m._42) + 0.5f;
  }
  currentKey->RenderWithMatrix(&m);
}

void AnimationController2D::Draw(const platform::D3DXMATRIX& cameraMatrix) { DrawKey(cameraMatrix); }

void AnimationController2D::Release() { DeleteController(this); }

void AnimationController2DOnScreen::Draw(const platform::D3DXMATRIX&) {
  platform::D3DXMATRIX identity;
  platform::D3DXMatrixIdentity(&identity);
  DrawKey(identity);
}

void AnimationController2DOnScreen::Release() { DeleteController(this); }

// ---- Trail ----

AnimationControllerTrail::AnimationControllerTrail(Actor2D* owner, AnimationData2D* data, int32_t length)
    : AnimationController2D(owner, data), trailLength(length) {
  trail.SetMaxPoints(length);
  trail.SetColor(0xFFFFFFFFu);
}

void AnimationControllerTrail::SetKeyFrame(int32_t k) {
  AnimationController2D::SetKeyFrame(k);
  if (!currentKey) return;
  trail.texture = currentKey->texture;
  trail.SetTexCoords(currentKey->vertices[0].v, currentKey->vertices[0].u, currentKey->vertices[1].u,
                     currentKey->vExtent);
  // Half the picture's width in texels: a uExtent of 0.25 on a texture 128 wide gives 16.
  trail.halfWidth = currentKey->uExtent * currentKey->textureWidth * 0.5f;
}

void AnimationControllerTrail::SetWorldMatrix(const platform::D3DXMATRIX& m) {
  // Each call adds a point, so how often it is called sets how closely the ribbon's points follow
  // each other.
  trail.AddPoint(platform::D3DXVECTOR3(m._41, m._42, m._43));
}

void AnimationControllerTrail::Draw(const platform::D3DXMATRIX& cameraMatrix) {
  if (!currentKey) return;
  CRenderer::Instance().SetBlendMode(currentKey->blend);
  // The points are world positions already: the controller's own matrix stays the identity.
  platform::D3DXMATRIX m = worldMatrix * cameraMatrix;
  trail.RenderWithMatrix(&m);
}

void AnimationControllerTrail::Release() { DeleteController(this); }

int32_t TrailLengthOf(const Sqrat::Object& initArgument) {
  HSQUIRRELVM vm = initArgument.GetVM();
  if (!vm) return 0;
  const SQObjectType type = initArgument.GetType();
  Sqrat::Object value = initArgument;
  // A table with length 8 gives 8, but one with 8.5 gives 0, as a float counts only when passed
  // directly.
  if (type == OT_TABLE || type == OT_INSTANCE) value = initArgument.GetSlot("length");
  SQInteger top = sq_gettop(vm);
  value.Push();
  int32_t length = 0;
  if (value.GetType() == OT_INTEGER) {
    SQInteger i = 0;
    sq_getinteger(vm, -1, &i);
    length = int32_t(i);
  } else if (value.GetType() == OT_FLOAT && type != OT_TABLE && type != OT_INSTANCE) {
    SQFloat f = 0;
    sq_getfloat(vm, -1, &f);
    length = TruncateToInt(f);
  }
  sq_settop(vm, top);
  return length;
}

// Defined here because the pools exist only in this file's unnamed namespace.
void AnimationController3D::Release() { DeleteController(this); }

AnimationControllerBase* CreateAnimationController(Actor2D* actor, int32_t type, AnimationData2D* data,
                                                   const Sqrat::Object& initArgument,
                                                   std::shared_ptr<const MotionDataEntry> motions) {
  AnimationControllerBase* controller = nullptr;
  switch (type) {
    case 1: controller = NewController<AnimationController3D>(actor, std::move(motions)); break;
    case 2: {
      // A negative length is taken as none.
      const int32_t length = std::max(0, TrailLengthOf(initArgument));
      controller = NewController<AnimationControllerTrail>(actor, data, length);
      break;
    }
    case 3: controller = NewController<AnimationController2DOnScreen>(actor, data); break;
    default: controller = NewController<AnimationController2D>(actor, data); break;
  }
  // The function holds a plain pointer, so the actor must still exist whenever the controller
  // builds boxes for a key.
  controller->onShapesChanged = [actor] { actor->UpdateCollision(); };
  actor->controller = controller;
  return controller;
}
