#pragma once
// An Ogg Vorbis decoder over a data file, read through the file (file mode) or from a copy of
// the whole file in memory (memory mode), with the loop points of its ".sfl" side file.
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <vector>

#include "io/file_reader.h"
#include "platform/audio/dsound.h"

class OggStream {
 public:
  OggStream() = default;
  OggStream(const OggStream&) = delete;
  OggStream& operator=(const OggStream&) = delete;
  ~OggStream() { Close(); }

  bool OpenFile(const char* name, bool loop);
  bool OpenMemory(const char* name, bool loop);
  void Close();
  // Fills length bytes of 16-bit little-endian PCM, looping as the loop times say; without
  // looping the rest after the end is silence. Returns the bytes decoded.
  uint32_t Decode(uint8_t* destination, uint32_t length);

  bool IsOpen() const { return open_; }
  const platform::WAVEFORMATEX& Format() const { return format_; }
  double Tell();
  bool Seek(double seconds);
  // Bytes of the whole stream's PCM (samples x channels x 2).
  uint32_t PcmLength();

  // Loop points of a side file's bytes: "cue" gives the start sample at +16, "adtl" the
  // length at +16; later matches win, a match whose value would lie past the end is ignored.
  // Sets the times only when both are non-zero.
  static void ParseLoopFile(const uint8_t* bytes, size_t size, uint32_t rate, double* loopStart, double* loopEnd);

  double loopStart = 0;  // seconds
  double loopEnd = 0;    // 0 no looping, -1 loop at the end, > 0 loop end time

 private:
  bool OpenDecoder(bool memoryMode, bool loop, const char* name);
  void ReadLoopFile(const char* name);

  static size_t FileRead(void* ptr, size_t size, size_t count, void* source);
  static int FileSeek(void* source, ogg_int64_t offset, int origin);
  static long FileTell(void* source);
  static int FileClose(void* source);
  static size_t MemoryRead(void* ptr, size_t size, size_t count, void* source);
  static int MemorySeek(void* source, ogg_int64_t offset, int origin);
  static long MemoryTell(void* source);
  static int MemoryClose(void* source);

  CFileReaderPtr reader_;
  std::vector<uint8_t> memory_;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
  OggVorbis_File decoder_{};
  vorbis_info* info_ = nullptr;
  bool open_ = false;
  platform::WAVEFORMATEX format_;
};
