/*
 * Reads and writes hit volumes as a name followed by the shape's floats. Make picks the class from
 * a stored type number, Read then fills the object, and Write emits the same fields in the same
 * order. Write does not put out the type, so the caller must store it.
 */
#include "mesh/bounding.h"

using namespace NamespaceProperty;

namespace {
bool VersionReadable(IByteReader* stream, int version) {
  return stream && version >= CBounding::kFirstVersion && version <= CBounding::kLastVersion;
}
}  // namespace

// The base volume has no fields: reading takes no bytes from the stream and only checks the stream
// and the version.
bool CBounding::Read(IByteReader* stream, int version) { return VersionReadable(stream, version); }

bool CBounding::Write(IByteWriter* stream) { return stream != nullptr; }

std::unique_ptr<CBounding> CBounding::Make(uint32_t type) {
  if (type == kSphere) return std::make_unique<CBoundingSphere>();
  if (type == kBox) return std::make_unique<CBoundingBox>();
  return nullptr;
}

bool CBoundingSphere::Read(IByteReader* stream, int version) {
  // The && chain fixes the field order and stops at the first failure, leaving earlier fields
  // already overwritten.
  return VersionReadable(stream, version) && ReadPrefixedString(*stream, name) && ReadF32(*stream, x) &&
         ReadF32(*stream, y) && ReadF32(*stream, z) && ReadF32(*stream, radius);
}

bool CBoundingSphere::Write(IByteWriter* stream) {
  return stream && WritePrefixedString(*stream, name) && WriteF32(*stream, x) && WriteF32(*stream, y) &&
         WriteF32(*stream, z) && WriteF32(*stream, radius);
}

bool CBoundingBox::Read(IByteReader* stream, int version) {
  if (!VersionReadable(stream, version) || !ReadPrefixedString(*stream, name)) return false;
  for (float& f : matrix)
    if (!ReadF32(*stream, f)) return false;
  return true;
}

bool CBoundingBox::Write(IByteWriter* stream) {
  if (!stream || !WritePrefixedString(*stream, name)) return false;
  for (float f : matrix)
    if (!WriteF32(*stream, f)) return false;
  return true;
}
