/*
 * Stores a time line as its property record, an entry count and that many int32 pairs. Load reads
 * exactly the order Save writes, so the two must change together.
 */
#include "act/act_time_line.h"

#include "act/act_binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

void CActTimeLine::DeclareProperties(TUserData<CActTimeLine>& table) {
  table.AddProperty<int32_t>("beginTime", KN_PROPERTY_OFFSET(CActTimeLine, beginTime));
  table.AddProperty<int32_t>("timeLength", KN_PROPERTY_OFFSET(CActTimeLine, timeLength));
  table.AddProperty<int32_t>("keyIndex", KN_PROPERTY_OFFSET(CActTimeLine, keyIndex));
}

bool CActTimeLine::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<CActTimeLine>(), reader, version, this)) return false;
  uint32_t count;
  // An entry takes 8 bytes, so 20 remaining bytes allow at most 2. Dividing avoids the overflow
  // that count * 8 could have.
  if (!ReadU32(*reader, count) || count > reader->Remaining() / 8) return false;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t a, b;
    if (!ReadI32(*reader, a) || !ReadI32(*reader, b)) return false;
    entries.emplace_back(a, b);
  }
  return true;
}

bool CActTimeLine::Save(IByteWriter* writer) {
  if (!SaveStandardRecord(BinderOf<CActTimeLine>(), writer, this)) return false;
  bool ok = WriteU32(*writer, static_cast<uint32_t>(entries.size()));
  // With ok last, later entries are still written after a failure, which the result keeps.
  for (auto& [a, b] : entries) ok = WriteI32(*writer, a) && WriteI32(*writer, b) && ok;
  return ok;
}

CActTimeLine* CActTimeLine::Clone() {
  auto* copy = new CActTimeLine;
  copy->beginTime = beginTime;
  copy->timeLength = timeLength;
  copy->keyIndex = keyIndex;
  copy->entries = entries;
  return copy;
}
