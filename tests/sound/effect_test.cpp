/*
 * Plays sound effects through the mixer into memory and judges them by the pitch and peak of the
 * samples that come back. The fixture writes short tones and a CSV table to a temporary folder, so
 * an effect number leads to a known pitch. Effects run on shared flat channels, shared 3D channels
 * or a buffer of their own, and the tests tell these routes apart by asking the channels whether
 * they play. Playback advances when a test pulls frames, so every length below is counted in
 * frames at 44100 per second.
 */
#include "sound/ds_buffer.h"
#include "sound/sound_effect.h"
#include "sound/sound_volume.h"
#include "sound/sound_world.h"
#include "sound_fixtures.h"

using namespace soundtest;

namespace {

// A 3D world that only has a camera, at a fixed place.
class CameraOnly : public ISoundWorldLink {
 public:
  // Returning true gives PlaySE3D a point to measure from; with no link set there is no distance
  // cut.
  bool GetCameraPosition(SoundPosition& out) override {
    out = camera;
    return true;
  }
  bool FindCharacterPosition(const std::string&, SoundPosition&) override { return false; }
  SoundPosition camera;
};

class EffectTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    CreateSEChannels();
    // A base above zero gives a tone that rises by 100 Hz each second, so its pitch tells the
    // position. Otherwise hz sets a steady tone, and hz 0 becomes silence through a zero peak.
    auto wave = [&](const char* name, double hz, double seconds, double base = 0) {
      Signal s = base > 0 ? SteppedTone(44100, base, 100) : Tone(44100, hz, hz > 0 ? 0.5 : 0.0);
      Write(name, Wave(1, 44100, 16, Pcm(1, 44100, 16, static_cast<uint32_t>(seconds * 44100), s)));
    };
    wave("se/high.wav", 1000, 2.0);
    wave("se/quiet.wav", 0, 0.05);
    wave("se/low.wav", 500, 2.0);
    wave("se/steps.wav", 0, 2.0, 300);
    wave("se/long.wav", 441, 4.0);
    WriteText("se/table.csv",
              "1,high.wav,1,30,100,1\n"
              "2,quiet.wav,1,30,100,1\n"
              "3,low.wav,1,30,100,1\n"
              "4,steps.wav,1,30,100,0\n"
              "5,low.wav,1,30,100,1\n"
              "6,long.wav,1,30,100,1\n"
              "7,,1,30,100,1\n"
              "8,missing.wav,1,30,100,1\n");
    ASSERT_TRUE(CreateSE("se/table.csv"));
  }
  void TearDown() override {
    // The link goes first: it may point at a world that was local to the test body and is already
    // destroyed. The channels go before the base class releases the device.
    SetSoundWorldLink(nullptr);
    ReleaseSE();
    ReleaseSEChannels();
    SoundTest::TearDown();
  }
  int PlayingChannels3D() {
    int n = 0;
    for (int i = 0; i < kSEChannelCount; ++i) n += SEChannel3D(i)->IsPlaying();
    return n;
  }
};

}  // namespace

TEST_F(EffectTest, TableRowsBecomeRecords) {
  const SoundEffectRecord* r = FindSERecord(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->minDistance, 100.0f);
  // The fourth column times 100: 30 gives 3000 here, and the 10 in the second table gives 1000.
  EXPECT_EQ(r->maxDistance, 3000.0f);
  EXPECT_FLOAT_EQ(r->volume, 1.0f);
  EXPECT_TRUE(r->is3D);
  EXPECT_FALSE(r->sound.IsNull());
  EXPECT_FALSE(FindSERecord(4)->is3D);
  EXPECT_EQ(FindSERecord(7), nullptr) << "a row without a file name is skipped";
  ASSERT_NE(FindSERecord(8), nullptr);
  EXPECT_TRUE(FindSERecord(8)->sound.IsNull()) << "a wave that does not load plays nothing";
  PlaySE(8);
  EXPECT_FALSE(CreateSE("se/none.csv"));
  // A second table adds to and overrides the first.
  WriteText("se/more.csv", "1,low.wav,2,10,50,0\n");
  ASSERT_TRUE(CreateSE("se/more.csv"));
  EXPECT_FALSE(FindSERecord(1)->is3D);
  EXPECT_EQ(FindSERecord(1)->maxDistance, 1000.0f);
  EXPECT_NE(FindSERecord(3), nullptr);
}

TEST_F(EffectTest, TheThirtyThirdEffectReusesChannelZero) {
  PlaySE(1);  // channel 0: 1000 Hz
  // These take channels 1 to 31. Each lasts 0.05 s, or 2205 frames, so all have ended within the
  // 4410 frames pulled next, while the 2 s tone on channel 0 goes on.
  for (int i = 0; i < 31; ++i) PlaySE(2);
  auto before = Pull(4410);
  EXPECT_NEAR(Frequency(before), 1000, 20);
  PlaySE(3);  // the 33rd: channel 0 again, cutting off the first
  auto after = Pull(22050);
  EXPECT_NEAR(Frequency(after), 500, 10);
  EXPECT_NEAR(Peak(after), 0.5, 0.03) << "only one effect is heard";
  EXPECT_TRUE(SEChannel(0)->IsPlaying());
}

