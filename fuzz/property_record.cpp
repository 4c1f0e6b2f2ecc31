// Property records of any registered class: the class tag, then the record (with its schema
// table where the record carries one), at the record version the first byte gives.
#include "fuzz_support.h"
#include "property/byte_stream.h"
#include "records_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::MeshSetUp() || size == 0) return 0;
  NamespaceProperty::CMemoryReader reader(data + 1, static_cast<uint32_t>(size - 1));
  if (NamespaceProperty::ISerializable* object = NamespaceProperty::CreateAndLoad(&reader, data[0] % 24))
    object->Release();
  fuzzsupport::ResetReadCodes();
  return 0;
}
