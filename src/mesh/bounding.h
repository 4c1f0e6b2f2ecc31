#pragma once
// Hit volumes of motion data: spheres and boxes that follow a named node.
#include <cstdint>
#include <memory>
#include <string>

#include "property/byte_stream.h"

class CBounding {
 public:
  enum Type : int32_t { kBase = 0, kSphere = 1, kBox = 2 };
  // Record versions a volume reads.
  static constexpr int kFirstVersion = 1, kLastVersion = 16;

  virtual ~CBounding() = default;
  virtual int32_t GetType() const { return kBase; }
  // False for a missing stream, a version outside 1 to 16 or a failed read.
  virtual bool Read(NamespaceProperty::IByteReader* stream, int version);
  virtual bool Write(NamespaceProperty::IByteWriter* stream);
  virtual CBounding* Clone() const { return new CBounding(*this); }

  // A new volume of a stored type (1 sphere, 2 box); null for any other type.
  static std::unique_ptr<CBounding> Make(uint32_t type);
};

class CBoundingSphere : public CBounding {
 public:
  int32_t GetType() const override { return kSphere; }
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  bool Write(NamespaceProperty::IByteWriter* stream) override;
  CBounding* Clone() const override { return new CBoundingSphere(*this); }

  std::string name;  // the node the volume follows
  float x = 0, y = 0, z = 0, radius = 0;
};

class CBoundingBox : public CBounding {
 public:
  int32_t GetType() const override { return kBox; }
  bool Read(NamespaceProperty::IByteReader* stream, int version) override;
  bool Write(NamespaceProperty::IByteWriter* stream) override;
  CBounding* Clone() const override { return new CBoundingBox(*this); }

  std::string name;
  float matrix[16] = {};  // placement and extent of the box
};
