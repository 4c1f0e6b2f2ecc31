/*
 * Takes and their keys are serialised straight into an entry buffer as they are added, while
 * texture names are kept apart in a list. Bytes() then joins the two behind a header, since both
 * counts must precede their data and are known only at the end. Calls chain, and entries come out
 * in call order.
 */
#pragma once
// Builds 2D animation data files field by field for the tests.
#include <string>
#include <vector>

#include "support/byte_writer.h"

namespace world2dtest {

struct KeyBox {
  int32_t left, top, right, bottom;
  int16_t angle = 0;
};

struct KeyRecord {
  int32_t textureIndex = 0;
  int16_t srcX = 0, srcY = 0, width = 16, height = 8;
  int16_t pivotX = 0, pivotY = 0;
  int16_t duration = 1;
  uint8_t drawMode = 1;
  // drawMode 2 only
  int16_t blendCode = 0;
  uint8_t alpha = 255, red = 255, green = 255, blue = 255;
  int16_t scaleX = 100, scaleY = 100, angleY = 0, angleX = 0, angleZ = 0;
  int16_t frameValues[24] = {};
  uint32_t flags0 = 0, flags1 = 0;
  bool hasBody = false;
  // Its angle is never written; only boxes in the two lists carry one.
  KeyBox body{0, 0, 0, 0};
  std::vector<KeyBox> worldBoxes, contactBoxes;
  int32_t points[6] = {};  // x0, y0, x1, y1, x2, y2
};

struct TakeRecord {
  int16_t value0 = 0, value1 = 0;
  bool loop = false;
  std::vector<KeyRecord> keys;
};

class AnimationFileWriter {
 public:
  AnimationFileWriter& Texture(const std::string& name) {
    textures_.push_back(name);
    return *this;
  }
  AnimationFileWriter& Motion(int32_t id, const TakeRecord& take) {
    entries_.I32(id);
    WriteTake(take);
    ++entryCount_;
    return *this;
  }
  // Id -1 marks the entry, so Motion should not be given -1 or -2 for an ordinary take.
  AnimationFileWriter& Continuation(const TakeRecord& take) { return Motion(-1, take); }
  // An alias has no take after it: just -2 and the two ids, 12 bytes, still counted as an entry.
  AnimationFileWriter& Alias(int32_t target, int32_t source) {
    entries_.I32(-2).I32(target).I32(source);
    ++entryCount_;
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    testsupport::ByteWriter w;
    w.U8(0).U16(uint16_t(textures_.size()));
    for (const std::string& name : textures_) {
      std::string field = name;
      // Names fill a fixed 128 bytes, zero-padded; a longer one is cut, and one of 128 or more has
      // no terminator.
      field.resize(128, '\0');
      w.Str(field);
    }
    w.I32(entryCount_);
    w.Bytes(entries_.bytes.data(), entries_.bytes.size());
    return w.bytes;
  }

 private:
  void WriteBoxes(const std::vector<KeyBox>& boxes) {
    // The count is one byte, so a list must hold at most 255 boxes.
    entries_.U8(uint8_t(boxes.size()));
    for (const KeyBox& b : boxes) entries_.I32(b.left).I32(b.top).I32(b.right).I32(b.bottom).U16(uint16_t(b.angle));
  }
  void WriteTake(const TakeRecord& take) {
    testsupport::ByteWriter& w = entries_;
    w.U16(uint16_t(take.value0)).U16(uint16_t(take.value1)).U8(take.loop ? 1 : 0).I32(int32_t(take.keys.size()));
    for (const KeyRecord& k : take.keys) {
      w.I32(k.textureIndex).U16(uint16_t(k.srcX)).U16(uint16_t(k.srcY)).U16(uint16_t(k.width)).U16(uint16_t(k.height));
      w.U16(uint16_t(k.pivotX)).U16(uint16_t(k.pivotY)).U16(uint16_t(k.duration)).U8(k.drawMode);
      // These 16 bytes exist only for mode 2: a key without body or boxes takes 101 bytes
      // otherwise, 117 with them.
      if (k.drawMode == 2) {
        w.U16(uint16_t(k.blendCode)).U8(k.alpha).U8(k.red).U8(k.green).U8(k.blue);
        w.U16(uint16_t(k.scaleX)).U16(uint16_t(k.scaleY));
        w.U16(uint16_t(k.angleY)).U16(uint16_t(k.angleX)).U16(uint16_t(k.angleZ));
      }
      for (int i = 0; i < 18; ++i) w.U16(uint16_t(k.frameValues[i]));
      // The values are not stored in index order: 21 to 23 come here, the last as a single byte,
      // and 18 to 20 close the key after the points.
      w.U16(uint16_t(k.frameValues[21])).U16(uint16_t(k.frameValues[22])).U8(uint8_t(k.frameValues[23]));
      w.U32(k.flags0).U32(k.flags1);
      w.U8(k.hasBody ? 1 : 0);
      if (k.hasBody) w.I32(k.body.left).I32(k.body.top).I32(k.body.right).I32(k.body.bottom);
      WriteBoxes(k.worldBoxes);
      WriteBoxes(k.contactBoxes);
      for (int32_t p : k.points) w.I32(p);
      for (int i = 18; i < 21; ++i) w.U16(uint16_t(k.frameValues[i]));
    }
  }

  std::vector<std::string> textures_;
  testsupport::ByteWriter entries_;
  int32_t entryCount_ = 0;
};

}  // namespace world2dtest
