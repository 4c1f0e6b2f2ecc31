/*
 * Carries an actor from Init through its per-frame Step to Release and destruction. Step runs the
 * script's update function, advances the animation, moves the actor through MoveBy, which stops it
 * at camera edges and obstacles, and then tests contacts. Code that changes the position calls
 * UpdateCollision afterwards so that the collision state follows. The world matrix and the point
 * getters apply the same transform, so the two must be changed together.
 */
#include "world2d/actor_2d.h"

#include <cmath>
#include <cstring>

#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_class.h"
#include "world2d/actor_2d_manager.h"
#include "world2d/animation_controller.h"
#include "world2d/camera_2d.h"

void DetachScriptInstance(Sqrat::Object& instance) { Sqrat::Object::DetachInstance(instance); }

Actor2D::~Actor2D() {
  DetachScriptInstance(scriptInstance);
  if (controller) {
    // The boxes leave the physics world before the controller that owns them is released.
    if (manager) controller->RemoveCollisionObjects(manager->PhysicsWorld(), registeredHitCount);
    registeredHitCount = 0;
    controller->Release();
    controller = nullptr;
  }
}

void Actor2D::Init(float px, float py, float facing, Sqrat::Object initFunction, Sqrat::Object initArgument) {
  DetachScriptInstance(scriptInstance);
  scriptInstance = Sqrat::Object(this, Sqrat::DefaultVM);
  // The empty deleter means the token owns nothing: it only marks the actor as alive until Release
  // resets it.
  selfToken = std::shared_ptr<Actor2D>(this, [](Actor2D*) {});
  x = px, y = py, direction = facing;
  isActive = isVisible = true;
  priority = 0;
  updateGroup = -1;
  stepHeight = 0;
  groundNormal[0] = 0, groundNormal[1] = -1, groundNormal[2] = 0, groundNormal[3] = 0;
  hitLeft = hitTop = hitRight = hitBottom = 0;
  left = right = x;
  top = bottom = y;
  Sqrat::Function init;
  init.Assign(scriptInstance, initFunction);
  // Runs last, so that what the script sets here is not overwritten by the defaults above.
  if (!init.IsNull()) init.Execute(initArgument);
}

// Marks the actor and takes its boxes out of collision, but frees no memory; the controller stays
// until the destructor.
void Actor2D::Release() {
  released = true;
  isActive = false;
  if (manager) manager->dirty = true;
  selfToken.reset();
  RemoveCollisionObjects();
}

void Actor2D::Warp(float px, float py, float) {
  x = px, y = py;
  UpdateCollision();
}

void Actor2D::SetPriority(int32_t p) {
  priority = p;
  // Called from its init function the actor is not in the set yet: it goes in under p.
  if (!manager || !inPrioritySet) {
    priorityKey = p;
    return;
  }
  // The entry must be erased before its key changes, since the set orders by priorityKey.
  // Inserting again puts the actor behind others of equal priority.
  manager->prioritySet.erase(priorityPosition);
  priorityKey = p;
  priorityPosition = manager->prioritySet.insert(this);
  manager->dirty = true;
}

void Actor2D::MoveBy(Camera2D& camera, float dx, float dy) {
  if (collisionMask == 0) {
    x += dx, y += dy;
    UpdateCollision();
    return;
  }
  if ((collisionMask & camera.groupLeft) != 0 && left + dx - camera.left < 0) {
    hitLeft |= camera.groupLeft;
    // Shortens the move to end exactly at the edge: with left 10, camera.left 0 and dx -15, dx
    // becomes -10.
    dx = camera.left - left;
  }
  if ((collisionMask & camera.groupRight) != 0 && right + dx - camera.right > 0) {
    hitRight |= camera.groupRight;
    dx = camera.right - right;
  }
  if ((collisionMask & camera.groupTop) != 0 && top + dy - camera.top < 0) {
    hitTop |= camera.groupTop;
    dy = camera.top - top;
  }
  if ((collisionMask & camera.groupBottom) != 0 && bottom + dy - camera.bottom > 0) {
    hitBottom |= camera.groupBottom;
    dy = camera.bottom - bottom;
  }
  // The sweeps take the already clamped dx and dy by reference, so what they leave there is the
  // distance moved.
  if (stepHeight > 0) SweepTestCollisionOnGround(dx, dy);
  else SweepTestCollision(dx, dy);
  x += dx, y += dy;
  UpdateCollision();
}

void Actor2D::Step(Camera2D& camera) {
  // A false result skips animation, movement and contacts for this frame. Without an update
  // function, `running` keeps its last value.
  if (!updateFunction.IsNull()) running = updateFunction.Evaluate();
  if (!running) return;
  if (controller) controller->Update();
  // Cleared before the move because MoveBy only adds bits.
  hitLeft = hitTop = hitRight = hitBottom = 0;
  MoveBy(camera, vx, vy);
  ContactTestActor();
}

// An actor just touching the widened camera area counts as on screen; one outside is not stepped
// and keeps its isActive value.
void Actor2D::TestOnScreen(Camera2D& camera, float margin, Sqrat::Function& function) {
  if (left > camera.right + margin || camera.left - margin > right || top > camera.bottom + margin ||
      camera.top - margin > bottom)
    return;
  isActive = true;
  function.ExecuteIfSet();
  Step(camera);
}

bool Actor2D::UpdateWorldMatrix() {
  if (!isVisible) return false;
  // The turn about the origin point changes only with the origin, scale, angle and facing; an
  // actor that only moves takes the one it had.
  const float key[6] = {ox, oy, sx, sy, rz, direction};
  if (!turnValid_ || std::memcmp(key, turnKey_, sizeof key) != 0) {
    platform::D3DXMATRIX t, s, r;
    platform::D3DXMatrixTranslation(&t, -ox, -oy, 0);
    platform::D3DXMatrixScaling(&s, sx * direction, sy, 1);
    platform::D3DXMatrixRotationZ(&r, rz * direction);
    turn_ = t * s * r;
    std::memcpy(turnKey_, key, sizeof key);
    turnValid_ = true;
  }
  platform::D3DXMATRIX m = turn_;
  // Adding ox and oy undoes the shift to the origin point, so scaling and turning leave that point
  // in place.
  m._41 += x + ox;
  m._42 += y + oy;
  if (controller) controller->SetWorldMatrix(m);
  return true;
}

// Follows UpdateWorldMatrix step by step for a single point. With direction -1, no rotation,
// origin 0 and scale 1, a point at 5 on an actor at x 100 gives 95. Without a controller the point
// is taken as 0, 0.
float Actor2D::GetPointX(int32_t n) {
  float px = controller ? float(controller->GetPointX(n)) : 0, py = controller ? float(controller->GetPointY(n)) : 0;
  float qx = (px - ox) * sx * direction, qy = (py - oy) * sy;
  float angle = rz * direction;
  return qx * std::cos(angle) - qy * std::sin(angle) + x + ox;
}

float Actor2D::GetPointY(int32_t n) {
  float px = controller ? float(controller->GetPointX(n)) : 0, py = controller ? float(controller->GetPointY(n)) : 0;
  float qx = (px - ox) * sx * direction, qy = (py - oy) * sy;
  float angle = rz * direction;
  return qx * std::sin(angle) + qy * std::cos(angle) + y + oy;
}
