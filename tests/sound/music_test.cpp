/*
 * Checks streamed music by encoding Ogg tracks whose pitch rises every second, playing them, and
 * reading the track position back from the pitch of the mixed output. In most tests the manager
 * runs without threads: Run mixes a block, advances a fake clock and then does the refill and
 * service passes, so fades and loops take no real time. Handles taken before a stop or a switch
 * show afterwards whether the old stream was destroyed. Other tests use the decoder and the loop
 * file parser directly, and the last one lets the manager's own threads do the work.
 */
#include <atomic>

#include "platform/system.h"
#include "sound/bgm.h"
#include "sound/ogg_stream.h"
#include "sound_fixtures.h"

using namespace soundtest;

namespace {

constexpr uint32_t kRate = 44100;

// Music driven by the test: each block mixes 1024 frames, moves the clock by their duration
// and runs one pass of the refill and open/release work.
class MusicTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    // The clock starts at 1000 ms, and Run adds the mixed time to that same base.
    clockMs_ = 1000;
    platform::SetClockSource([this] { return static_cast<uint32_t>(clockMs_.load()); });
    // Started without threads, so streams open, refill and go away inside Run.
    CBgmManager::Instance().Start(false);
  }
  void TearDown() override {
    // The streams and the manager go before the base class releases the device. The clock source
    // is replaced after the manager has stopped, because its lambda points into this fixture.
    ReleaseCurrentStreams();
    CBgmManager::Instance().Stop();
    platform::SetClockSource({});
    SoundTest::TearDown();
  }
  std::vector<float> Run(double seconds) {
    std::vector<float> out;
    // Rounds to the nearest whole block, so a run can be slightly shorter or longer than asked:
    // 1.0 s becomes 43 blocks, or 44032 frames, about 0.998 s.
    const uint32_t blocks = static_cast<uint32_t>(seconds * kRate / 1024 + 0.5);
    for (uint32_t b = 0; b < blocks; ++b) {
      // Mixing comes before the service pass, so a stream queued just before Run is opened after
      // the first block has been mixed. Its sound starts at least 1024 frames, about 23 ms, into
      // the result, and the time windows in the tests leave room for that.
      auto mixed = Pull(1024);
      out.insert(out.end(), mixed.begin(), mixed.end());
      elapsedFrames_ += 1024;
      // Derived from the total frame count and not by adding 23 ms per block, since a block lasts
      // about 23.22 ms and the rounding loss would build up. The total carries on across calls to
      // Run, so the clock never steps back.
      clockMs_ = 1000 + elapsedFrames_ * 1000 / kRate;
      CBgmManager::Instance().RefillOnce();
      CBgmManager::Instance().ServiceOnce();
    }
    return out;
  }
  // Frequency and level of the output from `from` to `to` seconds after the test began.
  struct Heard {
    double hz, peak;
  };
  // Times count from the first frame of the vector passed in, so after a second Run they start
  // again at 0. Both ends are clamped to the data. A window wholly past the end is empty and reads
  // as 0 Hz and peak 0, which would also satisfy a check for silence.
  Heard Window(const std::vector<float>& all, double from, double to) {
    const size_t a = static_cast<size_t>(from * kRate) * 2, b = static_cast<size_t>(to * kRate) * 2;
    std::vector<float> part(all.begin() + std::min(a, all.size()), all.begin() + std::min(b, all.size()));
    return {Frequency(part), Peak(part)};
  }
  // Seconds into a SteppedTone(300, 100) track that a pitch stands for.
  static int Second(double hz) { return static_cast<int>(std::lround((hz - 300) / 100)); }
  void Track(const std::string& name, double seconds, double base = 300, int channels = 1) {
    Write(name, EncodeOgg(channels, kRate, seconds, SteppedTone(kRate, base, 100)));
  }
  std::atomic<uint64_t> clockMs_{0};
  uint64_t elapsedFrames_ = 0;
};

}  // namespace

TEST_F(MusicTest, SideFileLoopPointsLoopTheTrack) {
  // The track is longer than its loop end, so a missed loop would be heard as second 11 and a
  // restart from the beginning as second 0.
  Track("bgm/loop.ogg", 12.5);
  Write("bgm/loop.sfl", Sfl(44100, 441000));  // 1.0 s to 11.0 s
  PlayBgm("bgm/loop.ogg", 0, 100);
  EXPECT_EQ(GetBgmName(), "bgm/loop.ogg");
  auto out = Run(12.0);
  EXPECT_EQ(Second(Window(out, 0.2, 0.45).hz), 0);
  EXPECT_EQ(Second(Window(out, 10.6, 10.9).hz), 10);
  EXPECT_EQ(Second(Window(out, 11.2, 11.45).hz), 1) << "back at the loop start";
  EXPECT_NEAR(Window(out, 11.2, 11.45).peak, 0.5, 0.1);
}

