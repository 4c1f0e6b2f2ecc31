// The scripts' FileReader class: a file opened loose and from the archives and read value by
// value in an order the file itself picks, each value used as a script would (numbers
// converted and compared, strings joined and cut, counts sizing arrays).
#include "script_support.h"

namespace {
const char* const kScript = R"(
function Fuzz(path) {
  local file = FileReader();
  if (!file.Open(path)) return;
  local values = [];
  for (local i = 0; i < 256; i += 1) {
    local op = file.ReadInt();
    if (op == 0) break;
    switch (op & 3) {
      case 0:
        local n = file.ReadInt();
        values.append(array(n & 15, n));
        break;
      case 1:
        local f = file.ReadFloat();
        values.append(f > 0 ? f * 2 : f.tostring());
        break;
      case 2:
        values.append(file.ReadBool() ? "yes" : "no");
        break;
      default:
        local s = file.ReadString();
        values.append(s.len() > 2 ? s.slice(1) + s : s);
        break;
    }
  }
  local packed = FileReader();
  if (packed.OpenFromPackage(path)) packed.ReadString();
  return values;
}
)";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = fuzzsupport::StartScript(kScript);
  if (!ready) return 0;
  fuzzsupport::CallFuzz(fuzzsupport::WriteInput("data/fuzz.bin", data, size));
  return 0;
}