TEST_F(EffectTest, EffectsWithoutThe3DFlagRestartTheirOwnBuffer) {
  PlaySE(4);
  // 1.25 s lies in the tone's second step, 300 + 100 = 400 Hz. The last 8820 floats are 4410
  // stereo frames, or 0.1 s.
  auto first = Pull(44100 + 11025);
  EXPECT_NEAR(Frequency(std::vector<float>(first.end() - 8820, first.end())), 400, 20);
  PlaySE3D(4, 0, 0, 0);  // not a 3D effect: nothing
  EXPECT_EQ(PlayingChannels3D(), 0);
  PlaySE(4);
  // Without a restart this would cover 1.25 to 1.45 s and still read 400 Hz.
  EXPECT_NEAR(Frequency(Pull(8820)), 300, 20) << "from the beginning again";
  for (int i = 0; i < kSEChannelCount; ++i) EXPECT_FALSE(SEChannel(i)->IsPlaying());
}

TEST_F(EffectTest, A3DEffectBeyondItsMaxDistanceIsNotPlayed) {
  CameraOnly world;
  SetSoundWorldLink(&world);
  PlaySE3D(5, 0, 0, 3001);
  EXPECT_EQ(PlayingChannels3D(), 0);
  PlaySE3D(5, 0, 0, 2999);
  EXPECT_EQ(PlayingChannels3D(), 1);
  GetListener()->CommitDeferredSettings();  // the 3D world's frame does this
  auto mixed = Pull(4410);
  // Inverse roll-off from the 100-unit minimum distance.
  EXPECT_NEAR(Peak(mixed, 0), 0.5 * 100 / 2999, 0.004);
  EXPECT_NEAR(Peak(mixed, 1), 0.5 * 100 / 2999, 0.004);
}

TEST_F(EffectTest, A3DEffectIsAttenuatedAndPannedAroundTheListener) {
  CameraOnly world;
  SetSoundWorldLink(&world);
  struct Case {
    float x, z;
    double left, right;
  } cases[] = {
      {0, 50, 0.5, 0.5},     // inside the minimum distance, ahead
      {0, 200, 0.25, 0.25},  // twice the minimum distance
      {80, 0, 0.0, 0.5},     // to the right, inside the minimum distance
      {-400, 0, 0.125, 0.0}, // to the left, four times the minimum distance
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
    // Each case pulls 0.1 s of a 2 s wave, so the previous case would otherwise still be in the
    // mix.
    for (int i = 0; i < kSEChannelCount; ++i) SEChannel3D(i)->Stop();
    PlaySE3D(5, c.x, 0, c.z);
    // The position set by PlaySE3D is deferred while a world is linked, so it must be committed
    // before mixing.
    GetListener()->CommitDeferredSettings();
    auto mixed = Pull(4410);
    EXPECT_NEAR(Peak(mixed, 0), c.left, 0.02);
    EXPECT_NEAR(Peak(mixed, 1), c.right, 0.02);
  }
}

TEST_F(EffectTest, WithoutA3DWorldEffectsPlayWhereTheyAre) {
  PlaySE3D(5, 0, 0, 200);
  auto mixed = Pull(4410);
  EXPECT_NEAR(Peak(mixed, 0), 0.25, 0.02) << "placed at once, with no distance cut";
}

TEST_F(EffectTest, VolumesAreClampedGainsAppliedToTheChannels) {
  SetVolumeSE(2.0f);
  EXPECT_EQ(GetVolumeSE(), 2.0f);
  // Starts at a value other than the expected 0, so a GetVolume that writes nothing cannot pass.
  int32_t v = 1;
  SEChannel(0)->buffer->GetVolume(&v);
  EXPECT_EQ(v, 0) << "the effect volume is clamped to 1";
  SetVolumeSE(0.5f);
  SEChannel(3)->buffer->GetVolume(&v);
  EXPECT_EQ(v, -1000);
  SetSE3DVolume(0.1f);
  SEChannel3D(3)->buffer->GetVolume(&v);
  // The 3D channels take the product of both volumes: 0.5 * 0.1 = 0.05.
  EXPECT_EQ(v, GainToHundredthsOfDb(0.05f));
  PlaySE(3);
  EXPECT_NEAR(Peak(Pull(4410)), 0.5 * std::pow(10.0, -1000 / 2000.0), 0.01);
}

TEST_F(EffectTest, WavesLongerThanAChannelAreCutAtItsEnd) {
  PlaySE(6);  // 4 s of 44.1 kHz mono; a channel holds 256 KiB (about 2.97 s)
  auto mixed = Pull(44100 * 3 + 4410);
  // Cuts out 0.1 s from second s; the factor 2 is for interleaved stereo. With s = 3.0 the slice
  // ends exactly where the pulled 3.1 s end, so a later s would run past the vector.
  auto at = [&](double s) { return std::vector<float>(mixed.begin() + size_t(s * 44100) * 2, mixed.begin() + size_t((s + 0.1) * 44100) * 2); };
  EXPECT_NEAR(Peak(at(2.8)), 0.5, 0.03);
  EXPECT_LT(Peak(at(3.0)), 0.001);
}
