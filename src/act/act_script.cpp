#include "act/act_script.h"

#include "property/binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

void CActScript::DeclareProperties(TUserData<CActScript>& table) {
  table.AddProperty<std::string>("filePath", KN_PROPERTY_OFFSET(CActScript, filePath));
  table.AddProperty<bool>("compiled", KN_PROPERTY_OFFSET(CActScript, compiled));
}

bool CActScript::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<CActScript>(), reader, version, this)) return false;
  uint32_t bufferSize;
  if (!ReadU32(*reader, bufferSize) || bufferSize > reader->Remaining()) return false;
  std::vector<char> bytes(bufferSize, '\0');
  if (bufferSize && !reader->Read(bytes.data(), bufferSize)) return false;
  buffer = std::move(bytes);
  needsCompile = true;
  return true;
}

bool CActScript::Save(IByteWriter* writer) {
  if (!SaveStandardRecord(BinderOf<CActScript>(), writer, this)) return false;
  const uint32_t size = static_cast<uint32_t>(buffer.size());
  return WriteU32(*writer, size) && (size == 0 || writer->Write(buffer.data(), size));
}
