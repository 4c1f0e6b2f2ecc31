/*
 * Checks that a voice list, a CSV of keys and wave files, loads and plays by key, either through
 * the channel's mono sound or its spatial one. The fixture writes the waves and the list before
 * each test. Tests then measure the pitch of the pulled audio or ask the channel what is playing.
 */
#include "sound/sound_fixtures.h"
#include "sound/voice.h"
#include "world3d/character_voice.h"

namespace {

using namespace soundtest;
using platform::D3DXVECTOR3;

class CharacterVoiceTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    auto line = [&](const char* name, double hz) {
      Write(name, Wave(1, 44100, 16, Pcm(1, 44100, 16, 44100, Tone(44100, hz))));
    };
    line("voice/hello.wav", 440);
    line("voice/bye.wav", 880);
    // The two hello rows point at different pitches, so 440 Hz proves the first row won; four rows
    // leave three keys.
    WriteText("data/voice/hero.csv", "hello,voice/hello.wav\nbye,voice/bye.wav\nhello,voice/bye.wav\nlost,voice/none.wav\n");
  }
  double Hz() { return Frequency(Pull(8820)); }
};

TEST_F(CharacterVoiceTest, ListLinesPlayByKeyAndTheFirstRowOfAKeyWins) {
  CharacterVoice voice;
  voice.Play("hello", 1);  // before the list: nothing
  EXPECT_FALSE(voice.HasChannel());
  voice.Create("data/voice/hero.csv");
  ASSERT_TRUE(voice.ready);
  EXPECT_EQ(voice.voices.size(), 3u);
  EXPECT_TRUE(voice.voices.at("lost").IsNull());  // a file that does not load plays nothing
  voice.Play("hello", 1);
  EXPECT_NEAR(Hz(), 440, 10);
  voice.Play("bye", 5);
  EXPECT_NEAR(Hz(), 880, 10);
  // An unknown key is remembered without a voice and plays nothing.
  CharacterVoice other;
  other.Create("data/voice/hero.csv");
  other.Play("shout", 9);
  EXPECT_TRUE(other.voices.at("shout").IsNull());
  EXPECT_FALSE(other.channel->mono.IsPlaying());
  // A second list replaces the first set and its channel.
  other.Create("data/voice/missing.csv");
  // A missing list still leaves the object ready, only with no voices.
  EXPECT_TRUE(other.ready);
  EXPECT_TRUE(other.voices.empty());
  voice.Release();
  EXPECT_FALSE(voice.ready);
  EXPECT_TRUE(voice.voices.empty());
}

TEST_F(CharacterVoiceTest, ThreeDLinesNeedTheCameraWithin3000) {
  const D3DXVECTOR3 eye(0, 0, 0);
  struct Case {
    float distance;
    bool plays;
  } cases[] = {{0, true}, {3000, true}, {3001, false}};
  for (const Case& c : cases) {
    // A fresh voice per case keeps an earlier line from counting as playing.
    CharacterVoice voice;
    voice.Create("data/voice/hero.csv");
    // With the eye at the origin, the y offset is the whole distance: 3000 still plays, 3001 does
    // not.
    voice.Play3D("hello", 1, D3DXVECTOR3(0, c.distance, 0), eye);
    EXPECT_EQ(voice.channel->spatial.IsPlaying(), c.plays) << c.distance;
    EXPECT_FALSE(voice.channel->mono.IsPlaying());
  }
}

}  // namespace
