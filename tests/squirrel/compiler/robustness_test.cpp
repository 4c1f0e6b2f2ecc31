// Malformed and deeply nested scripts end in a compile error, never a crash or a native
// stack overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "compile_helpers.h"
#include "support/test_env.h"

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(CompilerRobustness, DeepNestingIsACompileError) {
  // Far beyond any plausible depth limit, so a parser that recursed once per level without a limit
  // would exhaust its stack.
  const int n = 200000;
  const std::string cases[] = {
      "local x = " + Repeat("(", n) + "1" + Repeat(")", n) + ";",
      "local x = " + Repeat("-", n) + "1;",
      "local x = " + Repeat("[", n) + Repeat("]", n) + ";",
      "local x = " + Repeat("{a=", n) + "1" + Repeat("}", n) + ";",
      "local x = 1" + Repeat(" && 1", n) + ";",
      "local x = 1" + Repeat(" || 1", n) + ";",
      "local x = 1;\nx" + Repeat(" = x", n) + ";",
      "local x = " + Repeat("1 ? 2 : ", n) + "3;",
      Repeat("{", n) + Repeat("}", n),
      Repeat("if (1) ", n) + ";",
      Repeat("if (0) {} else ", n) + ";",
      Repeat("while (1) ", n) + ";",
      "local f = " + Repeat("function() { return ", n) + "1" + Repeat("; }", n) + ";",
      "local f = " + Repeat("class { x = ", n) + "1" + Repeat(" }", n) + ";",
      Repeat("a[", n) + "0" + Repeat("]", n) + ";",
      Repeat("f(", n) + Repeat(")", n) + ";",
  };
  // Brackets nest visibly, but the operator, assignment and else-if chains are held to the same
  // outcome: a long flat-looking chain has to be refused as well.
  for (const std::string& src : cases) {
    sqctest::Compiled r = sqctest::CompileText(src);
    // Only the first 40 characters are printed, since these scripts run to hundreds of thousands
    // of characters.
    EXPECT_FALSE(r.ok) << src.substr(0, 40);
    // Nesting that holds a slot per level runs out of the 8-bit slot numbers first.
    EXPECT_TRUE(r.error.message == "script too deeply nested" ||
                r.error.message == "internal compiler error: too many locals")
        << src.substr(0, 40) << ": " << r.error.message;
  }
  // Nesting that real scripts use stays well inside the budget.
  const std::string fine[] = {
      "local x = " + Repeat("(", 60) + "1" + Repeat(")", 60) + ";",
      "local x = 1" + Repeat(" && 1", 150) + ";",
      "local x = 0;\nif (x == 0) x = 1;\n" + Repeat("else if (x == 1) x = 2;\n", 400),
      Repeat("function f() {\n", 20) + "return 1;" + Repeat("}\n", 20),
  };
  // These set a floor for the limits: 60 parentheses, 150 && terms, 400 else-if branches and 20
  // nested functions must still compile. Lowering the depth budget below what they use fails here.
  for (const std::string& src : fine) {
    sqctest::Compiled r = sqctest::CompileText(src);
    EXPECT_TRUE(r.ok) << src.substr(0, 40) << ": " << r.error.message;
  }
}

TEST(CompilerRobustness, TooManyLocalsIsACompileError) {
  std::string src;
  // 300 locals in one scope exceed the 256 values an 8-bit slot number can hold. The script has no
  // nesting, so the depth limit can't be what stops it, and the message is checked exactly.
  for (int i = 0; i < 300; ++i) src += "local v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  sqctest::Compiled r = sqctest::CompileText(src);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.message, "internal compiler error: too many locals");
}

// Truncated and corrupted versions of real scripts: the compiler must only succeed or
// report an error (the sanitizer build catches anything else).
TEST(CompilerRobustness, TruncatedAndMutatedScriptsNeverCrash) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  std::filesystem::path dir = std::filesystem::path(testsupport::SharedDir()) / "squirrel" / "corpus";
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".nut") continue;
    // Binary mode keeps line endings as stored, so the compiler sees the file's own bytes.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    texts.push_back(s.str());
  }
  ASSERT_FALSE(texts.empty());
  // A fixed seed makes the mutations repeatable for the same files visited in the same order.
  std::mt19937 rng(12345);
  const char kNoise[] = "(){}[];,.:=+-*/%<>!&|^~?@\"'\\\n \t0a_#\x80\xff\x01";
  int failures = 0;
  for (const std::string& text : texts) {
    // Cuts start at 0, so the empty script is tried too; a 200-byte text is cut at 0, 97 and 194.
    // Failures are counted rather than required, because a cut between statements can leave a
    // valid script.
    for (size_t cut = 0; cut < text.size(); cut += 97) failures += !sqctest::CompileText(text.substr(0, cut)).ok;
    for (int m = 0; m < 150; ++m) {
      // Each mutant starts from the intact text and then collects four edits, so damage doesn't
      // build up from one mutant to the next.
      std::string t = text;
      for (int k = 0; k < 4; ++k) {
        size_t at = rng() % t.size();
        switch (rng() % 3) {
          // The minus one leaves out the array's terminating zero, so that byte is never picked as
          // noise.
          case 0: t[at] = kNoise[rng() % (sizeof kNoise - 1)]; break;
          // Removes one to eight bytes; erase stops at the end of the string when fewer remain.
          case 1: t.erase(at, 1 + rng() % 8); break;
          default: t.insert(at, 1, kNoise[rng() % (sizeof kNoise - 1)]); break;
        }
        // An erase can empty a short text, and the next edit takes rng() modulo the size, which
        // must not be zero.
        if (t.empty()) t = "x";
      }
      failures += !sqctest::CompileText(t).ok;
    }
  }
  EXPECT_GT(failures, 0);  // the corruptions did reach the error paths
}

}  // namespace