TEST_F(MusicTest, LoopingTrackWithoutSideFileRestartsAtItsBeginning) {
  Track("bgm/plain.ogg", 3.0);
  PlayBgm("bgm/plain.ogg", 0, 100);
  auto out = Run(3.6);
  EXPECT_EQ(Second(Window(out, 2.6, 2.9).hz), 2);
  EXPECT_EQ(Second(Window(out, 3.2, 3.5).hz), 0);
  EXPECT_NEAR(Window(out, 3.2, 3.5).peak, 0.5, 0.1);
}

// A track played once is heard to its very end (the last chunks included), then stops and
// its stream is destroyed.
TEST_F(MusicTest, TrackPlayedOncePlaysOutAndIsDestroyed) {
  Track("bgm/once.ogg", 2.0);
  PlayBgmOnce("bgm/once.ogg", 0, 100);
  // Taken while the stream is current; looking it up later shows whether the manager has destroyed
  // it.
  Handle h = CurrentBgmHandle();
  auto out = Run(2.6);
  EXPECT_EQ(Second(Window(out, 1.6, 1.9).hz), 1);
  EXPECT_NEAR(Window(out, 1.6, 1.9).peak, 0.5, 0.1) << "the end of the track is not cut";
  EXPECT_LT(Window(out, 2.15, 2.6).peak, 0.01);
  EXPECT_EQ(CBgmManager::Instance().Get(h), nullptr);
}

TEST_F(MusicTest, SideFileLoopTimesApplyToATrackPlayedOnce) {
  Track("bgm/once_loop.ogg", 3.0);
  Write("bgm/once_loop.sfl", Sfl(22050, 44100));  // 0.5 s to 1.5 s
  PlayBgmOnce("bgm/once_loop.ogg", 0, 100);
  auto out = Run(2.5);
  // Playback jumps from 1.5 s back to 0.5 s, so output second 1.6 is track second 0.6. Without the
  // loop the pitch would give 1.
  EXPECT_EQ(Second(Window(out, 1.6, 1.9).hz), 0);
  EXPECT_NEAR(Window(out, 2.1, 2.4).peak, 0.5, 0.1) << "still looping";
}

TEST_F(MusicTest, StopBgmFadesOutAndDestroysTheStream) {
  Track("bgm/fade.ogg", 4.0);
  PlayBgm("bgm/fade.ogg", 0, 100);
  Handle h = CurrentBgmHandle();
  auto before = Run(1.0);
  StopBgm(1000);
  // The name and the current handle are cleared at once, while the stream lives on under h until
  // its fade is over.
  EXPECT_EQ(GetBgmName(), "");
  EXPECT_TRUE(CurrentBgmHandle().IsNull());
  auto out = Run(1.3);
  const double start = Window(before, 0.7, 1.0).peak;
  const double middle = Window(out, 0.45, 0.55).peak;
  const double late = Window(out, 0.85, 0.95).peak;
  EXPECT_NEAR(start, 0.5, 0.1);
  // Half-way the gain is 0.5, i.e. -1000 hundredths of a decibel: a third of the amplitude.
  EXPECT_NEAR(middle / start, 0.316, 0.08);
  EXPECT_LT(late, middle);
  EXPECT_LT(Window(out, 1.05, 1.3).peak, 0.005);
  EXPECT_EQ(CBgmManager::Instance().Get(h), nullptr);
}

TEST_F(MusicTest, FadeBgmToZeroStopsLikeStopBgm) {
  Track("bgm/fade0.ogg", 3.0);
  PlayBgm("bgm/fade0.ogg", 0, 100);
  Handle h = CurrentBgmHandle();
  Run(0.5);
  FadeBgm(500, 0);
  EXPECT_EQ(GetBgmName(), "");
  Run(0.7);
  EXPECT_EQ(CBgmManager::Instance().Get(h), nullptr);
}

TEST_F(MusicTest, VolumesCombineCategoryScriptAndPercent) {
  Track("bgm/vol.ogg", 2.0);
  CBgmManager::Instance().SetCategoryVolume(0.5f);
  SetVolumeBgm(1.0f);
  PlayBgm("bgm/vol.ogg", 0, 100);
  auto out = Run(0.6);
  // 0.5 category * 1.0 script * 100 percent gives a gain of 0.5, which is -1000 hundredths of a
  // decibel, or 0.316 of the amplitude.
  EXPECT_NEAR(Window(out, 0.3, 0.6).peak, 0.5 * 0.316, 0.05);
  // The script volume applies at once to the current stream.
  SetVolumeBgm(0.1f);
  EXPECT_EQ(GetVolumeBgm(), 0.1f);
  out = Run(0.3);
  EXPECT_NEAR(Window(out, 0.05, 0.3).peak, 0.5 * std::pow(10.0, GainToHundredthsOfDb(0.05f) / 2000.0), 0.02);
  // Back to full, so that 0.1 cannot carry over into a later test in the same process.
  SetVolumeBgm(1.0f);
}

