// Sizes a script can ask for: past the limits the script gets an error it can catch, never a
// crash or an abort of the process.
#include <gtest/gtest.h>

#include "squirrel/vm/vm_fixture.h"
#include "support/allocation_cap.h"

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

// A table stops at its slot limit as arrays do: the script gets the error, the table keeps what
// it has and takes existing keys as before.
TEST(SquirrelLimits, ATableStopsAtItsSlotLimit) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "16 million slots take half a minute under the address sanitizer";
#endif
  VmFixture f;
  EXPECT_EQ(f.Output("local t = {};\n"
                     "try { for (local i = 0; ; i++) t[i] <- i; } catch (e) { print(e + \" \" + t.len()); }\n"
                     "try { t.rawset(-1, 0); } catch (e) { print(\" \" + e); }\n"
                     "t[7] <- 8; t.rawset(9, 10); print(\" \" + t[7] + \" \" + t[9] + \" \" + t.len());"),
            "not enough memory 16777216 not enough memory 8 10 16777216");
}

// Memory running out while a table grows: the script gets the error, the table stays whole
// (every key it had, its count) and grows again once memory is there.
TEST(SquirrelLimits, ATableThatCannotGrowIsAScriptError) {
  VmFixture f;
  ASSERT_EQ(f.Output("t <- {}\nk <- 0;"), "");
  {
    testsupport::AllocationCap cap(4 << 20);
    EXPECT_EQ(f.Output("try { for (;; k++) t[k] <- k; } catch (e) { print(e); }"), "not enough memory");
    EXPECT_GT(cap.Refused(), 0u);
  }
  EXPECT_EQ(f.Output("local n = 0; foreach (key, v in t) if (key == v) n++;\n"
                     "print((n == k && t.len() == k && !(k in t)) + \" \");\n"
                     "for (local i = 0; i < 1000; i++) t[k + i] <- 0; print(t.len() - k);"),
            "true 1000");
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
