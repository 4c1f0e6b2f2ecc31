#pragma once
// Fixtures of the sound tests: a temporary game folder, WAVE/".cv3"/".sfl" bytes, Ogg files
// encoded here, and a device whose mixed output the tests pull themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "io/data_file.h"
#include "platform/audio/audio_mixer.h"
#include "platform/files/file.h"
#include "platform/system.h"
#include "sound/ds_device.h"
#include "support/byte_writer.h"

namespace soundtest {

using Bytes = std::vector<uint8_t>;

// A sample source: the value at frame i of channel c, in -1..1.
using Signal = std::function<double(uint32_t frame, int channel)>;

// A sine whose frequency is base + step * k during second k, so that the pitch heard tells
// the position in the track.
inline Signal SteppedTone(uint32_t rate, double base, double step, double peak = 0.5) {
  auto phase = std::make_shared<double>(0.0);
  auto last = std::make_shared<int64_t>(-1);
  return [=](uint32_t frame, int channel) {
    if (channel == 0 && static_cast<int64_t>(frame) != *last) {
      double f = base + step * (frame / rate);
      *phase += 2 * M_PI * f / rate;
      *last = frame;
    }
    return peak * std::sin(*phase);
  };
}

inline Signal Tone(uint32_t rate, double hz, double peak = 0.5) { return SteppedTone(rate, hz, 0, peak); }

inline Bytes Pcm(uint16_t channels, uint32_t /*rate*/, uint16_t bits, uint32_t frames, const Signal& s) {
  testsupport::ByteWriter w;
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      double v = s(i, c);
      if (bits == 8) w.U8(static_cast<uint8_t>(std::lrint(128 + v * 127)));
      else w.U16(static_cast<uint16_t>(static_cast<int16_t>(std::lrint(v * 32767))));
    }
  return w.bytes;
}

inline void Format(testsupport::ByteWriter& w, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  w.U16(tag).U16(channels).U32(rate).U32(rate * channels * bits / 8).U16(channels * bits / 8).U16(bits);
}

// "RIFF" size "WAVE" "fmt " n <format> "data" length <pcm>, with optional extra format bytes.
inline Bytes Wave(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& pcm, uint32_t fmtExtra = 2) {
  testsupport::ByteWriter w;
  w.Str("RIFF").U32(0).Str("WAVE").Str("fmt ").U32(16 + fmtExtra);
  w.U16(1).U16(channels).U32(rate).U32(rate * channels * bits / 8).U16(channels * bits / 8).U16(bits);
  for (uint32_t i = 0; i < fmtExtra; ++i) w.U8(0);
  w.Str("data").U32(static_cast<uint32_t>(pcm.size())).Bytes(pcm.data(), pcm.size());
  return w.bytes;
}

// ".cv3": the 18-byte format, the u32 length, the PCM.
inline Bytes Cv3(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& pcm) {
  testsupport::ByteWriter w;
  w.U16(1).U16(channels).U32(rate).U32(rate * channels * bits / 8).U16(channels * bits / 8).U16(bits).U16(0);
  w.U32(static_cast<uint32_t>(pcm.size())).Bytes(pcm.data(), pcm.size());
  return w.bytes;
}

// A loop side file: a "cue " chunk whose value at +16 is the start sample and an "adtl"
// list whose value at +16 is the length in samples.
inline Bytes Sfl(uint32_t startSample, uint32_t lengthSamples) {
  testsupport::ByteWriter w;
  w.Str("RIFF").U32(0).Str("WAVE");
  // From "cue ": size, count, cue id, then at +16 the start sample.
  w.Str("cue ").U32(28).U32(1).U32(1).U32(startSample).Str("data").U32(0).U32(0).U32(startSample);
  // From "adtl": "ltxt", size, cue id, then at +16 the length in samples.
  w.Str("LIST").U32(32).Str("adtl").Str("ltxt").U32(20).U32(1).U32(lengthSamples).U32(0).U32(0).U32(0);
  return w.bytes;
}

// Encodes an Ogg Vorbis file of the signal.
inline Bytes EncodeOgg(int channels, uint32_t rate, double seconds, const Signal& s) {
  Bytes out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, static_cast<long>(rate), 0.4f), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 7);
  ogg_page og;
  ogg_packet op, header, comment, code;
  auto page = [&] { out.insert(out.end(), og.header, og.header + og.header_len), out.insert(out.end(), og.body, og.body + og.body_len); };
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  while (ogg_stream_flush(&os, &og)) page();
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) page();
      }
    }
  };
  const uint32_t total = static_cast<uint32_t>(seconds * rate);
  for (uint32_t at = 0; at < total;) {
    const uint32_t n = std::min<uint32_t>(4096, total - at);
    float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) buf[c][i] = static_cast<float>(s(at + i, c));
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    drain();
    at += n;
  }
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og)) page();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// Rising zero crossings per second in one channel of interleaved stereo output.
inline double Frequency(const std::vector<float>& mixed, int channel = 0) {
  int crossings = 0;
  const size_t frames = mixed.size() / 2;
  for (size_t i = 1; i < frames; ++i)
    if (mixed[(i - 1) * 2 + channel] < 0 && mixed[i * 2 + channel] >= 0) ++crossings;
  return frames ? crossings * 44100.0 / frames : 0;
}

inline double Peak(const std::vector<float>& mixed, int channel = 0) {
  double p = 0;
  for (size_t i = channel; i < mixed.size(); i += 2) p = std::max(p, std::fabs(double(mixed[i])));
  return p;
}

// A temporary game folder with a sound device whose output is pulled by the test.
class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kn-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    dir_ += "/";
    previousFolder_ = platform::GetGameFolder();
    platform::SetGameFolder(dir_);
    SetUseConvertedAssets(false);
    platform::SetAudioOutputEnabled(false);
    ASSERT_TRUE(InitDirectSound(nullptr, 1));
  }
  void TearDown() override {
    ReleaseDirectSound();
    platform::SetAudioOutputEnabled(true);
    platform::SetGameFolder(previousFolder_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  // Writes a file under the game folder (folders made as needed).
  void Write(const std::string& name, const Bytes& bytes) {
    std::string path = dir_ + name;
    for (size_t i = dir_.size(); i < path.size(); ++i)
      if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  void WriteText(const std::string& name, const std::string& text) { Write(name, Bytes(text.begin(), text.end())); }
  std::vector<float> Pull(uint32_t frames) {
    std::vector<float> out(frames * 2);
    GetDirectSound()->Mixer().Mix(out.data(), frames);
    return out;
  }
  std::string dir_;
  std::string previousFolder_;
};

}  // namespace soundtest
