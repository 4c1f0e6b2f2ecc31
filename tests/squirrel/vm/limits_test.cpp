// Sizes a script can ask for: past the limits the script gets an error it can catch, never a
// crash or an abort of the process.
#include <gtest/gtest.h>

#include "squirrel/vm/vm_fixture.h"

namespace {

TEST(SquirrelLimits, OversizedAllocationsAreScriptErrors) {
  struct Case {
    const char* what;
    const char* src;
  } cases[] = {
      {"array()", "array(0x7fffffff);"},
      {"array() with a fill", "array(0x40000000, 0);"},
      {"resize()", "[].resize(0x7fffffff);"},
      {"resize() past the limit", "[1].resize(0x4000001);"},
      {"a string longer than the limit",
       "local s = \"a\"; for (local i = 0; i < 27; i++) s += s;\nlocal t = s + \"x\"; s = s + t;"},
  };
  for (const auto& c : cases) {
    VmFixture f;
    EXPECT_EQ(f.Output(std::string("try {\n") + c.src + "\n} catch (e) { print(e); }"), "not enough memory") << c.what;
  }
}

TEST(SquirrelLimits, SizesBelowTheLimitsWork) {
  VmFixture f;
  EXPECT_EQ(f.Output("local a = array(1000, 7); a.resize(2000); a.extend(a); print(a.len() + \" \" + a[999]);"),
            "4000 7");
  EXPECT_EQ(f.Output("local s = \"ab\"; for (local i = 0; i < 20; i++) s += s; print(s.len());"), "2097152");
}

}  // namespace

namespace {

// Generated scripts with very many constants: members are found directly, so compiling costs
// the same per member whatever the enum's size (before, a 100,000-member enum took minutes).
TEST(SquirrelLimits, LargeEnumsCompileMemberByMember) {
  std::string src = "enum Big {\n";
  for (int i = 0; i < 100000; i++) src += "  M" + std::to_string(i) + ",\n";
  src += "  M5 = \"five\"\n}\nlocal s = 0;\n";
  for (int i = 0; i < 100000; i += 1000) src += "s += Big.M" + std::to_string(i) + ";\n";
  src += "print(s + \" \" + Big.M99999 + \" \" + Big.M5);\n";
  src += "enum Small { A, B, A = 7 }\nprint(\" \" + Small.A + Small.B);";
  VmFixture f;
  EXPECT_EQ(f.Output(src), "4950000 99999 five 71");
}

}  // namespace
