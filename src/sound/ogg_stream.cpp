/*
 * Decodes Ogg Vorbis into 16-bit PCM through vorbisfile. OpenFile and OpenMemory differ only in
 * where the bytes come from; both end in OpenDecoder, which hands the library this object as the
 * data source together with the matching set of callbacks. The object must therefore stay at its
 * address while open. Decode then pulls PCM and loops by loopStart and loopEnd, which are set at
 * open and may be replaced from the side file. There is no locking, so calls on one stream must
 * not overlap.
 */
#include "sound/ogg_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/data_file.h"

bool OggStream::OpenFile(const char* name, bool loop) {
  Close();
  if (!name || !OpenDataFile(name, reader_, true)) return false;
  size_ = reader_->GetSize();
  position_ = 0;
  return OpenDecoder(false, loop, name);
}

bool OggStream::OpenMemory(const char* name, bool loop) {
  Close();
  if (!name || !OpenDataFile(name, reader_, true)) return false;
  size_ = reader_->GetSize();
  memory_.resize(size_);
  // A short read counts as a failure, because the decoder would otherwise run over bytes that were
  // never filled. An empty file skips the read and is left for the decoder to refuse.
  if (size_ && (!reader_->Read(memory_.data(), size_) || reader_->GetTransferred() != size_)) {
    reader_.reset();
    memory_.clear();
    return false;
  }
  reader_.reset();  // the decoder reads the copy
  position_ = 0;
  return OpenDecoder(true, loop, name);
}

bool OggStream::OpenDecoder(bool memoryMode, bool loop, const char* name) {
  ov_callbacks callbacks;
  if (memoryMode) {
    callbacks = {&OggStream::MemoryRead, &OggStream::MemorySeek, &OggStream::MemoryClose, &OggStream::MemoryTell};
  } else {
    callbacks = {&OggStream::FileRead, &OggStream::FileSeek, &OggStream::FileClose, &OggStream::FileTell};
  }
  // When this call fails the library does not run the close callback, so the reader and the copy
  // are dropped by hand.
  if (ov_open_callbacks(this, &decoder_, nullptr, 0, callbacks) != 0) {
    reader_.reset();
    memory_.clear();
    memory_.shrink_to_fit();
    return false;
  }
  info_ = ov_info(&decoder_, -1);
  if (!info_ || info_->channels < 1 || info_->channels > 2 || info_->rate <= 0) {
    // Only mono and stereo streams can be played.
    ov_clear(&decoder_);
    reader_.reset();
    memory_.clear();
    return false;
  }
  // Set only once the format is accepted; Tell, Seek, PcmLength and Decode test it before they
  // touch the decoder.
  open_ = true;
  format_ = platform::MakePcmFormat(static_cast<uint16_t>(info_->channels), static_cast<uint32_t>(info_->rate), 16);
  loopStart = 0;
  // These are the defaults for a stream without a side file. Usable points in a side file replace
  // both, even when loop is false.
  loopEnd = loop ? -1 : 0;
  ReadLoopFile(name);
  return true;
}

void OggStream::Close() {
  // Does nothing on a closed stream, so a reopen and the destructor can both call it.
  if (!open_) return;
  ov_clear(&decoder_);  // its close callback drops the file reader
  reader_.reset();
  memory_.clear();
  memory_.shrink_to_fit();
  info_ = nullptr;
  open_ = false;
}

double OggStream::Tell() { return open_ ? ov_time_tell(&decoder_) : 0.0; }

// A negative time is taken as the start of the stream; a closed stream or a refused seek gives
// false.
bool OggStream::Seek(double seconds) { return open_ && ov_time_seek(&decoder_, std::max(0.0, seconds)) == 0; }

