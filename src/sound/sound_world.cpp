/*
 * Answers position queries from the sound code through one registered link, and gives false while
 * none is set.
 */
#include "sound/sound_world.h"

#include <mutex>

namespace {
std::mutex g_linkMutex;
ISoundWorldLink* g_link = nullptr;
}  // namespace

void SetSoundWorldLink(ISoundWorldLink* link) {
  // The queries hold the same mutex during their call into the link, so once this returns the old
  // link is no longer in use. A link must not call back into these functions, as the mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(g_linkMutex);
  g_link = link;
}

bool SoundWorldCameraPosition(SoundPosition& out) {
  std::lock_guard<std::mutex> lock(g_linkMutex);
  return g_link && g_link->GetCameraPosition(out);
}

bool SoundWorldCharacterPosition(const std::string& name, SoundPosition& out) {
  std::lock_guard<std::mutex> lock(g_linkMutex);
  return g_link && g_link->FindCharacterPosition(name, out);
}
