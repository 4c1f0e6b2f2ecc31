// The scripts' CSV natives: a table read with its key and type header rows into a script
// table, as named rows and as arrays, saved again and read back.
#include "script_support.h"

namespace {
const char* const kScript = R"(
function Fuzz(path) {
  local named = {};
  CreateCSV(path, named);
  local columns = [];
  foreach (key, row in named) {
    if (typeof row == "table") {
      foreach (name, value in row) columns.append(name);
      break;
    }
  }
  SaveCSV("fuzz_named.csv", named, columns);
  CreateCSV("fuzz_named.csv", {});
  LoadCSVtoTable(path, {});
  local rows = {};
  LoadCSVtoArray(path, rows);
  SaveCSV("fuzz_rows.csv", rows, null);
  LoadCSVtoArray("fuzz_rows.csv", {});
}
)";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = fuzzsupport::StartScript(kScript);
  if (!ready) return 0;
  fuzzsupport::CallFuzz(fuzzsupport::WriteInput("data/table/fuzz.csv", data, size));
  return 0;
}
