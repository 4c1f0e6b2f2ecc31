// Sizes a script can ask for: past the limits the script gets an error it can catch, never a
// crash or an abort of the process.
#include <gtest/gtest.h>

#include "squirrel/vm/vm_fixture.h"
#include "squirrel/capped_call.h"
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

// Runs `src` with at most `bytes` more memory; what it printed or "ERROR: <message>".
std::string RunCapped(VmFixture& f, const std::string& src, size_t bytes, size_t* refused = nullptr) {
  f.out.clear();
  f.out.reserve(256);  // what the script prints takes no memory under the cap
  if (SQ_FAILED(sqtest::CallCapped(f.v, src, bytes, refused))) return f.out + "ERROR: " + f.LastError();
  return f.out;
}

// Memory running out inside the interpreter: whatever the script was making when it ran out,
// it gets the error "not enough memory" in its catch, and the VM goes on working once what the
// try held is let go (and closes without a leak).
TEST(SquirrelLimits, RunningOutOfMemoryInAnyInstructionIsAScriptError) {
  struct Case {
    const char* what;
    const char* grow;  // runs until memory runs out
  } cases[] = {
      {"string concatenation", "local s = \"ab\"; for (;;) s += s;"},
      {"new strings", "local a = []; for (local i = 0; ; i++) a.append(\"k\" + i);"},
      {"numbers made text", "local a = []; for (local i = 0.5; ; i++) a.append(i + \"\");"},
      {"array literals", "local a = []; for (local i = 0; ; i++) a.append([i, i, i, i, i, i]);"},
      {"table literals", "local a = []; for (local i = 0; ; i++) a.append({x = i, y = i, z = i});"},
      {"table slots", "local t = {}; for (local i = 0; ; i++) t[i] <- i;"},
      {"array slots", "local a = []; for (local i = 0; ; i++) a.push(i);"},
      {"array resize", "local a = []; for (local n = 1; ; n *= 2) a.resize(n);"},
      {"closures", "local a = []; for (local i = 0; ; i++) a.append(function() { return i; });"},
      {"closures with defaults", "local a = []; for (local i = 0; ; i++) a.append(function(x = i) { return x; });"},
      {"classes", "local a = []; for (local i = 0; ; i++) a.append(class { x = i; function f() { return x; } });"},
      {"derived classes", "class B { x = 1; y = 2; } local a = []; for (;;) a.append(class extends B { z = 3; });"},
      {"instances", "class C { x = 1; y = null; } local a = []; for (;;) a.append(C());"},
      {"instances with a constructor",
       "class C { x = null; constructor(v) { x = [v]; } } local a = []; for (local i = 0; ; i++) a.append(C(i));"},
      {"generators", "function g(n) { yield n; yield n + 1; } local a = []; for (local i = 0; ; i++) a.append(g(i));"},
      {"resumed generators",
       "function g(n) { local t = [n]; yield t; yield n; } local a = [];\n"
       "for (local i = 0; ; i++) { local x = g(i); a.append(resume x); a.append(x); }"},
      {"clones", "local t = {a = 1, b = 2, c = [3]}; local a = []; for (;;) a.append(clone t);"},
      {"array clones", "local t = [1, 2, 3, 4]; local a = []; for (;;) a.append(clone t);"},
      {"instance clones", "class C { x = 1; } local c = C(); local a = []; for (;;) a.append(clone c);"},
      {"deep recursion", "function f(n) { local t = [n]; return 1 + f(n + 1); } f(0);"},
      {"recursion with extra arguments", "function f(n, ...) { return 1 + f(n + 1, n, n, n, n, n, n); } f(0);"},
      {"recursion through traps", "function f(n) { try { return 1 + f(n + 1); } catch (e) { throw e; } } f(0);"},
      {"weak references", "local a = []; for (local i = 0; ; i++) { local t = {}; a.append(t); a.append(t.weakref()); }"},
      {"string functions", "local a = []; for (local i = 0; ; i++) a.append((\"abc\" + i).toupper().slice(1));"},
      {"array functions", "local a = []; for (local i = 0; ; i++) { local b = [3, i, 2]; b.reverse(); a.append(b.slice(1)); }"},
      {"sort with a comparator",
       "local a = []; for (;;) { local b = [3, 1, 2]; b.sort(function(x, y) { return y - x; }); a.append(b); }"},
      {"tostring", "local a = []; for (;;) a.append({}.tostring());"},
      {"compiled scripts",
       "local a = []; for (local i = 0; ; i++) a.append(compilestring(\"local t = {x = \" + i + \"}\\nreturn t.x;\"));"},
      {"a chain released when memory is out", "local t = null; for (;;) t = {n = t, a = [t]};"},
      {"threads", "local a = []; for (;;) { local t = newthread(function() { suspend(1); }); t.call(); a.append(t); }"},
  };
  for (const auto& c : cases) {
    VmFixture f;
    size_t refused = 0;
    EXPECT_EQ(RunCapped(f, std::string("try {\n") + c.grow + "\n} catch (e) { print(e); }", 2 << 20, &refused),
              "not enough memory")
        << c.what;
    EXPECT_GT(refused, 0u) << c.what;
    EXPECT_EQ(f.Output("local n = 0; for (local i = 0; i < 1000; i++) n += [i, {k = \"v\" + i}].len(); print(n);"),
              "2000")
        << c.what;
  }
}

