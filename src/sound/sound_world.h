#pragma once
// What sound asks of the 3D world: the camera position and the position of a named Character.
// The world installs a link while it exists; without one there is no world to ask.
#include <string>

struct SoundPosition {
  float x = 0, y = 0, z = 0;
};

class ISoundWorldLink {
 public:
  virtual ~ISoundWorldLink() = default;
  // Each is called with the world's own locking done by the link; false when not available.
  virtual bool GetCameraPosition(SoundPosition& out) = 0;
  virtual bool FindCharacterPosition(const std::string& name, SoundPosition& out) = 0;
};

// Installs (or with null removes) the link; waits until no sound thread is using the old one.
void SetSoundWorldLink(ISoundWorldLink* link);
bool SoundWorldCameraPosition(SoundPosition& out);
bool SoundWorldCharacterPosition(const std::string& name, SoundPosition& out);
