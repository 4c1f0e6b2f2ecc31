// What a character asks of the rest of the world and how it links to others: directions,
// paths, searches by sight and sound, the attack-volume query, holding characters and getting
// on vehicles.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "binding/sqrat_class.h"
#include "world3d/character.h"
#include "world3d/character_manager.h"
#include "world3d/kinematic_character_controller.h"
#include "world3d/vehicle.h"
#include "world3d/world.h"

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

namespace {

// Degrees times this give radians, so 90 becomes about 1.5708.
constexpr float kRadians = 0.017453292f;

// The character of an instance the engine stored itself (refTo is only ever a character's).
Character* CharacterOfInstance(const Sqrat::Object& instance) {
  return instance.GetType() == OT_INSTANCE ? static_cast<Character*>(instance.GetInstance()) : nullptr;
}

// The instances of the found characters, nearest first.
Sqrat::Object SortedInstances(std::vector<std::pair<float, Character*>>& found) {
  // Only distances are compared, so characters at equal distance keep the order of the world's
  // list.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Sqrat::Array array(Sqrat::DefaultVM, 0);
  for (const auto& [distance, character] : found) array.Append(character->instance);
  return array;
}

// Null when there is no world; both searches then return an empty array.
std::list<Character*>* WorldCharacters() {
  World* world = GetWorld();
  return world ? &world->characters.UpdateList() : nullptr;
}


// The placement sweep of a released character: the wall sweep that also passes over the
// holder's own bodies (its ghost and body volumes), which it starts inside.
struct ReleaseSweep : BTClosestNotMeConvexResultCallbackWall {
  ReleaseSweep(btCollisionObject* held, void* holder) : BTClosestNotMeConvexResultCallbackWall(held), holder(holder) {}
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    // Returning 1 leaves the closest fraction as it was, so the sweep goes on past this body.
    // Without the test on holder, a null holder would match a body whose tag owner is null.
    if (holder && TagOwner(result.m_hitCollisionObject) == holder) return 1;
    return BTClosestNotMeConvexResultCallbackWall::addSingleResult(result, normalInWorldSpace);
  }
  void* holder;
};

}  // namespace

// The shortest signed turn in degrees, within -180 to 180. Adding ten full turns keeps usual sums
// positive, since fmod takes the sign of its first argument. From 350 to 10 gives 3260, remainder
// 20, result 20; from 10 to 350 gives 3940, remainder 340, result -20.
float Character::GetRelativeDirection(float from, float to) const {
  const float d = to - from + 3600;
  if (d >= 0) {
    const float r = std::fmod(d, 360.0f);
    return r > 180 ? r - 360 : r;
  }
  // Sums still negative are reduced by magnitude and the sign put back: from 4000 to 0 gives -400,
  // remainder 40, result -40.
  const float r = std::fmod(-d, 360.0f);
  return r > 180 ? 360 - r : -r;
}

// The offset is transformed as a normal, so any translation in the tilt matrix has no effect, and
// the result keeps the direction but not the distance.
void Character::GetTargetLocalDirection(const D3DXVECTOR3& target, D3DXVECTOR3* out) const {
  D3DXMATRIX inverseTilt;
  D3DXMatrixInverse(&inverseTilt, nullptr, &tiltMatrix);
  const D3DXVECTOR3 d = target - vPos;
  D3DXVec3TransformNormal(out, &d, &inverseTilt);
  D3DXVec3Normalize(out, out);
}

// The path starts at the stored navHit. Once the path list exists this call does not locate the
// start again; only the goal is looked up, along world z.
bool Character::FindPass(float x, float y, float z, int32_t maxDistance) {
  if (!navigation) return false;
  // Called before ActivatePass: the path list is made here.
  if (!pathList) ActivatePass();
  NavHit goal;
  if (!navigation->Locate(goal, D3DXVECTOR3(x, y, z), D3DXVECTOR3(0, 0, 1))) return false;
  return navigation->FindPath(goal, *pathList, *navHit, maxDistance);
}

// Angles are in degrees, and a mask of 0 finds nobody. A candidate must pass the range, the view
// cone and then the ray test, which comes last so that it runs only for those still left.
Sqrat::Object Character::SearchBySight(float range, float halfAngle, float yaw, float pitch, int32_t mask) {
  std::vector<std::pair<float, Character*>> found;
  const float y = yaw * kRadians, p = pitch * kRadians;
  const D3DXVECTOR3 look(std::cos(y) * std::cos(p), std::sin(y) * std::cos(p), std::sin(p));
  // Comparing cosines avoids an acos per target: a half angle of 60 gives 0.5, and a smaller dot
  // product lies outside the cone.
  const float c = std::cos(halfAngle * kRadians);
  const D3DXVECTOR3 eye = TranslationOf(headMatrix);
  btDiscreteDynamicsWorld* world = DynamicsWorld();
  if (std::list<Character*>* characters = WorldCharacters())
    for (Character* other : *characters) {
      if (other == this || !other->isActive || (other->group & mask) == 0) continue;
      const D3DXVECTOR3 target =
          TranslationOf(other->attachmentMatrices.empty() ? other->headMatrix : other->attachmentMatrices[0]);
      D3DXVECTOR3 toTarget = target - eye;
      const float distance = D3DXVec3Length(&toTarget);
      // The target's own ratio scales the range: with range 1000 and sightRatio 0.5 it is seen up
      // to 500.
      if (distance > other->sightRatio * range) continue;
      // A target exactly at the eye has no direction; it skips the division by zero and counts as
      // inside the cone.
      if (distance > 0) {
        toTarget /= distance;
        if (D3DXVec3Dot(&toTarget, &look) < c) continue;
      }
      if (world) {
        const btVector3 from(eye.x, eye.y, eye.z), to(target.x, target.y, target.z);
        btCollisionWorld::ClosestRayResultCallback ray(from, to);
        ray.m_collisionFilterGroup = -1;
        // Only bodies with group bit 1 can block the view, and one hit anywhere between eye and
        // target hides it.
        ray.m_collisionFilterMask = 1;
        world->rayTest(from, to, ray);
        if (ray.hasHit()) continue;
      }
      found.emplace_back(distance, other);
    }
  return SortedInstances(found);
}

