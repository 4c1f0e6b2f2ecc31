#include "world2d/animation_data_2d.h"

#include <cstring>
#include <memory>

#include "io/data_file.h"
#include "platform/cp932.h"
#include "property/file_byte_stream.h"
#include "render/bitmap_data.h"
#include "render/texture_manager.h"

using NamespaceProperty::IByteReader;

namespace {

// Smallest stored sizes, for checking counts against the bytes left.
constexpr uint32_t kNameBytes = 128;
constexpr uint32_t kEntryMinBytes = 4;
constexpr uint32_t kTakeHeaderBytes = 9;
constexpr uint32_t kKeyMinBytes = 101;
constexpr uint32_t kListedBoxBytes = 18;

constexpr int32_t kAliasEntry = -2;
constexpr int32_t kContinuationEntry = -1;

// Little-endian fields read one by one; the first short read marks the stream failed and
// every later read gives 0.
class FieldReader {
 public:
  explicit FieldReader(IByteReader& reader) : reader_(reader) {}
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }
  uint32_t Remaining() const { return ok_ ? reader_.Remaining() : 0; }
  // Whether count records of at least minBytes each can still follow.
  bool Fits(int64_t count, uint32_t minBytes) {
    if (count < 0 || uint64_t(count) * minBytes > Remaining()) ok_ = false;
    return ok_;
  }
  bool Bytes(void* out, uint32_t n) {
    if (ok_ && !reader_.Read(out, n)) ok_ = false;
    if (!ok_) std::memset(out, 0, n);
    return ok_;
  }
  uint8_t U8() { return Le<uint8_t, 1>(); }
  int8_t I8() { return int8_t(U8()); }
  int16_t I16() { return int16_t(Le<uint16_t, 2>()); }
  uint32_t U32() { return Le<uint32_t, 4>(); }
  int32_t I32() { return int32_t(U32()); }

 private:
  template <class T, int N>
  T Le() {
    uint8_t b[N];
    Bytes(b, N);
    T v = 0;
    for (int i = N - 1; i >= 0; --i) v = T((v << 8) | b[i]);
    return v;
  }
  IByteReader& reader_;
  bool ok_ = true;
};

// The folder part of a path with its trailing separator; a trail byte of a double-byte
// character is never taken for a separator.
std::string FolderOf(const std::string& path) {
  const char* begin = path.c_str();
  const char* cut = begin;
  for (const char* p = begin; *p; p = platform::CharNext(p)) {
    if (*p == '/' || *p == '\\') cut = p + 1;
  }
  return std::string(begin, cut);
}

HitBox2D BoxFromRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  HitBox2D box;
  box.halfExtents = btVector3(btScalar((double(right) - left + 1) * 0.5), btScalar((double(bottom) - top + 1) * 0.5), 1);
  box.transform.setIdentity();
  box.transform.setOrigin(
      btVector3(btScalar((double(left) + right + 1) * 0.5), btScalar((double(top) + bottom + 1) * 0.5), 0));
  return box;
}

// A box of a world or contact list: built like the body box, then turned about the key's
// origin (clockwise on screen, y down).
bool ReadBoxList(FieldReader& in, std::vector<HitBox2D>& boxes) {
  int8_t count = in.I8();
  if (!in.Fits(count, kListedBoxBytes)) return false;
  boxes.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    int32_t left = in.I32(), top = in.I32(), right = in.I32(), bottom = in.I32();
    int16_t angle = in.I16();
    HitBox2D box = BoxFromRect(left, top, right, bottom);
    btMatrix3x3 rz;
    rz.setEulerZYX(0, 0, btScalar(angle) * SIMD_RADS_PER_DEG);
    box.transform.setBasis(rz);
    box.transform.setOrigin(rz * box.transform.getOrigin());
    boxes.push_back(box);
  }
  return in.Ok();
}

