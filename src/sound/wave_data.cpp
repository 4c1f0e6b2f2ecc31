#include "sound/wave_data.h"

#include <cstring>
#include <string>

#include "io/data_file.h"

using platform::WAVEFORMATEX;

namespace {

// Reads from a data file while keeping count of the bytes left, so that no length read from
// the file is used before it is checked against them.
class WaveReader {
 public:
  bool Open(const char* name) {
    if (!OpenDataFile(name, holder_, true)) return false;
    left_ = holder_->GetSize();
    return true;
  }
  uint32_t Left() const { return left_; }
  bool Bytes(void* out, uint32_t count) {
    if (count > left_) return false;
    if (count == 0) return true;
    if (!holder_->Read(out, count) || holder_->GetTransferred() != count) return false;
    left_ -= count;
    return true;
  }
  bool Skip(uint32_t count) {
    if (count > left_) return false;
    if (count && holder_->Seek(static_cast<int32_t>(count), 1) < 0) return false;
    left_ -= count;
    return true;
  }
  bool U16(uint16_t& v) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  bool U32(uint32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
  }
  bool Tag(const char* tag) {
    char b[4];
    return Bytes(b, 4) && std::memcmp(b, tag, 4) == 0;
  }
  // The fields of the 16-byte PCM format (without cbSize).
  bool Format(WAVEFORMATEX& f) {
    return U16(f.wFormatTag) && U16(f.nChannels) && U32(f.nSamplesPerSec) && U32(f.nAvgBytesPerSec) &&
           U16(f.nBlockAlign) && U16(f.wBitsPerSample);
  }
  bool Data(CWaveBuffer& wave, uint32_t length) {
    if (length > left_) return false;  // truncated file
    std::unique_ptr<uint8_t[]> data(new uint8_t[length]);
    if (!Bytes(data.get(), length)) return false;
    wave.data = std::move(data);
    wave.length = length;
    return true;
  }

 private:
  CFileReaderPtr holder_;
  uint32_t left_ = 0;
};

constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

}  // namespace

bool LoadWave(CWaveBuffer& wave, const char* name) {
  if (!name) return false;
  if (UseConvertedAssets()) {
    std::optional<std::string> converted = MakeConvertedName(name, ".cv3");
    if (!converted) return false;
    return ReadConvertedWave(converted->c_str(), wave);
  }
  return ReadRiffWave(name, wave);
}

bool ReadConvertedWave(const char* name, CWaveBuffer& wave) {
  WaveReader r;
  if (!r.Open(name)) return false;
  WAVEFORMATEX f;
  uint32_t length = 0;
  if (!r.Format(f) || !r.U16(f.cbSize) || !r.U32(length)) return false;
  if (length > r.Left()) return false;
  if (length != 0 && !r.Data(wave, length)) return false;
  wave.format = f;
  if (length == 0) wave.length = 0;
  return true;
}

bool ReadRiffWave(const char* name, CWaveBuffer& wave) {
  WaveReader r;
  if (!r.Open(name)) return false;
  uint32_t riffSize = 0, fmtSize = 0, dataLength = 0;
  if (!r.Tag("RIFF") || !r.U32(riffSize) || !r.Tag("WAVE") || !r.Tag("fmt ") || !r.U32(fmtSize)) return false;
  // The record holds the 16 bytes of PCM fields and cbSize; larger chunks (the extensible
  // format has 40 bytes) keep their first fields and the rest is skipped.
  if (fmtSize < 16 || fmtSize > r.Left()) return false;
  WAVEFORMATEX f;
  if (!r.Format(f)) return false;
  uint32_t used = 16;
  if (fmtSize >= 18) {
    if (!r.U16(f.cbSize)) return false;
    used = 18;
  }
  if (f.wFormatTag == kWaveFormatExtensible && fmtSize >= 40) {
    // The sub-format's first two bytes are the format tag it stands for (1 for PCM).
    uint16_t validBits, sub;
    uint32_t mask;
    if (!r.U16(validBits) || !r.U32(mask) || !r.U16(sub)) return false;
    used += 8;
    f.wFormatTag = sub;
  }
  f.cbSize = 0;
  if (!r.Skip(fmtSize - used + (fmtSize & 1))) return false;
  if (!r.Tag("data") || !r.U32(dataLength)) return false;
  if (dataLength == 0 || !r.Data(wave, dataLength)) return false;
  wave.format = f;
  return true;
}
