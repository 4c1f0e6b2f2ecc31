/*
 * Turns a voice list into handles stored by key and plays them on a channel that each object owns.
 * Create comes first: until it has set ready, both play calls return without effect. Release hands
 * the handles back to the voice manager and clears ready, but keeps the channel, which the next
 * Create replaces.
 */
#include "world3d/character_voice.h"

#include "io/csv_reader.h"
#include "sound/sound_volume.h"
#include "sound/voice.h"

CharacterVoice::CharacterVoice() = default;

CharacterVoice::~CharacterVoice() {
  Release();
  channel.reset();
}

void CharacterVoice::Create(const std::string& listFile) {
  if (ready) Release();
  channel = std::make_unique<CVoiceChannel>();
  channel->Create();
  channel->spatial.SetMinDistance(200);
  channel->spatial.SetMaxDistance(4000);
  CCsvReader table;
  if (table.Load(listFile)) {
    do {
      std::string key, file;
      table.ReadString(key);
      table.ReadString(file);
      // Blank lines name no voice.
      if (key.empty() && file.empty()) continue;
      // Loading a repeated key would overwrite the first handle, and Release could no longer
      // return it. The continue still advances to the next row.
      if (voices.count(key)) continue;
      voices[key] = CVoiceManager::Instance().Load(file.c_str());
    } while (table.NextRow());
  }
  ready = true;
}

Handle CharacterVoice::Find(const std::string& key) {
  auto it = voices.find(key);
  if (it != voices.end()) return it->second;
  voices[key] = Handle();
  return Handle();
}

void CharacterVoice::Play(const std::string& key, int32_t priority) {
  if (!ready || !channel) return;
  channel->SetVolume(SoundVolumes().VOICE_2D);
  channel->Play(priority, Find(key));
}

void CharacterVoice::Play3D(const std::string& key, int32_t priority, const platform::D3DXVECTOR3& position,
                            const platform::D3DXVECTOR3& eye) {
  if (!ready || !channel) return;
  const platform::D3DXVECTOR3 d = position - eye;
  // Squared lengths are compared to save a root; exactly 3000 away still plays.
  if (d.x * d.x + d.y * d.y + d.z * d.z > kHearingDistance * kHearingDistance) return;
  channel->SetVolume3D(SoundVolumes().VOICE_3D);
  channel->Play3D(true, priority, Find(key));
}

void CharacterVoice::SetPosition(const platform::D3DXVECTOR3& head) {
  if (channel) channel->spatial.SetPosition(head.x, head.y, head.z);
}

void CharacterVoice::Release() {
  if (!ready) return;
  for (auto& [key, handle] : voices)
    if (!handle.IsNull()) CVoiceManager::Instance().Release(handle);
  voices.clear();
  if (channel) channel->ReleaseBuffers();
  ready = false;
}
