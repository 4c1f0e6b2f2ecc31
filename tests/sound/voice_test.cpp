#include "sound/voice.h"

#include "sound/sound_volume.h"
#include "sound/sound_world.h"
#include "sound_fixtures.h"

using namespace soundtest;

namespace {

class Speakers : public ISoundWorldLink {
 public:
  bool GetCameraPosition(SoundPosition& out) override {
    out = {};
    return true;
  }
  bool FindCharacterPosition(const std::string& name, SoundPosition& out) override {
    if (name != "Aki") return false;
    out = aki;
    return true;
  }
  SoundPosition aki{0, 0, 100};
};

class VoiceTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    auto line = [&](const char* name, double hz, double seconds, uint16_t channels = 1, uint32_t rate = 44100) {
      Write(name, Wave(channels, rate, 16, Pcm(channels, rate, 16, static_cast<uint32_t>(seconds * rate), Tone(rate, hz))));
    };
    line("voice/a.wav", 440, 1.0);
    line("voice/b.wav", 880, 1.0);
    line("voice/c.wav", 1320, 1.0);
    line("voice/stereo.wav", 660, 0.5, 2, 22050);
    Write("voice/ogg.ogg", EncodeOgg(1, 22050, 0.5, Tone(22050, 550)));
    Write("voice/Line.Ogg", EncodeOgg(1, 22050, 0.5, Tone(22050, 550)));
  }
  void TearDown() override {
    SetSoundWorldLink(nullptr);
    SoundTest::TearDown();
  }
  double Hz(uint32_t frames = 8820) { return Frequency(Pull(frames)); }
};

}  // namespace

TEST_F(VoiceTest, VoicesAreSharedByNameAndFreedAfterTheLastRelease) {
  CVoiceManager& m = CVoiceManager::Instance();
  Handle a = m.Load("voice/a.wav");
  Handle again = m.Load("voice/./a.wav");
  EXPECT_FALSE(a.IsNull());
  EXPECT_EQ(a, again);
  ASSERT_NE(m.Get(a), nullptr);
  EXPECT_EQ(m.Get(a)->kind, 1);
  EXPECT_EQ(m.Get(a)->length, 88200u);
  m.Release(a);
  EXPECT_NE(m.Get(a), nullptr);
  m.Release(a);
  EXPECT_EQ(m.Get(a), nullptr);
  platform::ScopedMessageBoxRecorder boxes;
  m.Release(a);
  EXPECT_TRUE(boxes.Contains("ReferenceCount-Error", "ObjectAlreadyRelease"));

  Handle ogg = m.Load("voice/ogg.ogg");
  ASSERT_NE(m.Get(ogg), nullptr);
  EXPECT_EQ(m.Get(ogg)->kind, 2);
  EXPECT_EQ(m.Get(ogg)->length, 22050u);  // samples x channels x 2
  Handle mixedCase = m.Load("voice/Line.Ogg");
  ASSERT_NE(m.Get(mixedCase), nullptr);
  EXPECT_EQ(m.Get(mixedCase)->kind, 0) << "only .ogg/.OGG and .wav/.WAV load";
  EXPECT_TRUE(m.Load("voice/none.wav").IsNull());
  EXPECT_TRUE(m.Load(nullptr).IsNull());
  m.Release(ogg);
  m.Release(mixedCase);
}

// A line of lower priority waits for the current one to finish; equal or higher interrupts.
TEST_F(VoiceTest, HigherPriorityInterruptsAndLowerWaits) {
  CVoiceManager& m = CVoiceManager::Instance();
  Handle a = m.Load("voice/a.wav"), b = m.Load("voice/b.wav"), c = m.Load("voice/c.wav");
  CVoiceChannel channel;
  channel.Create();
  channel.Play(5, a);
  EXPECT_NEAR(Hz(), 440, 10);
  channel.Play(3, b);
  EXPECT_NEAR(Hz(), 440, 10) << "dropped while the first still sounds";
  Pull(44100);  // the first line ends (its buffer goes on with silence)
  EXPECT_FALSE(channel.CurrentStillPlaying());
  channel.Play(3, b);
  EXPECT_NEAR(Hz(), 880, 10) << "accepted once the first has finished";
  channel.Play(5, c);
  EXPECT_NEAR(Hz(), 1320, 10);
  channel.Play(5, a);
  EXPECT_NEAR(Hz(), 440, 10) << "equal priority interrupts";
  channel.Play3D(true, 9, b);
  EXPECT_FALSE(channel.mono.IsPlaying());
  EXPECT_TRUE(channel.spatial.IsPlaying());
  for (Handle h : {a, b, c}) m.Release(h);
}

TEST_F(VoiceTest, OggAndStereoLinesKeepTheirPitch) {
  CVoiceManager& m = CVoiceManager::Instance();
  Handle ogg = m.Load("voice/ogg.ogg"), stereo = m.Load("voice/stereo.wav");
  CVoiceChannel channel;
  channel.Create();
  channel.CreateStereo();
  channel.Play(0, ogg);
  EXPECT_NEAR(Hz(), 550, 10) << "22.05 kHz Ogg in a 44.1 kHz buffer";
  channel.Play(0, stereo);
  EXPECT_TRUE(channel.stereo.IsPlaying());
  EXPECT_FALSE(channel.mono.IsPlaying()) << "the new line replaces the old";
  EXPECT_NEAR(Hz(), 660, 10);
  // Past its end the stereo line no longer counts as playing, whatever buffer it used.
  Pull(22050);
  EXPECT_FALSE(channel.CurrentStillPlaying());
  m.Release(ogg);
  m.Release(stereo);
}

