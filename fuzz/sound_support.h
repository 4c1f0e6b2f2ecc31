#pragma once
// The sound start of the sound harnesses: sound started as the boot scene starts it (no
// output device), and stopped at exit as the program stops it, so that the voice worker is
// joined before the leak check.
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/audio/dsound.h"
#include "sound/ds_device.h"
#include "sound/sound.h"

namespace fuzzsupport {

// With bundledGame, the bundled game's files are copied into the game folder first.
inline bool StartSound(bool bundledGame) {
  GameFolder::Instance();
  if (bundledGame) CopyBundledGame();
  platform::SetAudioOutputEnabled(false);
  if (!InitDirectSound(nullptr, 1)) return false;
  InitSound(100);
  std::atexit([] {
    TermSound();
    ReleaseDirectSound();
  });
  return true;
}

}  // namespace fuzzsupport
