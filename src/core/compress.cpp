#include "core/compress.h"

#include <zlib.h>

uint32_t CompressBuffer(uint32_t destinationCapacity, const void* source, uint32_t sourceLength, void* destination) {
  if (!source || !destination) return 0;
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = sourceLength;
  stream.next_out = static_cast<Bytef*>(destination);
  stream.avail_out = destinationCapacity;
  int rc = deflate(&stream, Z_FINISH);
  uint32_t left = stream.avail_out;
  if (deflateEnd(&stream) != Z_OK && rc == Z_STREAM_END) return 0;
  // Only a finished stream is a result: Z_OK means it did not fit.
  if (rc != Z_STREAM_END) return 0;
  return destinationCapacity - left;
}

uint32_t UncompressBuffer(const void* source, uint32_t sourceLength, void* destination) {
  if (!source || !destination) return 0;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  stream.avail_in = sourceLength;
  stream.next_out = static_cast<Bytef*>(destination);
  stream.avail_out = kUncompressLimit;
  int rc = inflate(&stream, Z_NO_FLUSH);
  uint32_t left = stream.avail_out;
  inflateEnd(&stream);
  // A stream that stops before its end (a damaged file) is a failure, not good data.
  if (rc != Z_STREAM_END) return 0;
  return kUncompressLimit - left;
}
