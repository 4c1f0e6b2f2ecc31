#pragma once
// A key of a layer: the frames it covers, the layer position and resource while it is
// current, and the layout it shows (owned, may be null).
#include <cstdint>
#include <string>

#include "property/serializable.h"
#include "property/user_data.h"

class CActLayerLayout;

class CActKey : public NamespaceProperty::ISerializable {
 public:
  CActKey() = default;
  ~CActKey() override;
  CActKey(const CActKey&) = delete;
  CActKey& operator=(const CActKey&) = delete;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActKey>& table);
  // A key with the same properties and a copy of the layout.
  virtual CActKey* Clone();

  std::string scriptFunction;
  int32_t resourceID = -1;
  float layerX = 0, layerY = 0, layerZ = 0;
  int32_t beginFrame = 0;
  int32_t activeLength = 1;
  CActLayerLayout* layout = nullptr;
};
