#pragma once
// A character's voices: its own voice channel and the named lines of a voice list (a CSV table
// of key and file name per row), played flat or from the character's head.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/handle.h"
#include "platform/gfx/d3dx9math.h"

class CVoiceChannel;

class CharacterVoice {
 public:
  // A 3D line is played only within this distance of the camera.
  static constexpr float kHearingDistance = 3000.0f;

  CharacterVoice();
  ~CharacterVoice();
  CharacterVoice(const CharacterVoice&) = delete;
  CharacterVoice& operator=(const CharacterVoice&) = delete;

  // A new channel (the previous one released and destroyed) and the lines of the list; a key
  // named twice keeps its first file. An unreadable list or file gives lines that play nothing.
  void Create(const std::string& listFile);
  // Plays a line on the flat buffer; an unknown key is remembered with no voice.
  void Play(const std::string& key, int32_t priority);
  // Plays a line on the 3D buffer when position lies within kHearingDistance of eye.
  void Play3D(const std::string& key, int32_t priority, const platform::D3DXVECTOR3& position,
              const platform::D3DXVECTOR3& eye);
  // The 3D buffer follows the head (deferred; the World commits the listener once a frame).
  void SetPosition(const platform::D3DXVECTOR3& head);
  // Releases the lines and the channel's buffers; the channel itself stays until destruction.
  void Release();

  bool HasChannel() const { return channel != nullptr; }

  std::unique_ptr<CVoiceChannel> channel;
  std::unordered_map<std::string, Handle> voices;
  bool ready = false;

 private:
  Handle Find(const std::string& key);
};
