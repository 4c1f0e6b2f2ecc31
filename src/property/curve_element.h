#pragma once
// Animation curves: key blocks of frames and values, and the curve element record that
// holds a list of them. Records that hold a curve name its class by ClassHash.
#include <cstdint>
#include <list>
#include <typeinfo>
#include <vector>

#include "property/binder.h"
#include "property/binders.h"
#include "property/byte_stream.h"
#include "property/curve_values.h"
#include "property/serializable.h"

namespace NamespaceProperty {

// One key block. After reading, frames[0] is 0, frames[count] is -1 (end sentinel) and
// values[count] repeats values[count - 1].
template <class T>
struct TCurveKey {
  int32_t count = 0;
  std::vector<int32_t> frames;
  std::vector<T> values;
};

// Stored bytes of one value, and their reading and writing.
template <class T>
struct CurveValueIo;
template <>
struct CurveValueIo<float> {
  static constexpr uint32_t kBytes = 4;
  static bool Read(IByteReader& r, float& v) { return ReadF32(r, v); }
  static bool Write(IByteWriter& w, const float& v) { return WriteF32(w, v); }
};
template <>
struct CurveValueIo<D3DXVECTOR3> {
  static constexpr uint32_t kBytes = 12;
  static bool Read(IByteReader& r, D3DXVECTOR3& v) { return ReadF32(r, v.x) && ReadF32(r, v.y) && ReadF32(r, v.z); }
  static bool Write(IByteWriter& w, const D3DXVECTOR3& v) {
    return WriteF32(w, v.x) && WriteF32(w, v.y) && WriteF32(w, v.z);
  }
};
template <>
struct CurveValueIo<D3DXQUATERNION> {
  static constexpr uint32_t kBytes = 16;
  static bool Read(IByteReader& r, D3DXQUATERNION& v) {
    return ReadF32(r, v.x) && ReadF32(r, v.y) && ReadF32(r, v.z) && ReadF32(r, v.w);
  }
  static bool Write(IByteWriter& w, const D3DXQUATERNION& v) {
    return WriteF32(w, v.x) && WriteF32(w, v.y) && WriteF32(w, v.z) && WriteF32(w, v.w);
  }
};

// Reads one stored key block (n, n frames, n again, n values) with the fix-ups above.
// A block without keys, with two different counts, or longer than the bytes left fails.
template <class T>
bool ReadCurveKeyBlock(IByteReader& reader, TCurveKey<T>& block) {
  uint32_t n;
  if (!ReadU32(reader, n) || n == 0 || n > reader.Remaining() / 4) return false;
  std::vector<int32_t> frames(size_t(n) + 1);
  for (uint32_t i = 0; i < n; ++i)
    if (!ReadI32(reader, frames[i])) return false;
  frames[0] = 0;
  frames[n] = -1;
  uint32_t again;
  if (!ReadU32(reader, again) || again != n || n > reader.Remaining() / CurveValueIo<T>::kBytes) return false;
  std::vector<T> values(size_t(n) + 1);
  for (uint32_t i = 0; i < n; ++i)
    if (!CurveValueIo<T>::Read(reader, values[i])) return false;
  values[n] = values[n - 1];
  block.count = static_cast<int32_t>(n);
  block.frames = std::move(frames);
  block.values = std::move(values);
  return true;
}

// Writes a key block without its end sentinel and repeated last value.
template <class T>
bool WriteCurveKeyBlock(IByteWriter& writer, const TCurveKey<T>& block) {
  const uint32_t n = block.count > 0 ? static_cast<uint32_t>(block.count) : 0;
  bool ok = WriteU32(writer, n);
  for (uint32_t i = 0; i < n; ++i) ok = WriteI32(writer, i < block.frames.size() ? block.frames[i] : 0) && ok;
  ok = WriteU32(writer, n) && ok;
  for (uint32_t i = 0; i < n; ++i) ok = CurveValueIo<T>::Write(writer, i < block.values.size() ? block.values[i] : T{}) && ok;
  return ok;
}

class ICurveElement : public ISerializable {
 public:
  // Hands out the first key block (type TCurveKey<T>) or the block list; false for any
  // other type or a null out.
  virtual bool GetKeys(const std::type_info& type, void** out) = 0;
  virtual IPropertyBinder& GetBinder() = 0;
};

template <class T>
class CurveElement : public ICurveElement {
 public:
  using KeyList = std::list<TCurveKey<T>>;

  bool Save(IByteWriter* writer) override {
    if (!writer || !WriteU32(*writer, static_cast<uint32_t>(blocks.size()))) return false;
    for (const auto& block : blocks) WriteCurveKeyBlock(*writer, block);
    return true;
  }
  // The version is not used by curve records.
  bool Load(IByteReader* reader, int /*version*/) override {
    uint32_t count;
    if (!reader || !ReadU32(*reader, count)) return false;
    blocks.clear();
    // A block holds at least its two counts, one frame and one value.
    if (count > reader->Remaining() / (12 + CurveValueIo<T>::kBytes)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      blocks.emplace_back();
      if (!ReadCurveKeyBlock(*reader, blocks.back())) {
        blocks.clear();
        return false;
      }
    }
    return true;
  }
  bool GetKeys(const std::type_info& type, void** out) override {
    if (!out) return false;
    *out = nullptr;
    if (type == typeid(TCurveKey<T>)) {
      if (!blocks.empty()) *out = &blocks.front();
      return true;
    }
    if (type == typeid(KeyList)) {
      *out = &blocks;
      return true;
    }
    return false;
  }
  IPropertyBinder& GetBinder() override { return BinderOf<CurveElement<T>>(); }

  KeyList blocks;
};

}  // namespace NamespaceProperty
