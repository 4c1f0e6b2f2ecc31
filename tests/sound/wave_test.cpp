/*
 * Builds wave files in memory, writes them out and loads them through LoadWave, ReadRiffWave or
 * ReadConvertedWave, then compares the CWaveBuffer with what went in. The RIFF cases mark the
 * reader's limits: which chunk orders and `fmt ` sizes it takes and which it refuses. The last
 * tests hand a wave or a bad format to CDSBuffer and judge it by the mixed output or by the
 * recorded message boxes.
 */
#include "sound/wave_data.h"

#include "sound/ds_buffer.h"
#include "sound/pcm_convert.h"
#include "sound_fixtures.h"

using namespace soundtest;

namespace {
class WaveTest : public SoundTest {};

// 100 mono frames of 16 bits make 200 bytes, of which the truncated files below keep 190 (RIFF)
// and 199 (cv3).
Bytes SomePcm() { return Pcm(1, 22050, 16, 100, Tone(22050, 441)); }
}  // namespace

TEST_F(WaveTest, ConvertedAssetsReadTheCv3OfTheName) {
  // Only se.cv3 is written, so loading "se.wav" can succeed only through the replaced extension.
  Write("se.cv3", Cv3(2, 22050, 8, Bytes(40, 0x80)));
  SetUseConvertedAssets(true);
  CWaveBuffer wave;
  ASSERT_TRUE(LoadWave(wave, "se.wav"));
  EXPECT_EQ(wave.format.nChannels, 2);
  EXPECT_EQ(wave.format.nSamplesPerSec, 22050u);
  EXPECT_EQ(wave.format.wBitsPerSample, 8);
  EXPECT_EQ(wave.length, 40u);
  EXPECT_FALSE(LoadWave(wave, "a.wa"));
  // A ".cv3" of length 0 loads with no data.
  Write("empty.cv3", Cv3(1, 44100, 16, {}));
  CWaveBuffer none;
  ASSERT_TRUE(LoadWave(none, "empty.wav"));
  EXPECT_EQ(none.length, 0u);
  EXPECT_EQ(none.data, nullptr);
}

// Every malformed file fails its load; none reads past what the file holds.
TEST_F(WaveTest, MalformedFilesFailCleanly) {
  const Bytes pcm = SomePcm();
  Bytes truncatedWave = Wave(1, 22050, 16, pcm);
  truncatedWave.resize(truncatedWave.size() - 10);
  Bytes truncatedCv3 = Cv3(1, 22050, 16, pcm);
  truncatedCv3.resize(truncatedCv3.size() - 1);
  Bytes shortHeader = Cv3(1, 22050, 16, pcm);
  shortHeader.resize(20);
  // The reader wants `data` straight after `fmt `, so a LIST chunk between them fails the load
  // even though its own size is right. The zero RIFF size is not the cause: the extensible file in
  // the next test has it too and loads.
  Bytes chunkBetween;
  {
    testsupport::ByteWriter w;
    w.Str("RIFF").U32(0).Str("WAVE").Str("fmt ").U32(16);
    Format(w, 1, 1, 22050, 16);
    w.Str("LIST").U32(4).Str("INFO").Str("data").U32(static_cast<uint32_t>(pcm.size())).Bytes(pcm.data(), pcm.size());
    chunkBetween = w.bytes;
  }
  // The chunk claims almost 2 GB but only the 16 format bytes follow, so skipping the rest of it
  // has to end in a failed load.
  Bytes hugeFmt;
  {
    testsupport::ByteWriter w;
    w.Str("RIFF").U32(0).Str("WAVE").Str("fmt ").U32(0x7FFFFFF0);
    Format(w, 1, 1, 22050, 16);
    hugeFmt = w.bytes;
  }
  // Eight bytes cannot hold the 16 bytes of PCM fields. The data chunk after them is complete,
  // which leaves the format size as the reason to fail.
  Bytes tinyFmt;
  {
    testsupport::ByteWriter w;
    w.Str("RIFF").U32(0).Str("WAVE").Str("fmt ").U32(8).U32(0).U32(0).Str("data").U32(2).U16(0);
    tinyFmt = w.bytes;
  }
  // `converted` picks the reader that is called directly, so the global converted-assets setting
  // plays no part here. Note that a RIFF file with an empty data chunk is refused, while an empty
  // cv3 loads.
  struct Case {
    const char* name;
    Bytes bytes;
    bool converted;
  } cases[] = {
      {"truncated.wav", truncatedWave, false},
      {"empty_data.wav", Wave(1, 22050, 16, {}), false},
      {"between.wav", chunkBetween, false},
      {"huge_fmt.wav", hugeFmt, false},
      {"tiny_fmt.wav", tinyFmt, false},
      {"not_riff.wav", Bytes{'R', 'I', 'F', 'X'}, false},
      {"nothing.wav", Bytes{}, false},
      {"truncated.cv3", truncatedCv3, true},
      {"header.cv3", shortHeader, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.bytes);
    CWaveBuffer wave;
    EXPECT_FALSE(c.converted ? ReadConvertedWave(c.name, wave) : ReadRiffWave(c.name, wave));
  }
  CWaveBuffer wave;
  EXPECT_FALSE(ReadRiffWave("missing.wav", wave));
}

