// Compiles every script of the shared corpus and compares the result with the corpus's
// reference bytecode for it: prototypes field by field, then the stream bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "proto_compare.h"
#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/proto/sqbytecode.h"
#include "support/test_env.h"

namespace {

// Binary mode keeps line endings and bytecode bytes as they are on disk. A file that cannot be
// opened yields an empty string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ReadCnut(const std::string& bytes, sqproto::FunctionProto& proto, std::string& error) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFA || static_cast<unsigned char>(bytes[1]) != 0xFA) {
    error = "no bytecode tag";
    return false;
  }
  // Reading starts behind the two tag bytes, and the callback moves `pos` on with each request.
  size_t pos = 2;
  return sqbytecode::ReadClosure(
      [&](void* buffer, int32_t size) {
        // A request is cut to what is left, so the copy stays inside `bytes`: with 5 bytes
        // remaining, a request for 8 copies 5 and returns 5. At the end it returns 0, and the
        // short count is how ReadClosure can tell that the data ran out.
        int32_t n = static_cast<int32_t>(std::min<size_t>(size, bytes.size() - pos));
        std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        return n;
      },
      proto, error);
}

TEST(CompilerCorpus, EveryScriptCompilesToTheReferenceBytecode) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  std::filesystem::path dir = std::filesystem::path(testsupport::SharedDir()) / "squirrel" / "corpus";
  std::vector<std::filesystem::path> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".nut") scripts.push_back(entry.path());
  // Directory iteration has no defined order; sorting keeps the mismatch list the same from run to
  // run.
  std::sort(scripts.begin(), scripts.end());
  ASSERT_FALSE(scripts.empty()) << "no corpus in " << dir;

  int identical = 0, compared = 0;
  std::vector<std::string> mismatches;
  for (const auto& script : scripts) {
    std::filesystem::path cnut = script;
    cnut.replace_extension(".cnut");
    sqproto::FunctionProto expected;
    std::string error;
    // A script with no readable .cnut beside it still has to compile, but it is left out of the
    // comparison and of both counts.
    bool haveExpected = std::filesystem::exists(cnut) && ReadCnut(ReadFile(cnut), expected, error);
    // Compile under the source name recorded in the reference bytecode.
    std::string sourceName = haveExpected ? expected.sourceName.s : script.filename().string();
    std::string text = ReadFile(script);
    sqproto::FunctionProto actual;
    sqcompiler::CompileError ce;
    bool ok = sqcompiler::Compile(text.data(), text.size(), sourceName, false, nullptr, actual, ce);
    EXPECT_TRUE(ok) << script.filename() << ": " << ce.message << " at line " << ce.line << " column " << ce.column;
    if (!ok || !haveExpected) continue;
    ++compared;
    std::string diff = sqctest::FirstDifference(expected, actual);
    // Both prototypes go through the same writer, so this compares two serialised forms and not
    // the .cnut file itself. It catches a difference that the field comparison does not report.
    bool sameBytes = sqctest::ClosureBytes(expected) == sqctest::ClosureBytes(actual);
    if (diff.empty() && sameBytes)
      ++identical;
    else
      mismatches.push_back(script.filename().string() + ": " + (diff.empty() ? "stream bytes differ" : diff));
  }
  std::printf("corpus: %d of %d scripts compile byte-identically\n", identical, compared);
  for (const std::string& m : mismatches) std::printf("  %s\n", m.c_str());
  // Mismatches are gathered and judged once at the end, so a single run lists every script that
  // differs.
  EXPECT_TRUE(mismatches.empty()) << "first difference of each: see the list above";
}

}  // namespace
