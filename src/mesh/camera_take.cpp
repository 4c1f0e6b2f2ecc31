#include "mesh/camera_take.h"

#include <cctype>
#include <charconv>

#include "mesh/mesh_stream.h"
#include "property/binder.h"
#include "property/file_byte_stream.h"

namespace NamespaceProperty {
// Camera switch curves hold 32-bit camera numbers.
template <>
struct CurveValueIo<int32_t> {
  static constexpr uint32_t kBytes = 4;
  static bool Read(IByteReader& r, int32_t& v) { return ReadI32(r, v); }
  static bool Write(IByteWriter& w, const int32_t& v) { return WriteI32(w, v); }
};
}  // namespace NamespaceProperty

using namespace NamespaceProperty;

namespace {

// The property's text as a decimal number (leading blanks allowed, trailing text ignored);
// the fallback when it is absent or does not start with a number.
float PropertyFloat(const std::map<std::string, std::string>& properties, const char* key, float fallback) {
  auto it = properties.find(key);
  if (it == properties.end()) return fallback;
  const char* p = it->second.data();
  const char* end = p + it->second.size();
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (p < end && *p == '+') ++p;
  float value = 0;
  auto [next, error] = std::from_chars(p, end, value);
  return error == std::errc() && next != p ? value : fallback;
}

}  // namespace

CCameraTake::CCameraTake() { ApplyMaps(); }

void CCameraTake::ApplyMaps() {
  auto keys = [this](const char* curveName, const std::type_info& type) -> void* {
    auto it = curves.find(curveName);
    void* out = nullptr;
    if (it == curves.end() || !it->second || !it->second->GetKeys(type, &out)) return nullptr;
    return out;
  };
  translateKeys = static_cast<TCurveKey<D3DXVECTOR3>*>(keys("Translate", typeid(TCurveKey<D3DXVECTOR3>)));
  rotateKeys = static_cast<TCurveKey<D3DXQUATERNION>*>(keys("Rotate", typeid(TCurveKey<D3DXQUATERNION>)));
  scaleKeys = static_cast<TCurveKey<D3DXVECTOR3>*>(keys("Scale", typeid(TCurveKey<D3DXVECTOR3>)));
  fieldOfViewKeys = static_cast<TCurveKey<float>*>(keys("FV", typeid(TCurveKey<float>)));
  upVector[0] = PropertyFloat(properties, "UpVector.x", 1.0f);
  upVector[1] = PropertyFloat(properties, "UpVector.y", 0.0f);
  upVector[2] = PropertyFloat(properties, "UpVector.z", 0.0f);
  focalLength = PropertyFloat(properties, "FocalLength", 1.0f);
  nearPlane = PropertyFloat(properties, "NearPlane", 0.0f);
  farPlane = PropertyFloat(properties, "FarPlane", 65535.0f);
}

bool CCameraTake::Read(IByteReader* stream, int version) {
  curves.clear();
  properties.clear();
  ApplyMaps();
  if (!stream) return false;
  uint32_t count;
  // A property is two strings, a curve at least its name, hash and block count.
  if (!ReadPrefixedString(*stream, name) || !ReadU32(*stream, count) || count > stream->Remaining() / 8) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!ReadPrefixedString(*stream, key) || !ReadPrefixedString(*stream, value)) return false;
    properties[key] = value;  // a repeated key keeps its last value
  }
  if (!ReadU32(*stream, count) || count > stream->Remaining() / 12) {
    ApplyMaps();
    return false;
  }
  bool result = true;
  for (uint32_t i = 0; i < count; ++i) {
    std::string curveName;
    uint32_t hash;
    ISerializable* object = nullptr;
    IPropertyBinder* binder = nullptr;
    bool ok = ReadPrefixedString(*stream, curveName) && ReadU32(*stream, hash) &&
              (binder = FindBinderByHash(hash)) != nullptr && binder->Create(&object) && object;
    if (ok && !object->Load(stream, version)) ok = false;
    if (!ok) {
      if (object) object->Release();
      result = false;
      break;
    }
    if (auto* curve = dynamic_cast<ICurveElement*>(object)) {
      curves[curveName] = std::shared_ptr<ICurveElement>(curve, [](ICurveElement* c) { c->Release(); });
    } else {
      // Its record was read whole, so the next curve can still be read.
      object->Release();
      result = false;
    }
  }
  ApplyMaps();
  return result;
}

bool CCameraTakeSet::LoadFile(const char* fileName) {
  if (!fileName) return false;
  std::unique_ptr<IByteReader> stream = OpenDataByteReader(fileName);
  uint32_t magic, version, skip;
  if (!stream || !ReadU32(*stream, magic) || magic != kCameraTakeMagic || !ReadU32(*stream, version) || version != 1 ||
      !ReadU32(*stream, skip) || !stream->Seek(int64_t(skip), kSeekCurrent))
    return false;
  return Read(stream.get(), int(version));
}

bool CCameraTakeSet::Read(IByteReader* stream, int version) {
  takeLengths.clear();
  takeIndexByName.clear();
  cameras.clear();
  if (!stream) return false;
  uint32_t count;
  // Each take has its length and a name entry of at least eight bytes.
  if (!ReadU32(*stream, count) || count > stream->Remaining() / 12) return false;
  takeCount = int32_t(count);
  if (!mesh_io::ReadElements(*stream, count, takeLengths)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    int32_t index;
    if (!ReadPrefixedString(*stream, name) || !ReadI32(*stream, index)) return false;
    takeIndexByName[name] = index;  // a repeated name keeps its last index
  }
  // A camera record holds at least its name length and two counts.
  if (!ReadI32(*stream, setValue) || !ReadU32(*stream, count) || count > stream->Remaining() / 12) return false;
  cameras.resize(count);
  for (CCameraTake& camera : cameras)
    if (!camera.Read(stream, version)) return false;
  switchCurves.clear();
  // A key block holds its two counts, one frame and one value.
  if (!ReadU32(*stream, count) || count > stream->Remaining() / 16) return false;
  switchCurves.resize(count);
  for (TCurveKey<int32_t>& curve : switchCurves)
    if (!ReadCurveKeyBlock(*stream, curve)) return false;
  return true;
}