// Format chunks longer than the record (with cbSize, the 40-byte extensible form, an odd
// size with its pad byte) keep their PCM fields and skip the rest.
TEST_F(WaveTest, LongFormatChunksAreRead) {
  const Bytes pcm = SomePcm();
  Bytes extensible;
  {
    testsupport::ByteWriter w;
    w.Str("RIFF").U32(0).Str("WAVE").Str("fmt ").U32(40);
    Format(w, 0xFFFE, 1, 22050, 16);
    // These fields add 24 bytes to the 16 from Format, which gives the declared 40. The 1 that
    // opens the last field is the PCM tag, the value expected in wFormatTag after loading in place
    // of 0xFFFE.
    w.U16(22).U16(16).U32(4).U16(1).Bytes("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    w.Str("data").U32(static_cast<uint32_t>(pcm.size())).Bytes(pcm.data(), pcm.size());
    extensible = w.bytes;
  }
  Bytes odd = Wave(1, 22050, 16, pcm, 3);  // 19-byte chunk
  // 12 bytes of RIFF header, 8 of chunk header and 19 of body put the pad at offset 39, just
  // before `data`. RIFF aligns chunks to even sizes, and the 19 does not count the pad.
  odd.insert(odd.begin() + 12 + 8 + 19, 0);  // its pad byte
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {{"plain16.wav", Wave(1, 22050, 16, pcm, 0)},
               {"plain18.wav", Wave(1, 22050, 16, pcm)},
               {"padded.wav", odd},
               {"extensible.wav", extensible}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.bytes);
    CWaveBuffer wave;
    ASSERT_TRUE(ReadRiffWave(c.name, wave));
    EXPECT_EQ(wave.format.wFormatTag, 1);
    EXPECT_EQ(wave.format.nSamplesPerSec, 22050u);
    EXPECT_EQ(wave.length, pcm.size());
    EXPECT_EQ(std::memcmp(wave.data.get(), pcm.data(), pcm.size()), 0);
  }
}

// A wave of another rate or channel count keeps its pitch and length in a 44.1 kHz mono
// channel buffer instead of being copied byte for byte.
TEST_F(WaveTest, WavesOfOtherFormatsAreConvertedIntoChannelBuffers) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
  } cases[] = {{2, 22050, 16}, {1, 11025, 8}, {2, 48000, 16}, {1, 44100, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.rate);
    CWaveBuffer wave;
    Bytes pcm = Pcm(c.channels, c.rate, c.bits, c.rate / 2, Tone(c.rate, 441));
    wave.format = platform::MakePcmFormat(c.channels, c.rate, c.bits);
    wave.length = static_cast<uint32_t>(pcm.size());
    wave.data.reset(new uint8_t[pcm.size()]);
    std::memcpy(wave.data.get(), pcm.data(), pcm.size());
    CDSBuffer channel;
    // 0x40000 bytes hold nearly three seconds at 88200 bytes per second, so a half-second wave
    // leaves a long tail that must be silent.
    ASSERT_TRUE(channel.CreateFilled(0x40000, platform::MakePcmFormat(1, 44100, 16), nullptr));
    const uint32_t length = channel.FillFromWave(wave);
    // 22050 samples of 2 bytes are 44100 bytes. The slack is needed for 11025 Hz: half of that
    // rounds down to 5512 frames, which become 22048 samples or 44096 bytes.
    EXPECT_NEAR(length, 44100.0, 4.0) << "half a second of 16-bit mono";
    channel.Play(0);
    auto mixed = Pull(22050);
    EXPECT_NEAR(Frequency(mixed), 441.0, 8.0);
    EXPECT_NEAR(Peak(mixed), 0.5, 0.05);
    EXPECT_LT(Peak(Pull(4000)), 0.01) << "silence after the wave";
  }
}

TEST_F(WaveTest, FailedBufferCreationShowsItsBoxes) {
  platform::ScopedMessageBoxRecorder boxes;
  CDSBuffer b;
  WAVEFORMATEX bad = platform::MakePcmFormat(1, 44100, 24);
  EXPECT_FALSE(b.Create(bad, 1024));
  EXPECT_TRUE(boxes.Contains("DSound-Error", "テンポラリバッファの生成に失敗"));
  EXPECT_TRUE(boxes.Contains("DSound-Error", "DirectSoundBuffer8の取得に失敗"));
  // A buffer that was never made does nothing and reports no position.
  b.Play(0);
  b.Clear();
  // The failure value is all ones because 0 is a valid position, the start of the buffer.
  EXPECT_EQ(b.GetPlayPosition(), 0xFFFFFFFFu);
  EXPECT_FALSE(b.IsPlaying());
}