// Measured between the vPos points, with no cone and no blocking by walls. Volume acts as a
// percentage: volume 50, range 1000 and volumeRatio 1 carry to 500.
Sqrat::Object Character::SearchBySound(float range, int32_t mask) {
  std::vector<std::pair<float, Character*>> found;
  if (std::list<Character*>* characters = WorldCharacters())
    for (Character* other : *characters) {
      if (other == this || !other->isActive || (other->group & mask) == 0 || other->volume <= 0) continue;
      const D3DXVECTOR3 d = other->vPos - vPos;
      const float distance = D3DXVec3Length(&d);
      if (distance <= float(other->volume) * range * other->volumeRatio * 0.01f) found.emplace_back(distance, other);
    }
  return SortedInstances(found);
}

Sqrat::Object Character::SearchVehicle(float) { return Sqrat::Array(Sqrat::DefaultVM, 0); }

bool Character::GetOnVehicle(Vehicle* vehicle) {
  if (!vehicle) return false;
  World* world = GetWorld();
  std::shared_ptr<Character*> target = world ? world->cameraTarget.lock() : nullptr;
  if (target && *target == this) {
    // The camera moves to the vehicle's camera point and drives with it.
    world->camera.targetPosition = vehicle->cameraPoint;
    world->camera.SetMode(1);
  }
  // Out of the world and inactive, the character is also passed over by both searches.
  SetInWorld(false);
  isActive = false;
  return true;
}

void Character::HoldCharacter(Character* other, const std::string& nodeName) {
  // A held character cannot hold another, so holds never form a chain.
  if (!other || other == this || IsHeld()) return;
  CTakeControllerNode* node = bodyTakes.FindNodeByName(nodeName.c_str());
  if (!node) return;
  // The old links go first, through the holder if there is one, otherwise by making the other drop
  // whatever it holds. A release puts the held character back in the world, so SetInWorld(false)
  // has to come after this.
  if (std::shared_ptr<Character*> holder = other->heldBy.lock())
    (*holder)->ReleaseCharacter();
  else
    other->ReleaseCharacter();
  other->holdNode = node;
  refTo = other->instance;
  other->refFrom = instance;
  if (!instance.IsNull()) instance.RawSetValue("refTo", refTo);
  if (!other->instance.IsNull()) other->instance.RawSetValue("refFrom", other->refFrom);
  heldBy.reset();
  other->heldBy = self;
  other->SetInWorld(false);
}

void Character::ReleaseCharacter() {
  if (refTo.IsNull()) return;
  // Read before refTo is cleared, as the held character is reached through it.
  Character* held = CharacterOfInstance(refTo);
  refTo = Sqrat::Object();
  if (!instance.IsNull()) instance.RawSetValue("refTo", refTo);
  if (!held) return;
  held->refFrom = Sqrat::Object();
  if (!held->instance.IsNull()) held->instance.RawSetValue("refFrom", held->refFrom);
  held->heldBy.reset();
  held->holdNode = nullptr;
  held->SetInWorld(true);
  btDiscreteDynamicsWorld* world = DynamicsWorld();
  if (!ghost || !held->ghost || !shape || !world) return;  // nothing to sweep: it stays where it is
  const btVector3 from = ghost->getWorldTransform().getOrigin();
  const btVector3 to = held->ghost->getWorldTransform().getOrigin();
  // The held character is swept from the holder's centre to where it now is, with the holder's
  // shape and filters, so that it is not set down beyond a wall.
  ReleaseSweep wall(held->ghost.get(), TagOwner(ghost.get()));
  wall.m_collisionFilterGroup = bodyGroup;
  wall.m_collisionFilterMask = groupArgument;
  btTransform start, end;
  start.setIdentity();
  end.setIdentity();
  start.setOrigin(from);
  end.setOrigin(to);
  // Without a sweep, or without a hit, the fraction stays 1 and the place is the end point; a hit
  // at 0.4 of a 100 unit path places it at 40.
  if ((to - from).length2() > SIMD_EPSILON) world->convexSweepTest(shape.get(), start, end, wall);
  btVector3 place;
  place.setInterpolate3(from, to, wall.m_closestHitFraction);
  btTransform t;
  t.setIdentity();
  t.setOrigin(place);
  held->ghost->setWorldTransform(t);
  // The ghost's origin is the body's centre while vPos is the foot: with up along z, a centre at
  // 100 and a centre height of 80, the foot is at 20.
  const btVector3 foot = place - btVector3(held->xUp, held->yUp, held->zUp) * held->CentreHeight();
  held->vPos = D3DXVECTOR3(foot.x(), foot.y(), foot.z());
}
