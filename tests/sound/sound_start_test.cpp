/*
 * Starts and stops the sound system through InitSound and TermSound and checks what the channels,
 * the BGM manager and the 3D listener hold in between. One test follows the volume table times the
 * master volume into the channels, then shuts down after a track was started. The other two
 * release DirectSound first, to run without a listener or with no device at all.
 */
#include "sound/sound.h"

#include "sound/bgm.h"
#include "sound/sound_effect.h"
#include "sound/sound_volume.h"
#include "sound/voice.h"
#include "sound_fixtures.h"

using namespace soundtest;

namespace {
class SoundStartTest : public SoundTest {};

int32_t VolumeOf(CDSBuffer& b) {
  // DirectSound volumes run from -10000 to 0, so a result of 1 means that GetVolume wrote nothing.
  int32_t v = 1;
  b.buffer->GetVolume(&v);
  return v;
}
}  // namespace

TEST_F(SoundStartTest, InitSoundAppliesTheVolumeTableTimesTheMasterVolume) {
  WriteText("data/system/volume.csv", "BGM,0.5\nSE,0.5\nSE_2D,0.5\nVOICE,0.25\nENV,0.3\n");
  InitSound(80);
  EXPECT_FLOAT_EQ(MasterVolume(), 0.8f);
  EXPECT_FLOAT_EQ(CBgmManager::Instance().CategoryVolume(), 0.4f);
  EXPECT_EQ(VolumeOf(*SEChannel(0)), GainToHundredthsOfDb(0.4f * 0.5f));
  // The table has no SE_3D row, so that factor stays 1 and 0.8 x 0.5 = 0.4 remains; the 2D channel
  // is halved once more by SE_2D.
  EXPECT_EQ(VolumeOf(*SEChannel3D(0)), GainToHundredthsOfDb(0.4f));
  EXPECT_FLOAT_EQ(EventVoiceChannel().categoryVolume, 0.2f);
  EXPECT_FLOAT_EQ(SoundVolumes().ENV, 0.3f);
  float minD = 0, maxD = 0;
  GetListener()->CommitDeferredSettings();
  EventVoiceChannel().spatial.buffer3D->GetMinDistance(&minD);
  EventVoiceChannel().spatial.buffer3D->GetMaxDistance(&maxD);
  EXPECT_EQ(minD, 200.0f);
  EXPECT_EQ(maxD, 4000.0f);
  float factor = 0;
  GetListener()->GetDistanceFactor(&factor);
  EXPECT_FLOAT_EQ(factor, 0.01f);

  Write("bgm/t.ogg", EncodeOgg(1, 44100, 1.0, Tone(44100, 440)));
  PlayBgm("bgm/t.ogg", 0, 100);
  TermSound();
  EXPECT_FALSE(SEChannel(0)->Exists());
  EXPECT_FALSE(EventVoiceChannel().mono.Exists());
  EXPECT_TRUE(CurrentBgmHandle().IsNull());
  EXPECT_EQ(CBgmManager::Instance().PlayingCount() + CBgmManager::Instance().PendingCount(), 0u);
  // The volume table outlives the test, so it goes back to its defaults for whatever runs next.
  SoundVolumes() = SoundVolumeCategories{};
}

// Without the 3D listener (sound options without bit 0) sound still starts and stops.
TEST_F(SoundStartTest, StartsWithoutAListener) {
  ReleaseDirectSound();
  ASSERT_TRUE(InitDirectSound(nullptr, 0));
  EXPECT_EQ(GetListener(), nullptr);
  InitSound(100);
  SEChannel3D(0)->SetPosition(1, 2, 3);
  TermSound();
}

TEST_F(SoundStartTest, WithoutADeviceEverythingStaysSilentAndQuiet) {
  ReleaseDirectSound();
  platform::ScopedMessageBoxRecorder boxes;
  InitSound(100);
  PlaySE(1);
  PlayBgm("bgm/none.ogg", 0, 100);
  TermSound();
  EXPECT_EQ(boxes.Count(), 0u);
}