// Places the key's picture: the source rectangle of its texture, the corners scaled and
// turned as its draw mode says, with the pivot moved to the origin.
void PlaceSprite(AnimationKey2D& key, Handle texture, int16_t srcX, int16_t srcY, int16_t width, int16_t height,
                 int16_t pivotX, int16_t pivotY, uint8_t drawMode, int16_t scaleX, int16_t scaleY, int16_t angleY,
                 int16_t angleX, int16_t angleZ) {
  key.SetTextureRect(texture, srcX, srcY, width, height);
  key.ResetTransform();
  if (drawMode == 0) {
    key.Scale(2, 2, 2);
  } else if (drawMode == 2) {
    key.ScaleAbout(scaleX * 0.01f, scaleY * 0.01f, 1, pivotX, pivotY, 0);
    key.RotateAbout(angleZ, angleY, angleX, pivotX, pivotY, 0);
  }
  key.Translate(-float(pivotX), -float(pivotY), 0);
  for (int i = 0; i < 4; ++i) key.baseCorners[i] = key.corners[i];
}

bool ReadKey(FieldReader& in, AnimationKey2D& key, const std::vector<Handle>& fileTextures) {
  int32_t textureIndex = in.I32();
  int16_t srcX = in.I16(), srcY = in.I16(), width = in.I16(), height = in.I16();
  int16_t pivotX = in.I16(), pivotY = in.I16();
  key.duration = in.I16();
  uint8_t drawMode = in.U8();
  int16_t scaleX = 100, scaleY = 100, angleY = 0, angleX = 0, angleZ = 0;
  key.blend = 1;
  key.color = 0xFFFFFFFFu;
  if (drawMode == 2) {
    int16_t blendCode = in.I16();
    // Codes 0..2 give blend modes 1..3; any other code draws as the normal blend.
    key.blend = blendCode >= 0 && blendCode <= 2 ? blendCode + 1 : 1;
    uint32_t a = in.U8(), r = in.U8(), g = in.U8(), b = in.U8();
    key.color = a << 24 | r << 16 | g << 8 | b;
    scaleX = in.I16(), scaleY = in.I16();
    angleY = in.I16(), angleX = in.I16(), angleZ = in.I16();
  }
  for (int i = 0; i < 18; ++i) key.frameValues[i] = in.I16();
  key.frameValues[21] = in.I16();
  key.frameValues[22] = in.I16();
  key.frameValues[23] = in.U8();
  key.frameFlags[0] = in.U32();
  key.frameFlags[1] = in.U32();
  if (in.U8() != 0) {
    int32_t left = in.I32(), top = in.I32(), right = in.I32(), bottom = in.I32();
    key.bodyBox.push_back(BoxFromRect(left, top, right, bottom));
  }
  if (!ReadBoxList(in, key.worldBoxes) || !ReadBoxList(in, key.contactBoxes)) return false;
  for (int i = 0; i < 3; ++i) {
    key.pointX[i] = int16_t(in.I32());
    key.pointY[i] = int16_t(in.I32());
  }
  for (int i = 18; i < 21; ++i) key.frameValues[i] = in.I16();
  if (!in.Ok()) return false;

  // An index outside this file's textures gives a key without a picture, as a texture that
  // failed to load does.
  Handle texture{};
  if (textureIndex >= 0 && size_t(textureIndex) < fileTextures.size()) texture = fileTextures[size_t(textureIndex)];
  if (!texture.IsNull())
    PlaceSprite(key, texture, srcX, srcY, width, height, pivotX, pivotY, drawMode, scaleX, scaleY, angleY, angleX,
                angleZ);
  return true;
}

bool ReadTake(FieldReader& in, AnimationTake2D& take, const std::vector<Handle>& fileTextures) {
  take.takeValues[0] = in.I16();
  take.takeValues[1] = in.I16();
  take.loop = in.U8() != 0;
  int32_t keyCount = in.I32();
  if (!in.Fits(keyCount, kKeyMinBytes)) return false;
  take.keys.resize(size_t(keyCount));
  for (AnimationKey2D& key : take.keys) {
    if (!ReadKey(in, key, fileTextures)) return false;
    take.totalDuration += key.duration;
  }
  return true;
}

