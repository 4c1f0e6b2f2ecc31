// Archives: the directory is registered, then every entry is read through, as loaders do.
#include <vector>

#include "fuzz_support.h"
#include "io/data_file.h"
#include "io/package_table.h"

// Each input is registered in a table shared by the whole process, so the table is cleared before
// registering and again at the end; otherwise entries of one input could still be found during the
// next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::WriteInput("kn00.dat", data, size);
  CPackageTable& table = CPackageTable::Instance();
  table.Clear();
  if (table.Register("kn00.dat")) {
    for (const auto& [key, chain] : table.GetEntries()) {
      for (const auto& record : chain) {
        CFileReaderPtr reader;
        if (!OpenDataFile(record.name, reader, true)) continue;
        std::vector<uint8_t> buffer(4096);
        while (reader->Read(buffer.data(), static_cast<uint32_t>(buffer.size())) && reader->GetTransferred() > 0) {
        }
        // From three bytes before the end, the 16-byte request asks for more than remains.
        reader->Seek(-3, 2);
        reader->Read(buffer.data(), 16);
        reader->Seek(0, 0);
        std::string s;
        while (ReadPrefixedString(s, reader)) {
        }
      }
    }
  }
  table.Clear();
  return 0;
}