// The new track continues exactly at the old track's playing position with its own audio.
TEST_F(MusicTest, PlayBgmSyncTakesOverThePlayingPosition) {
  Track("bgm/a.ogg", 8.0, 300);
  // The bases keep the pitches apart: a runs from 300 to 1000 Hz and b from 2300 to 3000 Hz, so a
  // single reading tells both the track and the second.
  Track("bgm/b.ogg", 8.0, 2300);
  PlayBgm("bgm/a.ogg", 0, 100);
  Handle a = CurrentBgmHandle();
  auto out = Run(3.3);
  EXPECT_EQ(Second(Window(out, 3.0, 3.25).hz), 3);
  PlayBgmSync("bgm/b.ogg", 0, 100);
  EXPECT_EQ(GetBgmName(), "bgm/b.ogg");
  out = Run(1.0);
  const Heard after = Window(out, 0.05, 0.6);
  EXPECT_NEAR(after.hz, 2300 + 300, 15) << "b's fourth second, where a had got to";
  EXPECT_NEAR(after.peak, 0.5, 0.1);
  // About 4.05 to 4.3 s into b, so playback has moved on to its next step, 2700 Hz.
  EXPECT_NEAR(Window(out, 0.75, 1.0).hz, 2300 + 400, 15);
  EXPECT_EQ(CBgmManager::Instance().Get(a), nullptr) << "the old track is released at once";
}

// Taking over a track that has not been opened yet starts the new one from its beginning
// instead of leaving it silent.
TEST_F(MusicTest, PlayBgmSyncOverAStreamNotYetOpenedStartsFromTheBeginning) {
  Track("bgm/a.ogg", 3.0, 300);
  Track("bgm/b.ogg", 3.0, 2300);
  PlayBgm("bgm/a.ogg", 0, 100);  // queued, not opened before the next pass
  Handle a = CurrentBgmHandle();
  PlayBgmSync("bgm/b.ogg", 0, 100);
  auto out = Run(0.6);
  EXPECT_NEAR(Window(out, 0.2, 0.5).hz, 2300, 15);
  EXPECT_NEAR(Window(out, 0.2, 0.5).peak, 0.5, 0.1);
  EXPECT_EQ(CBgmManager::Instance().Get(a), nullptr);
}

TEST_F(MusicTest, PlayBgmSyncCrossFades) {
  Track("bgm/x.ogg", 6.0, 300);
  Track("bgm/y.ogg", 6.0, 2300);
  PlayBgm("bgm/x.ogg", 0, 100);
  Handle x = CurrentBgmHandle();
  Run(1.0);
  PlayBgmSync("bgm/y.ogg", 500, 100);
  auto out = Run(1.2);
  BgmBuffer* old = CBgmManager::Instance().Get(x);
  EXPECT_EQ(old, nullptr) << "the old track is gone after twice the fade time";
  // By now the new track's 500 ms fade-in is complete, but the old one fades over 1000 ms and is
  // still faintly mixed in, hence the wider tolerance.
  EXPECT_NEAR(Window(out, 0.7, 1.0).hz, 2300 + 100, 30) << "y's second second, where x had got to";
  EXPECT_NEAR(Window(out, 0.7, 1.0).peak, 0.5, 0.1);
}

// The longest fade time: the old track fades out over twice that, held to the int range.
TEST_F(MusicTest, PlayBgmSyncWithTheLongestFade) {
  Track("bgm/x.ogg", 3.0, 300);
  Track("bgm/y.ogg", 3.0, 2300);
  PlayBgm("bgm/x.ogg", 0, 100);
  Handle x = CurrentBgmHandle();
  Run(0.3);
  // Doubling this value in a 32-bit int would wrap to -2, so the old stream could count as
  // finished at once and be gone by the check below.
  PlayBgmSync("bgm/y.ogg", 2147483647, 60);
  Run(0.3);
  EXPECT_NE(CBgmManager::Instance().Get(x), nullptr) << "still fading out";
  EXPECT_EQ(GetBgmName(), "bgm/y.ogg");
}