struct Alias {
  int32_t target, source;
};

// The entries of one file, kept aside until the whole file has been read.
struct FileContents {
  std::list<AnimationTake2D> takes;
  std::vector<std::pair<int32_t, AnimationTake2D*>> motions;  // in file order
  std::vector<Alias> aliases;
};

bool ReadEntries(FieldReader& in, FileContents& contents, const std::vector<Handle>& fileTextures) {
  int32_t entryCount = in.I32();
  if (!in.Fits(entryCount, kEntryMinBytes)) return false;
  AnimationTake2D* last = nullptr;
  for (int32_t e = 0; e < entryCount; ++e) {
    int32_t id = in.I32();
    if (id == kAliasEntry) {
      int32_t target = in.I32(), source = in.I32();
      contents.aliases.push_back({target, source});
      if (!in.Ok()) return false;
      continue;
    }
    if (!in.Fits(1, kTakeHeaderBytes)) return false;
    AnimationTake2D& take = contents.takes.emplace_back();
    if (!ReadTake(in, take, fileTextures)) return false;
    if (id == kContinuationEntry) {
      if (!last) {
        // A continuation with no take before it in the file belongs to no motion: dropped.
        contents.takes.pop_back();
        continue;
      }
      take.prev = last;
      last->next = &take;
    } else {
      contents.motions.emplace_back(id, &take);
    }
    last = &take;
  }
  return in.Ok();
}

}  // namespace

Handle CreateAnimationTexture(const std::string& path) {
  return CTextureManager::Instance().CreateTextureFromFile(path.c_str());
}

void ReleaseAnimationTexture(Handle texture) {
  if (!texture.IsNull()) CTextureManager::Instance().ReleaseTexture(texture);
}

void AnimationData2D::Clear() {
  for (Handle texture : animationTextures) ReleaseAnimationTexture(texture);
  animationTextures.clear();
  animationMotions.clear();
  takeStore.clear();
}

AnimationTake2D* AnimationData2D::FindMotion(int32_t id) const {
  auto it = animationMotions.find(id);
  return it == animationMotions.end() ? nullptr : it->second;
}

bool LoadAnimationData2D(AnimationData2D& data, const std::string& path) {
  CFileReaderPtr file;
  if (!OpenDataFile(path, file, true) || !file) return false;
  NamespaceProperty::CFileByteReader stream(*file);
  FieldReader in(stream);
  const std::string folder = FolderOf(path);

  in.U8();  // not used
  int16_t textureCount = in.I16();
  if (!in.Fits(textureCount, kNameBytes)) return false;

  const size_t base = data.animationTextures.size();
  std::vector<Handle> fileTextures;
  fileTextures.reserve(size_t(textureCount));
  for (int i = 0; i < textureCount; ++i) {
    char name[kNameBytes + 1] = {};
    in.Bytes(name, kNameBytes);
    fileTextures.push_back(CreateAnimationTexture(folder + name));
  }

  FileContents contents;
  if (!in.Ok() || !ReadEntries(in, contents, fileTextures)) {
    for (Handle texture : fileTextures) ReleaseAnimationTexture(texture);
    return false;
  }

  data.animationTextures.resize(base);
  data.animationTextures.insert(data.animationTextures.end(), fileTextures.begin(), fileTextures.end());
  data.takeStore.splice(data.takeStore.end(), contents.takes);
  for (const auto& [id, take] : contents.motions) data.animationMotions[id] = take;
  for (const Alias& alias : contents.aliases) {
    if (AnimationTake2D* source = data.FindMotion(alias.source)) data.animationMotions[alias.target] = source;
  }
  return true;
}

bool LoadAnimationData2DWithPalette(AnimationData2D& data, const std::string& path, const std::string& palettePath) {
  // A palette that cannot be read leaves the shared one as it was; the animation data still load.
  LoadPalette(GetCurrentPalette(), palettePath.c_str(), 16);
  return LoadAnimationData2D(data, path);
}