uint32_t OggStream::PcmLength() {
  if (!open_) return 0;
  // The total counts samples per channel, so one block covers all channels: 44100 samples of
  // 16-bit stereo give 44100 * 4 = 176400 bytes. A negative total is the library's error value and
  // becomes 0.
  ogg_int64_t samples = ov_pcm_total(&decoder_, -1);
  if (samples < 0) return 0;
  return static_cast<uint32_t>(std::min<ogg_int64_t>(samples * format_.nBlockAlign, 0xFFFFFFFFu));
}

// Fills the destination in steps, since ov_read may return less than it was asked for. Each pass
// either adds bytes, skips a gap, restarts the stream, or pads the rest with silence and returns.
uint32_t OggStream::Decode(uint8_t* destination, uint32_t length) {
  if (!open_) {
    std::memset(destination, 0, length);
    return 0;
  }
  uint32_t done = 0;
  // Counts gaps in a row: 64 are skipped, the next is treated as the end of the stream, and any
  // decoded data sets the count back to 0.
  int holes = 0;
  bool restarted = false;  // a restart that delivers nothing means the stream holds no audio
  while (done < length) {
    const int want = static_cast<int>(std::min<uint32_t>(4096, length - done));
    int bitstream = 0;
    long got = ov_read(&decoder_, reinterpret_cast<char*>(destination + done), want, 0, 2, 1, &bitstream);
    if (got == OV_HOLE) {
      // A gap in the data: skip it and go on, unless the stream is nothing but gaps.
      if (++holes <= 64) continue;
      got = 0;
    } else if (got < 0) {
      got = 0;  // a broken stream ends here
    }
    if (got > 0) {
      holes = 0;
      restarted = false;
      done += static_cast<uint32_t>(got);
      // The end time is checked after each block, so playback can run slightly past it. The
      // overshoot is carried into the jump to keep the beat: with start 2, end 10 and t = 10.02,
      // decoding goes on at 2.02.
      if (loopEnd > 0) {
        const double t = ov_time_tell(&decoder_);
        if (t > loopEnd) ov_time_seek(&decoder_, std::max(0.0, t - loopEnd + loopStart));
      }
      continue;
    }
    // Reached at the end of the data. Without looping, after a restart that brought nothing, or
    // when the seek fails, the rest is silence and the smaller return value tells the caller so;
    // otherwise decoding begins again at 0.
    if (loopEnd == 0 || restarted || ov_time_seek(&decoder_, 0.0) != 0) {
      std::memset(destination + done, 0, length - done);
      return done;
    }
    restarted = true;
  }
  return length;
}

