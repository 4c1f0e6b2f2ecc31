/*
 * Hands positions from the 3D world to sound code; on false, both getters leave out untouched.
 */
#include "world3d/world_sound_link.h"

#include "world3d/character_manager.h"

void WorldSoundLink::PublishCamera(const platform::D3DXVECTOR3& eye) {
  std::lock_guard<std::mutex> lock(mutex_);
  eye_ = eye;
  hasEye_ = true;
}

bool WorldSoundLink::GetCameraPosition(SoundPosition& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // False until the first publish; afterwards the last eye stays readable.
  if (!hasEye_) return false;
  out = {eye_.x, eye_.y, eye_.z};
  return true;
}

bool WorldSoundLink::FindCharacterPosition(const std::string& name, SoundPosition& out) {
  platform::D3DXVECTOR3 position;
  // Runs without mutex_, which guards only the eye; a null manager finds nobody.
  if (!characters_ || !characters_->FindPosition(name, position)) return false;
  out = {position.x, position.y, position.z};
  return true;
}
