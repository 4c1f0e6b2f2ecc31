/*
 * Loads a set of named takes together with the node hierarchy that holds their key blocks. The
 * top-level read fills the name-to-index map, then the take lengths, then starts a recursive read
 * in which a node consumes its own record and after it its children, depth first. The take count
 * from the start of the data decides how many blocks a keyed node holds. Take and child counts are
 * checked against the bytes left before they are used, and a failed read leaves the object partly
 * filled.
 */
#include "mesh/take.h"

#include <memory>

#include "mesh/mesh_stream.h"
#include "property/file_byte_stream.h"

using namespace NamespaceProperty;

namespace {
int takeReadDepth = 0;
// A key block holds its two counts, one frame and one value.
constexpr uint32_t kMinVectorBlock = 12 + 12, kMinQuaternionBlock = 12 + 16;
// A node record holds its name's length, hasKeys and its child count.
constexpr uint32_t kMinNodeBytes = 4 + 1 + 4;
}  // namespace

bool CTakeNode::Read(IByteReader* stream, uint32_t takeCount) {
  mesh_io::CDepthGuard depth(takeReadDepth);
  if (!stream || depth.TooDeep()) return false;
  IByteReader& s = *stream;
  if (!ReadPrefixedString(s, name) || !ReadU8(s, hasKeys)) return false;
  DeleteChildren();
  translationKeys.clear();
  rotationKeys.clear();
  scaleKeys.clear();
  if (hasKeys) {
    // One take needs at least 24 + 28 + 24 = 76 bytes, so with 760 bytes left a takeCount of 11
    // fails here, before the three arrays are sized by it.
    if (takeCount > s.Remaining() / (2 * kMinVectorBlock + kMinQuaternionBlock)) return false;
    translationKeys.resize(takeCount);
    rotationKeys.resize(takeCount);
    scaleKeys.resize(takeCount);
    for (uint32_t t = 0; t < takeCount; ++t)
      if (!ReadCurveKeyBlock(s, translationKeys[t]) || !ReadCurveKeyBlock(s, rotationKeys[t]) ||
          !ReadCurveKeyBlock(s, scaleKeys[t]))
        return false;
  }
  uint32_t count;
  if (!ReadU32(s, count) || count > s.Remaining() / kMinNodeBytes) return false;
  for (uint32_t i = 0; i < count; ++i) {
    auto* child = new CTakeNode();
    // Linked before it is read, so that a child whose read fails already belongs to the tree.
    AppendChild(child);
    if (!child->Read(stream, takeCount)) return false;
  }
  return true;
}

bool CTakeNode::IsSameTree(const CTakeNode& other) const {
  if (name != other.name || childCount != other.childCount) return false;
  const CTakeNode* a = firstChild;
  const CTakeNode* b = other.firstChild;
  for (; a && b; a = a->nextSibling, b = b->nextSibling)
    if (!a->IsSameTree(*b)) return false;
  return !a && !b;
}

CTake::CTake() {
  takeIndexByName.max_load_factor(1.0f);
  takeIndexByName.rehash(11);
}

bool CTake::LoadFile(const char* fileName, CTake* take) {
  if (!fileName || !take) return false;
  std::unique_ptr<IByteReader> stream = OpenDataByteReader(fileName);
  return stream && take->Read(*stream);
}

bool CTake::Read(IByteReader& stream) {
  uint32_t count;
  // A name entry holds its length and its index; each take also has its length.
  if (!ReadU32(stream, count) || count > stream.Remaining() / 12) return false;
  takeCount = count;
  takeIndexByName.clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    int32_t index;
    if (!ReadPrefixedString(stream, name) || !ReadI32(stream, index)) return false;
    takeIndexByName[name] = index;  // a repeated name keeps its last index
  }
  return mesh_io::ReadElements(stream, count, takeLengths) && root.Read(&stream, count);
}