namespace {
class EventVoiceTest : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    CVoiceChannel& ch = EventVoiceChannel();
    ch.Create();
    ch.CreateStereo();
    WriteText("voice/event.csv",
              "v1,voice/a.wav,Hello,Aki,0,10\n"
              "v2,voice/b.wav,There,Nobody,5,20\n"
              "v1,voice/c.wav,Again,Aki,1,2\n"
              ",voice/a.wav,skipped,,0,0\n");
    ASSERT_TRUE(CreateEventVoice("voice/event.csv"));
  }
  void TearDown() override {
    StopVoiceWorker();
    ClearEventVoiceRequest();
    ReleaseEventVoice();
    EventVoiceChannel().ReleaseBuffers();
    VoiceTest::TearDown();
  }
  // Waits (up to 3 s) until the channel has started a line.
  bool WaitForLine(CDSBuffer& buffer) {
    for (int i = 0; i < 300; ++i) {
      if (buffer.IsPlaying()) return true;
      platform::Sleep(10);
    }
    return false;
  }
};
}  // namespace

TEST_F(EventVoiceTest, TableGivesPropertiesAndTexts) {
  ASSERT_NE(GetEventVoiceProperty(0), nullptr);
  EXPECT_EQ(GetEventVoiceProperty(0)->file, "voice/c.wav") << "a repeated id replaces the record";
  EXPECT_EQ(GetEventVoiceProperty(1)->name, "Nobody");
  EXPECT_EQ(GetEventVoiceProperty(1)->begin, 5);
  EXPECT_EQ(GetEventVoiceProperty(1)->end, 20);
  EXPECT_NE(GetEventVoiceProperty(2), nullptr) << "and is listed again";
  EXPECT_EQ(GetEventVoiceProperty(3), nullptr);
  EXPECT_EQ(GetEventVoiceProperty(-1), nullptr);
  EXPECT_EQ(GetEventText("v2").value_or("?"), "There");
  EXPECT_FALSE(GetEventText("v9").has_value());
  EXPECT_FALSE(CreateEventVoice("voice/none.csv"));
}

TEST_F(EventVoiceTest, OnlyTheNewestPendingRequestIsPlayed) {
  StopVoiceWorker();
  PlayEventVoice("v1");
  PlayEventVoice("v2");
  StartVoiceWorker();
  ASSERT_TRUE(WaitForLine(EventVoiceChannel().mono));
  EXPECT_NEAR(Hz(), 880, 10);
}

// Links a world for the life of the scope. The voice worker asks the link for positions, so
// it is stopped and the link cleared before the world goes away.
class WorldLinkScope {
 public:
  explicit WorldLinkScope(ISoundWorldLink* world) { SetSoundWorldLink(world); }
  ~WorldLinkScope() {
    StopVoiceWorker();
    SetSoundWorldLink(nullptr);
  }
};

TEST_F(EventVoiceTest, SpeakersPlaceTheLineIn3DOrItPlaysFlat) {
  Speakers world;
  WorldLinkScope link(&world);
  SoundVolumes().VOICE_2D = 0.5f;
  StartVoiceWorker();
  // A speaker the world does not know: flat, at the VOICE_2D volume.
  PlayEventVoice3D("v2");
  ASSERT_TRUE(WaitForLine(EventVoiceChannel().mono));
  auto flat = Pull(8820);
  EXPECT_NEAR(Frequency(flat), 880, 10);
  EXPECT_NEAR(Peak(flat), 0.5 * std::pow(10.0, GainToHundredthsOfDb(0.5f) / 2000.0), 0.02);
  // A known speaker near the camera: on the 3D buffer.
  PlayEventVoice3D("v1");
  ASSERT_TRUE(WaitForLine(EventVoiceChannel().spatial));
  GetListener()->CommitDeferredSettings();
  EXPECT_NEAR(Hz(), 1320, 10);
  // Farther than 3000 units from the camera: nothing plays.
  EventVoiceChannel().Stop();
  SetSoundWorldLink(nullptr);  // the worker reads the position under the link's lock
  world.aki = {0, 0, 3001};
  SetSoundWorldLink(&world);
  PlayEventVoice3D("v1");
  platform::Sleep(300);
  EXPECT_FALSE(EventVoiceChannel().spatial.IsPlaying());
  EXPECT_FALSE(EventVoiceChannel().mono.IsPlaying());
  SoundVolumes().VOICE_2D = 1.0f;
}

// With no 3D world there is no speaker to find: a 3D request plays flat.
TEST_F(EventVoiceTest, Without3DWorldA3DRequestPlaysFlat) {
  StartVoiceWorker();
  PlayEventVoice3D("v1");
  ASSERT_TRUE(WaitForLine(EventVoiceChannel().mono));
  EXPECT_NEAR(Hz(), 1320, 10);
  UpdateEventVoicePosition("v1");  // nothing to follow, nothing happens
}
