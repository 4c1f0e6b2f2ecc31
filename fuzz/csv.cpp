// Tables: the text and the converted ".cv1" form, read cell by cell and through a
// parameter table.
#include <string>

#include "fuzz_support.h"
#include "io/csv_reader.h"
#include "io/param_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool converted = data[0] & 1;  // the first byte picks the form
  SetUseConvertedAssets(converted);
  fuzzsupport::WriteInput(converted ? "t.cv1" : "t.csv", data + 1, size - 1);
  CCsvReader reader;
  if (reader.Load("t.csv")) {
    float value = 0;
    int32_t number = 0;
    std::string text;
    CParamTable table(reader);
    table.AddFloat("name", &value);
    table.Read();
    reader.Rewind();
    char chars[8];
    do {
      for (int c = 0; c < 4; ++c) {
        reader.ReadChars(sizeof(chars), chars);
        number ^= reader.ReadInt();
        value += reader.ReadFloat();
        reader.ReadString(text);
      }
    } while (reader.NextRow());
  }
  SetUseConvertedAssets(false);
  return 0;
}
