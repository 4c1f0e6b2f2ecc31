// Script-level behaviour of the VM: numeric semantics, lookup rules, errors, robustness against
// deep recursion and malformed bytecode, and the corpus of the original's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "squirrel/proto/sqbytecode.h"
#include "squirrel/proto/sqopcodes.h"
#include "squirrel/vm/vm_fixture.h"
#include "support/test_env.h"

namespace {

struct Case {
  const char* src;
  const char* expected;
};

TEST(SquirrelVm, NumericSemantics) {
  const Case cases[] = {
      {"print(2147483647 + 1);", "-2147483648"},
      {"print(-7 / 2 + \" \" + -7 % 2);", "-3 -1"},
      {"print(1 << 32); print(\" \" + (1 << 33) + \" \" + (-8 >> 1) + \" \" + (-8 >>> 28));", "1 2 -4 15"},
      {"print(2147483647 > -1);", "false"},  // the wrapped-difference compare
      {"print((-2147483647 - 1) / -1);", "-2147483648"},
      {"print(1 % 0);", "ERROR: modulo by zero"},
      {"print(1 / 0);", "ERROR: division by zero"},
      {"print(0.0 == -0.0); print(0 == -0.0);", "falsetrue"},
      {"print(1.0 / 3);", "0.333333"},
      {"print(1234567.0);", "1.23457e+006"},
      {"print((1e+10).tointeger());", "ERROR: invalid numeric format"},
      {"print((10000000000.0).tointeger());", "-2147483648"},
      {"print(16777217 == 16777216.0);", "true"},
      {"print(\"12abc\".tointeger() + \" \" + \"-3.7\".tointeger());", "12 -3"},
      {"print(5.5 % 2);", "1.5"},
      {"print(\"a\" < \"b\"); print(null < 1);", "truetrue"},
      {"print(1 < \"a\");", "ERROR: comparsion between '1' and 'a'"},
  };
  for (const Case& c : cases) {
    VmFixture f;
    EXPECT_EQ(f.Output(c.src), c.expected) << c.src;
  }
}

TEST(SquirrelVm, LookupRules) {
  const Case cases[] = {
      // Assigning a key that only a delegate has changes the delegate's slot.
      {"local d = { x = 1 }\nlocal t = delegate d : {}\nt.x = 5; print(d.x + \" \" + t.rawin(\"x\"));", "5 false"},
      // In a method of a class with _get, unqualified globals go to _get first.
      {"::g <- 1; class C { function _get(k) { return \"via get\"; } function m() { return g; } } print(C().m());",
       "via get"},
      // `in` does not consult _get.
      {"class C { function _get(k) { return 1; } } print(\"x\" in C());", "false"},
      // Base.method() on a class passes the current this.
      {"class B { v = 1; function who() { return v; } } class D extends B { v = 2; function who() { return B.who(); } }"
       " print(D().who());",
       "2"},
      // New globals need <-.
      {"x = 1;", "ERROR: the index 'x' does not exist"},
      {"class C { f = 1; } C.f = 2;", "ERROR: the index 'f' does not exist"},
      {"class C { static s = 1; } C.s += 1; print(C.s);", "1"},
      // A method call on an instance: a method, an inherited one, a field holding a function, a
      // field holding a weak reference to one, the instance's default delegate, a global through
      // this, _get, and a missing member.
      {"class B { function m() { return \"b\"; } } class C extends B { function n() { return \"c\"; } f = null; w = null; }\n"
       "local c = C(); c.f = function() { return \"f\"; }\nlocal g = function() { return \"w\"; }\nc.w = g.weakref();"
       " print(c.m() + c.n() + c.f() + c.w() + (c.getclass() == C) + c.tostring().slice(0, 9));",
       "bcfwtrue(instance"},
      {"function top() { return \"top\"; } class C { function m() { return top(); } } print(C().m());", "top"},
      {"function named() { return \"named\"; } class C { function _get(k) { return ::named; } } print(C().any());",
       "named"},
      {"class C { x = 1; } C().nothing();", "ERROR: the index 'nothing' does not exist"},
      {"class C { x = 1; } C().x();", "ERROR: attempt to call 'integer'"},
  };
  for (const Case& c : cases) {
    VmFixture f;
    EXPECT_EQ(f.Output(c.src), c.expected) << c.src;
  }
}

TEST(SquirrelVm, TableIterationOrderFollowsTheNodeLayout) {
  VmFixture f;
  EXPECT_EQ(f.Output("foreach (k, v in {a=1,b=2,c=3,d=4,e=5}) print(k);"), "acbed");
  // Growth, deletes and rehashes are compared with the original by the corpus (011-table-order).
}

TEST(SquirrelVm, DeepRecursionIsAScriptError) {
  VmFixture f;
  EXPECT_EQ(f.Output("function f(n) { return 1 + f(n + 1); } try { f(0); } catch (e) { print(e); }"), "stack overflow");
  EXPECT_EQ(f.Output("function h(n) { return h.call(this, n + 1); } try { h(0); } catch (e) { print(e); }"),
            "Native stack overflow");
  EXPECT_EQ(f.Output("class C { function _tostring() { return \"<\" + this + \">\"; } } print(typeof (\"\" + C()));"),
            "string");
  // A tail-recursive loop does not grow the stack.
  EXPECT_EQ(f.Output("function t(n) { if (n == 0) return \"done\"; return t(n - 1); } print(t(3000000));"), "done");
  // Long delegate chains, long inheritance chains and a sort whose partitions nest as deep as
  // the array is long stay within the native stack.
  EXPECT_EQ(f.Output("local t = {}\nfor (local i = 0; i < 3000; i++) t = delegate t : {}\n"
                     "print((\"x\" in t) + \" \"); try { t.x; } catch (e) { print(e); }"),
            "false the index 'x' does not exist");
  EXPECT_EQ(f.Output("class A {}\nlocal C = A;\nfor (local i = 0; i < 100000; i++) { class B extends C {} C = B; }\n"
                     "print(C() instanceof A);"),
            "true");
  EXPECT_EQ(f.Output("local a = []; for (local i = 0; i < 5000; i++) a.append(i); a.sort(); print(a[4999]);"), "4999");
  // Releasing a very long chain does not recurse once per link.
  EXPECT_EQ(f.Output("local l = null; for (local i = 0; i < 500000; i++) l = { next = l }\nl = null; print(\"ok\");"), "ok");
}

TEST(SquirrelVm, GeneratorsAndThreads) {
  VmFixture f;
  EXPECT_EQ(f.Output("function g() { for (local i = 0; i < 3; i++) yield i; } foreach (x in g()) print(x);"), "012");
  EXPECT_EQ(f.Output("function g() { try { yield 1; throw \"e\"; } catch (x) { yield x; } } local s = \"\";"
                     " foreach (v in g()) s += v; print(s);"),
            "1e");
  EXPECT_EQ(f.Output("local t = newthread(function(a) { local b = suspend(a + 1); return b * 2; });"
                     " print(t.call(1) + \" \" + t.getstatus() + \" \" + t.wakeup(10) + \" \" + t.getstatus());"),
            "2 suspended 20 idle");
  // A generator called through call() still only builds the generator.
  EXPECT_EQ(f.Output("function g() { yield 5; } local x = g.call(this); print(typeof x + \" \" + resume x);"),
            "generator 5");
}

TEST(SquirrelVm, DebugHookSeesBalancedCallsAndReturns) {
  VmFixture f;
  // A tail call reuses the frame; its returns are all reported when the merged frame returns.
  EXPECT_EQ(f.Output("local log = [];\n"
                     "function t(n) { if (n == 0) return 0; return t(n - 1); }\n"
                     "function w() { return t(2); }\n"
                     "setdebughook(function(type, src, line, name) : (log) { log.append(type.tochar() + name); });\n"
                     "w();\n"
                     "setdebughook(null);\n"
                     "local s = \"\"; foreach (l in log) s += l + \" \"; print(s);"),
            "cw ct ct ct rt rt rt rt ");
}

// Builds a bytecode stream for one main function with the given instructions.
std::string Stream(const std::vector<sqproto::Instruction>& code, int32_t stackSize = 2, int nliterals = 0,
                   int nfunctions = 0) {
  sqproto::FunctionProto p;
  p.sourceName = sqproto::Value::Str("bad");
  p.name = sqproto::Value::Str("main");
  p.parameters.push_back(sqproto::Value::Str("this"));
  for (int i = 0; i < nliterals; i++) p.literals.push_back(sqproto::Value::Str("s"));
  p.instructions = code;
  p.stackSize = stackSize;
  for (int i = 0; i < nfunctions; i++) {
    auto sub = std::make_unique<sqproto::FunctionProto>();
    sub->parameters.push_back(sqproto::Value::Str("this"));
    sub->instructions.push_back({0, sqproto::OP_RETURN, 0xFF, 0, 0});
    sub->stackSize = 1;
    p.functions.push_back(std::move(sub));
  }
  std::string out = "\xFA\xFA";
  std::string err;
  sqbytecode::WriteClosure(
      [&](const void* b, int32_t n) {
        out.append(static_cast<const char*>(b), static_cast<size_t>(n));
        return n;
      },
      p, err);
  return out;
}

bool Load(VmFixture& f, const std::string& bytes, std::string& err) {
  struct R { const std::string* s; size_t pos; } r{&bytes, 0};
  SQInteger top = sq_gettop(f.v);
  bool ok = SQ_SUCCEEDED(sq_readclosure(
      f.v,
      [](SQUserPointer up, SQUserPointer buf, SQInteger size) -> SQInteger {
        auto* rd = static_cast<R*>(up);
        size_t n = std::min(static_cast<size_t>(size), rd->s->size() - rd->pos);
        memcpy(buf, rd->s->data() + rd->pos, n);
        rd->pos += n;
        return static_cast<SQInteger>(n);
      },
      &r));
  if (ok) {
    sq_pushroottable(f.v);
    ok = SQ_SUCCEEDED(sq_call(f.v, 1, SQFalse, SQFalse));
  }
  if (!ok) err = f.LastError();
  sq_settop(f.v, top);
  return ok;
}

TEST(SquirrelVm, MalformedBytecodeIsRefusedBeforeItRuns) {
  using namespace sqproto;
  const Instruction ret{0, OP_RETURN, 0xFF, 0, 0};
  struct Bad {
    const char* what;
    std::vector<Instruction> code;
    int nlit;
    int nfunc;
  };
  const Bad bad[] = {
      {"literal index", {{5, OP_LOAD, 0, 0, 0}, ret}, 1, 0},
      {"slot past the stack", {{1, OP_LOADINT, 9, 0, 0}, ret}, 0, 0},
      {"jump outside", {{100, OP_JMP, 0, 0, 0}, ret}, 0, 0},
      {"backward jump outside", {{-5, OP_JMP, 0, 0, 0}, ret}, 0, 0},
      {"nested function index", {{3, OP_CLOSURE, 0, 0, 0}, ret}, 0, 1},
      {"free variable of main", {{0, OP_LOADFREEVAR, 0, 0, 0}, ret}, 0, 0},
      {"unknown opcode", {{0, 0x50, 0, 0, 0}, ret}, 0, 0},
      {"no final return", {{1, OP_LOADINT, 0, 0, 0}}, 0, 0},
      {"call arguments past the stack", {{0, OP_CALL, 0, 0, 1, }, ret}, 0, 0},
      {"loadnulls past the stack", {{200, OP_LOADNULLS, 0, 0, 0}, ret}, 0, 0},
  };
  for (const Bad& b : bad) {
    VmFixture f;
    std::string err;
    std::vector<Instruction> code = b.code;
    if (std::string(b.what) == "call arguments past the stack") code[0] = {0, OP_CALL, 0, 1, 5};
    EXPECT_FALSE(Load(f, Stream(code, 2, b.nlit, b.nfunc), err)) << b.what;
    EXPECT_NE(err.find("invalid bytecode"), std::string::npos) << b.what << ": " << err;
  }
  VmFixture f;
  std::string err;
  EXPECT_TRUE(Load(f, Stream({{7, OP_LOADINT, 1, 0, 0}, ret}), err)) << err;
  // A table size hint no literal could need is not honoured (it used to loop forever).
  EXPECT_TRUE(Load(f, Stream({{0x7FFFFFFF, OP_NEWTABLE, 1, 0, 0}, ret}), err)) << err;
}

// The corpus scripts that use only the language and the base library, run in-process from the
// original's bytecode and from source, against the original's output (addresses masked).
TEST(SquirrelVm, CorpusOfTheOriginal) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(testsupport::SharedDir()) / "squirrel" / "corpus";
  if (!testsupport::HaveSharedDir() || !fs::exists(dir)) GTEST_SKIP() << "no corpus";
  const std::set<std::string> needStdlib = {"002-bitwise", "004-float-format", "007-format", "008-regexp",
                                            "009-split-strip", "029-error-messages", "030-typeof", "031-default-delegates",
                                            "033-roottable-compilestring", "034-math",
                                            "035-blob", "036-io", "037-system"};
  std::regex addr(R"(\(([a-z]+) : 0x[0-9A-Fa-fx(nil)]+\))");
  auto mask = [&](const std::string& s) { return std::regex_replace(s, addr, "($1 : 0xADDR)"); };
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  int ran = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".cnut") continue;
    std::string stem = e.path().stem().string();
    if (needStdlib.count(stem)) continue;
    std::string expected = mask(slurp(dir / (stem + ".out")));
    {
      VmFixture f;
      std::string err;
      f.out.clear();
      Load(f, slurp(e.path()), err);
      EXPECT_EQ(mask(f.out), expected) << stem << ".cnut " << err;
    }
    {
      VmFixture f;
      std::string src = slurp(dir / (stem + ".nut"));
      f.out.clear();
      std::string err;
      // Compile under the script's own name: the scripts print their source name.
      SQInteger top = sq_gettop(f.v);
      std::string name = stem + ".nut";
      if (SQ_SUCCEEDED(sq_compilebuffer(f.v, src.data(), static_cast<SQInteger>(src.size()), name.c_str(), SQFalse))) {
        sq_pushroottable(f.v);
        sq_call(f.v, 1, SQFalse, SQFalse);
      }
      sq_settop(f.v, top);
      EXPECT_EQ(mask(f.out), expected) << stem << ".nut";
    }
    ran++;
  }
  EXPECT_GE(ran, 25);
}

}  // namespace
