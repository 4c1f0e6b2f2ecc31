#pragma once
// What the sound threads ask of the 3D world: the camera's eye as the world last published it,
// and a named character's foot position from the character manager's name map (under the
// map's own lock). Neither takes the World's lock, so removing the link never waits on a
// frame in progress.
#include <mutex>
#include <string>

#include "platform/gfx/d3dx9math.h"
#include "sound/sound_world.h"

class CharacterManager;

class WorldSoundLink : public ISoundWorldLink {
 public:
  explicit WorldSoundLink(CharacterManager* characters) : characters_(characters) {}

  // The game thread's eye of the frame.
  void PublishCamera(const platform::D3DXVECTOR3& eye);

  bool GetCameraPosition(SoundPosition& out) override;
  bool FindCharacterPosition(const std::string& name, SoundPosition& out) override;

 private:
  CharacterManager* characters_;
  std::mutex mutex_;
  platform::D3DXVECTOR3 eye_{0, 0, 0};
  bool hasEye_ = false;
};
