#pragma once
// A time line of a layer: its time range, key index and (int32, int32) entries.
#include <cstdint>
#include <utility>
#include <vector>

#include "property/serializable.h"
#include "property/user_data.h"

class CActTimeLine : public NamespaceProperty::ISerializable {
 public:
  CActTimeLine() = default;
  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  static void DeclareProperties(NamespaceProperty::TUserData<CActTimeLine>& table);
  virtual CActTimeLine* Clone();

  int32_t beginTime = 0;
  int32_t timeLength = 0;
  int32_t keyIndex = 0;
  std::vector<std::pair<int32_t, int32_t>> entries;
};