// Memory refused at every point of a script that makes a bit of everything: each run either
// ends as without the cap or with the error "not enough memory", and the VM works after it.
TEST(SquirrelLimits, MemoryRunningOutAtAnyPointLeavesTheVmSound) {
  const std::string script =
      "class C { v = null; constructor(x) { v = [x, \"s\" + x]; } function get() { return v; } }\n"
      "function g(n) { for (local i = 0; i < n; i++) yield {i = i}; }\n"
      "function sum(...) { local s = 0; for (local i = 0; i < vargc; i++) s += vargv[i]; return s; }\n"
      "local t = {}, a = [];\n"
      "for (local i = 0; i < 40; i++) {\n"
      "  t[\"k\" + i] <- C(i);\n"
      "  a.append(function() { return i; });\n"
      "  foreach (x in g(3)) a.append(clone x);\n"
      "  try { if (i % 7 == 0) throw \"e\" + i; } catch (e) { a.append(e); }\n"
      "  a.append(sum(i, i, i) + \"/\" + i);\n"
      "}\n"
      "local s = 0; foreach (k, v in t) s += v.get()[0]; print(s + \" \" + a.len());";
  std::string expected;
  {
    VmFixture f;
    expected = f.Output(script);
  }
  ASSERT_EQ(expected, "780 206");
  int failed = 0;
  for (size_t bytes = 0; bytes < (96 << 10); bytes += 512) {
    VmFixture f;
    const std::string out = RunCapped(f, "try {\n" + script + "\n} catch (e) { print(e); }", bytes);
    if (out != expected) {
      // Caught, or (with almost nothing allowed) already out before the try could begin.
      EXPECT_TRUE(out == "not enough memory" || out == "ERROR: not enough memory") << bytes << ": " << out;
      failed++;
    }
    EXPECT_EQ(f.Output(script), expected) << bytes;
  }
  EXPECT_GT(failed, 20);
}

// A class that runs out of memory while members are added keeps only whole members: every key it
// lists reads back on its instances, and it takes more members once memory is there.
TEST(SquirrelLimits, AClassThatCannotGrowKeepsWholeMembers) {
  const std::string check =
      "local k = K(), n = 0;\n"
      "foreach (key, v in K) {\n"
      "  if (typeof v == \"function\") v.call(k);\n"
      "  else if (k[key] != v) throw key;\n"
      "  n++;\n"
      "}\n"
      "print(n);";
  int failed = 0;
  for (size_t bytes = 0; bytes < (8 << 10); bytes += 16) {
    VmFixture f;
    // Keys and the method are made before the cap: what runs out is the class's own memory.
    ASSERT_EQ(f.Output("::K <- class {};\n::keys <- [];\n::fn <- function() {};\n"
                       "for (local i = 0; i < 100; i++) keys.append(\"k\" + i);"),
              "");
    const std::string out = RunCapped(f,
                                      "try { foreach (i, k in keys) K[k] <- i % 2 ? fn : i; }\n"
                                      "catch (e) { print(e); }",
                                      bytes);
    if (out != "") {
      EXPECT_TRUE(out == "not enough memory" || out == "ERROR: not enough memory") << bytes << ": " << out;
      failed++;
    }
    const std::string n = f.Output(check);
    EXPECT_EQ(n.find("ERROR"), std::string::npos) << bytes << ": " << n;
    if (out == "") EXPECT_EQ(n, "100") << bytes;
  }
  EXPECT_GT(failed, 20);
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