TEST_F(MusicTest, PlayBgmTwiceCutsAndDestroysTheFirst) {
  Track("bgm/one.ogg", 3.0, 300);
  Track("bgm/two.ogg", 3.0, 2300);
  PlayBgm("bgm/one.ogg", 0, 100);
  Handle first = CurrentBgmHandle();
  Run(0.5);
  PlayBgm("bgm/two.ogg", 0, 100);
  auto out = Run(0.5);
  EXPECT_EQ(CBgmManager::Instance().Get(first), nullptr);
  EXPECT_NEAR(Window(out, 0.2, 0.5).hz, 2300, 15);
}

TEST_F(MusicTest, EnvironmentSoundsLoopAndBadNamesAreDestroyedSilently) {
  // Records message boxes from here on, so the count below proves that neither bad file raised
  // one.
  platform::ScopedMessageBoxRecorder boxes;
  PlayEnvSound("env/none.ogg", 0, 0);
  Handle missing = CurrentEnvHandle();
  // 5000 times the letter O, so the file exists and is not empty but never contains the "OggS"
  // that starts an Ogg page.
  Write("env/broken.ogg", Bytes(5000, 0x4F));
  Run(0.1);
  EXPECT_EQ(CBgmManager::Instance().Get(missing), nullptr);
  PlayEnvSound("env/broken.ogg", 0, 0);
  Handle broken = CurrentEnvHandle();
  Run(0.1);
  EXPECT_EQ(CBgmManager::Instance().Get(broken), nullptr);
  EXPECT_EQ(boxes.Count(), 0u);

  Track("env/wind.ogg", 1.0, 300);
  PlayEnvSound("env/wind.ogg", 0, 0);
  auto out = Run(1.5);
  // The track lasts 1 s, so sound at 1.2 s can only come from a second round. Silence would give
  // -3.
  EXPECT_EQ(Second(Window(out, 1.2, 1.45).hz), 0) << "loops";
  Handle wind = CurrentEnvHandle();
  FadeEnvSound(200, 0);
  EXPECT_TRUE(CurrentEnvHandle().IsNull());
  Run(0.4);
  EXPECT_EQ(CBgmManager::Instance().Get(wind), nullptr);
}

TEST_F(MusicTest, MemoryAndFileModesDecodeTheSameAudio) {
  Track("bgm/same.ogg", 1.5, 300, 2);
  OggStream file, memory;
  ASSERT_TRUE(file.OpenFile("bgm/same.ogg", false));
  ASSERT_TRUE(memory.OpenMemory("bgm/same.ogg", false));
  EXPECT_EQ(file.Format().nChannels, 2);
  EXPECT_EQ(file.Format().nAvgBytesPerSec, 44100u * 4);
  EXPECT_EQ(file.PcmLength(), memory.PcmLength());
  // The buffers are 1000 bytes longer than the track, so each Decode must report the track's
  // length and not the buffer's.
  Bytes a(file.PcmLength() + 1000), b(a.size());
  EXPECT_EQ(file.Decode(a.data(), static_cast<uint32_t>(a.size())), file.PcmLength());
  EXPECT_EQ(memory.Decode(b.data(), static_cast<uint32_t>(b.size())), memory.PcmLength());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.back(), 0) << "silence after the end";
  // Seeking back and decoding again gives the same bytes.
  ASSERT_TRUE(file.Seek(0.0));
  Bytes again(4096);
  file.Decode(again.data(), 4096);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), a.begin()));
}

TEST_F(MusicTest, CorruptAndTruncatedOggFilesFailOrEndCleanly) {
  Bytes good = EncodeOgg(1, kRate, 2.0, SteppedTone(kRate, 300, 100));
  Bytes garbage(good.size(), 0x5A);
  Bytes flipped = good;
  // Inverts one byte in 97 but leaves the first 200 alone, so the first Ogg page survives and the
  // damage begins in later ones.
  for (size_t i = 200; i < flipped.size(); i += 97) flipped[i] ^= 0xFF;
  Bytes cut(good.begin(), good.begin() + good.size() / 2);
  // The first page of a Vorbis stream takes 58 bytes, so this cut leaves the identification header
  // but not the comment and setup headers that decoding needs.
  Bytes headerOnly(good.begin(), good.begin() + 60);
  Write("bad/garbage.ogg", garbage);
  Write("bad/flipped.ogg", flipped);
  Write("bad/cut.ogg", cut);
  Write("bad/header.ogg", headerOnly);
  Write("bad/empty.ogg", Bytes());
  // One object goes through all the failing opens, so a failed open must leave it fit for the
  // next.
  OggStream s;
  EXPECT_FALSE(s.OpenFile("bad/garbage.ogg", true));
  EXPECT_FALSE(s.OpenMemory("bad/header.ogg", true));
  EXPECT_FALSE(s.OpenMemory("bad/empty.ogg", true));  // no copy from the empty buffer (sanitizer build)
  EXPECT_FALSE(s.OpenFile("bad/empty.ogg", true));
  EXPECT_FALSE(s.OpenFile("bad/missing.ogg", true));
  // Damaged audio decodes as far as it can, looping or not, and never hangs.
  for (const char* name : {"bad/flipped.ogg", "bad/cut.ogg"}) {
    for (bool loop : {false, true}) {
      SCOPED_TRACE(name);
      OggStream d;
      // Damage in the headers may make the open itself fail, which is accepted here too.
      if (!d.OpenFile(name, loop)) continue;
      // Room for 3 s of 16-bit mono against a 2 s track. Played once, it must come up short; a
      // looping stream may fill the buffer, so there it is enough that Decode returns.
      Bytes pcm(44100 * 2 * 3);
      const uint32_t got = d.Decode(pcm.data(), static_cast<uint32_t>(pcm.size()));
      if (!loop) {
        EXPECT_LT(got, pcm.size());
      }
    }
  }
}

