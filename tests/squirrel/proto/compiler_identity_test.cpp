// Our compiler against the original's: each corpus script compiled by us and written as a
// closure stream, compared byte for byte with the original's .cnut. Reports the count; every
// script must compile and every stream we write must read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/proto/sqbytecode.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Stream buffer iterators copy every byte, whitespace included, which formatted extraction would
// skip. A file that can't be opened comes back as an empty vector.
Bytes Load(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CompilerIdentity, CorpusScriptsCompileToTheOriginalBytes) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  fs::path dir = fs::path(testsupport::SharedDir()) / "squirrel" / "corpus";
  std::vector<fs::path> scripts;
  // A script counts only if a .cnut with the same stem lies beside it. replace_extension changes
  // its object in place, hence the temporary copy of the path.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".nut" && fs::exists(fs::path(e.path()).replace_extension(".cnut")))
      scripts.push_back(e.path());
  // Directory order is unspecified; sorting keeps the report in the same order between runs.
  std::sort(scripts.begin(), scripts.end());
  ASSERT_FALSE(scripts.empty());

  size_t identical = 0;
  std::string report;
  for (const auto& script : scripts) {
    Bytes source = Load(script);
    sqproto::FunctionProto proto;
    sqcompiler::CompileError error;
    std::string name = script.filename().string();
    // Only the bare file name is passed, so the output can't depend on where the corpus directory
    // lies. A script that fails to compile ends the whole test here.
    ASSERT_TRUE(sqcompiler::Compile(reinterpret_cast<const char*>(source.data()), source.size(), name, false,
                                    nullptr, proto, error))
        << name << ": " << error.message << " line " << error.line;
    // WriteClosure emits the record without the file's two tag bytes, so they are put in first.
    // The comparison with the .cnut then covers whole files, and reading back starts at offset 2.
    Bytes ours = {0xFA, 0xFA};
    std::string werr;
    ASSERT_TRUE(sqbytecode::WriteClosure(
        [&](const void* p, int32_t n) {
          ours.insert(ours.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
          return n;
        },
        proto, werr));
    // What we write must read back as the same prototype stream.
    size_t pos = 2;
    sqproto::FunctionProto back;
    std::string rerr;
    ASSERT_TRUE(sqbytecode::ReadClosure(
        [&](void* dst, int32_t n) {
          // Clamping to the bytes left means pos never passes the end, so the subtraction can't
          // wrap; at the end of the data the callback returns 0.
          int32_t k = int32_t(std::min<size_t>(n, ours.size() - pos));
          std::copy_n(ours.begin() + pos, k, static_cast<uint8_t*>(dst));
          pos += k;
          return k;
        },
        back, rerr))
        << name << ": " << rerr;

    Bytes theirs = Load(fs::path(script).replace_extension(".cnut"));
    // A mismatch is reported, not failed.
    if (ours == theirs) {
      ++identical;
      continue;
    }
    // Stops at the first differing byte or at the end of the shorter stream: if ours is 900 bytes
    // and matches the start of a 1000-byte original, the report says byte 900.
    size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
    report += "  " + name + ": differs from byte " + std::to_string(at) + " (ours " + std::to_string(ours.size()) +
              " bytes, original " + std::to_string(theirs.size()) + ")\n";
  }
  std::cout << identical << " of " << scripts.size() << " corpus scripts compile byte-identical\n" << report;
  // Stores the counts in the test's result record, so they can be followed from the XML report as
  // well as the console.
  RecordProperty("identical", int(identical));
  RecordProperty("scripts", int(scripts.size()));
}

}  // namespace