// Scans byte by byte for the two tags instead of walking a chunk structure, so the tags may stand
// at any offset.
void OggStream::ParseLoopFile(const uint8_t* bytes, size_t size, uint32_t rate, double* loopStart, double* loopEnd) {
  uint32_t start = 0, length = 0;
  auto u32At = [&](size_t at) {
    // The top byte is cast to unsigned before the shift, because a value of 128 or more shifted by
    // 24 would not fit a signed int.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  };
  for (size_t i = 0; i < size; ++i) {
    // The value occupies bytes 16 to 19 after the match, so 20 bytes must remain; a tag at offset
    // 0 needs a size of at least 20.
    const bool valueFits = i + 20 <= size;
    if (i + 3 <= size && std::memcmp(bytes + i, "cue", 3) == 0 && valueFits) start = u32At(i + 16);
    if (i + 4 <= size && std::memcmp(bytes + i, "adtl", 4) == 0 && valueFits) length = u32At(i + 16);
  }
  // Samples become seconds: start 44100 and length 88200 at rate 44100 give 1.0 and 3.0. Otherwise
  // the caller's times stay as they were.
  if (start != 0 && length != 0 && rate != 0) {
    *loopStart = static_cast<double>(start) / rate;
    *loopEnd = static_cast<double>(static_cast<uint32_t>(start + length)) / rate;
  }
}

void OggStream::ReadLoopFile(const char* name) {
  std::string side = name;
  if (side.size() < 3) return;
  // The last three characters are swapped whatever they are, so "a.ogg" becomes "a.sfl".
  side.replace(side.size() - 3, 3, "sfl");
  CFileReaderPtr holder;
  if (!OpenDataFile(side, holder, true)) return;
  const uint32_t size = holder->GetSize();
  if (size == 0) return;
  std::vector<uint8_t> bytes(size);
  if (!holder->Read(bytes.data(), size)) return;
  // Trimmed to what was really delivered, so that the parser does not scan the zero-filled tail.
  bytes.resize(std::min(size, holder->GetTransferred()));
  ParseLoopFile(bytes.data(), bytes.size(), format_.nSamplesPerSec, &loopStart, &loopEnd);
}

// ---- file callbacks: through the data-file reader ----

size_t OggStream::FileRead(void* ptr, size_t size, size_t count, void* source) {
  auto* self = static_cast<OggStream*>(source);
  if (!self->reader_ || size == 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(size) * count;
  if (bytes > 0x7FFFFFFF) return 0;
  if (!self->reader_->Read(ptr, static_cast<uint32_t>(bytes))) return 0;
  // The library expects the fread convention, a count of items and not of bytes.
  return self->reader_->GetTransferred() / size;
}

int OggStream::FileSeek(void* source, ogg_int64_t offset, int origin) {
  auto* self = static_cast<OggStream*>(source);
  if (!self->reader_) return -1;
  // The reader takes 0, 1 and 2 for start, current position and end, and its offset is 32 bits
  // wide, so larger offsets are refused below instead of being cut.
  int32_t from;
  switch (origin) {
    case SEEK_SET: from = 0; break;
    case SEEK_CUR: from = 1; break;
    case SEEK_END: from = 2; break;
    default: return -1;
  }
  if (offset < INT32_MIN || offset > INT32_MAX) return -1;
  return self->reader_->Seek(static_cast<int32_t>(offset), from) < 0 ? -1 : 0;
}

long OggStream::FileTell(void* source) {
  auto* self = static_cast<OggStream*>(source);
  // A move of 0 from the current position reports where the reader stands.
  return self->reader_ ? self->reader_->Seek(0, 1) : -1;
}

int OggStream::FileClose(void* source) {
  static_cast<OggStream*>(source)->reader_.reset();
  return 0;
}

// ---- memory callbacks: over the whole file read at open ----

size_t OggStream::MemoryRead(void* ptr, size_t size, size_t count, void* source) {
  auto* self = static_cast<OggStream*>(source);
  if (size == 0) return 0;
  const uint64_t want = static_cast<uint64_t>(size) * count;
  // position_ does not pass size_, because reads stop at the end and MemorySeek pins it there, so
  // the subtraction cannot wrap.
  const uint64_t copy = std::min<uint64_t>(want, self->size_ - self->position_);
  if (copy == 0) return 0;  // an empty file has no buffer to copy from
  std::memcpy(ptr, self->memory_.data() + self->position_, static_cast<size_t>(copy));
  self->position_ += static_cast<uint32_t>(copy);
  return static_cast<size_t>(copy / size);
}

int OggStream::MemorySeek(void* source, ogg_int64_t offset, int origin) {
  auto* self = static_cast<OggStream*>(source);
  ogg_int64_t target;
  switch (origin) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->position_ + offset; break;
    case SEEK_END: target = self->size_ + offset; break;
    default: return -1;
  }
  if (target < 0) return -1;
  // A target past the end parks the position at the end and still reports failure; a target equal
  // to the size is allowed and makes the next read return 0.
  if (target > self->size_) {
    self->position_ = self->size_;
    return -1;
  }
  self->position_ = static_cast<uint32_t>(target);
  return 0;
}

long OggStream::MemoryTell(void* source) { return static_cast<long>(static_cast<OggStream*>(source)->position_); }

// Nothing is held open here; Close frees the copy itself.
int OggStream::MemoryClose(void*) { return 0; }