TEST(LoopSideFile, ScansForTagsAndIgnoresValuesPastTheEnd) {
  struct Case {
    const char* what;
    Bytes bytes;
    double start, end;
  };
  Bytes tail = Sfl(1000, 2000);
  tail.insert(tail.end(), {'c', 'u', 'e'});  // a tag at the very end: its value would lie beyond
  Bytes nearEnd = Sfl(1000, 2000);
  // The tag and its 15 bytes make 19, while a 4-byte value at offset 16 needs 20. The parser must
  // skip this tag and keep the times found earlier.
  nearEnd.insert(nearEnd.end(), {'a', 'd', 't', 'l', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  Bytes onlyCue = Sfl(1000, 0);
  // 0xFFFFFF00 + 0x200 leaves 0x100 in 32 bits, so the expected end lies before the start.
  Bytes wraps = Sfl(0xFFFFFF00u, 0x200);  // start + length wraps around 32 bits
  Case cases[] = {
      {"both", Sfl(44100, 441000), 1.0, 11.0},
      {"tag at the end", tail, 1000.0 / 44100, 3000.0 / 44100},
      {"value short by one byte", nearEnd, 1000.0 / 44100, 3000.0 / 44100},
      {"length 0 leaves the times", onlyCue, -5, -6},
      {"empty", {}, -5, -6},
      {"sum wraps", wraps, 0xFFFFFF00u / 44100.0, 0x100 / 44100.0},
  };
  for (const Case& c : cases) {
    // Marker values that no file here produces: if they are still there after the call, the parser
    // left the outputs untouched.
    double start = -5, end = -6;
    OggStream::ParseLoopFile(c.bytes.data(), c.bytes.size(), 44100, &start, &end);
    EXPECT_NEAR(start, c.start, 1e-9) << c.what;
    EXPECT_NEAR(end, c.end, 1e-9) << c.what;
  }
}

// The manager's own threads open, refill and destroy streams, and stop cleanly.
TEST_F(MusicTest, ManagerThreadsPlayAndReleaseStreams) {
  // SetUp started the manager without threads and on the test's clock. It has to stop before the
  // clock source is replaced, and the threads start after that, so they run on real time.
  CBgmManager::Instance().Stop();
  platform::SetClockSource({});
  CBgmManager::Instance().Start(true);
  Track("bgm/threads.ogg", 2.0);
  PlayBgm("bgm/threads.ogg", 0, 100);
  Handle h = CurrentBgmHandle();
  bool playing = false;
  // Waits for at most 300 rounds of 10 ms, about 3 s plus the work itself, and stops as soon as
  // the stream plays. Each round pulls 441 frames, 10 ms of sound, to keep the output moving.
  for (int i = 0; i < 300 && !playing; ++i) {
    platform::Sleep(10);
    Pull(441);
    // Held while s is used, because a manager thread could destroy the stream between Get and the
    // reads. The lock ends with each round, so the threads can work during the sleep.
    QZ::CCriticalSectionLock lock(CBgmManager::Instance().Lock());
    BgmBuffer* s = CBgmManager::Instance().Get(h);
    playing = s && s->opened && s->buffer.IsPlaying();
  }
  EXPECT_TRUE(playing);
  StopBgm(0);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    platform::Sleep(10);
    // The pointer is compared but not followed, so no lock is held around it.
    gone = CBgmManager::Instance().Get(h) == nullptr;
  }
  EXPECT_TRUE(gone);
}
