// Code generation outside what the corpus shows: compile-time constants, debug lines, tail
// calls, and the two places where our output departs from the reference to fix a fault.
#include <gtest/gtest.h>

#include <cstring>

#include "compile_helpers.h"
#include "proto_compare.h"
#include "squirrel/proto/sqopcodes.h"

namespace {

using sqproto::Instruction;

std::vector<std::string> Listing(const sqproto::FunctionProto& p) {
  std::vector<std::string> out;
  for (const Instruction& i : p.instructions) out.push_back(sqctest::InstructionText(i));
  return out;
}

TEST(CompilerCodegen, ConstantsPersistInTheTableAndAreSubstituted) {
  sqctest::MapConstTable consts;
  ASSERT_TRUE(sqctest::CompileText("const BIG = 0x80000000; \nconst F = 1.5\nconst S = \"s\"\nenum E { A, B = 7, C, D = \"d\" }",
                                   &consts).ok);
  ASSERT_TRUE(consts.values.count("E"));
  EXPECT_TRUE(consts.values["E"].isEnum);

  sqctest::Compiled r = sqctest::CompileText("local a = [BIG, F, S, E.A, E.B, E.C, E.D];\nlocal S = 2; return S;", &consts);
  ASSERT_TRUE(r.ok) << r.error.message;
  int32_t bits;
  float f = 1.5f;
  std::memcpy(&bits, &f, sizeof bits);
  const std::vector<std::string> expected = {
      "NEWARRAY 1 7 0 0",
      "APPENDARRAY 1 0 255 255",  // BIG: a literal, bit 31 set
      "LOADFLOAT 2 " + std::to_string(bits) + " 0 0",
      "APPENDARRAY 1 2 0 0",
      "APPENDARRAY 1 1 255 255",  // S
      "LOADINT 2 0 0 0", "APPENDARRAY 1 2 0 0",
      "LOADINT 2 7 0 0", "APPENDARRAY 1 2 0 0",
      "LOADINT 2 1 0 0", "APPENDARRAY 1 2 0 0",  // C counts only members without a value
      "APPENDARRAY 1 2 255 255",                 // D
      "LOADINT 2 2 0 0",
      "RETURN 1 2 0 0",  // the local S shadows the constant
      "RETURN 255 0 0 0",
  };
  EXPECT_EQ(Listing(r.proto), expected);
  ASSERT_EQ(r.proto.literals.size(), 3u);
  EXPECT_EQ(r.proto.literals[0], sqproto::Value::Int(INT32_MIN));
  EXPECT_EQ(r.proto.literals[1], sqproto::Value::Str("s"));
  EXPECT_EQ(r.proto.literals[2], sqproto::Value::Str("d"));

  // Without a table, constants live for one compilation only.
  EXPECT_TRUE(sqctest::CompileText("const K = 3;\nreturn K;").ok);
  sqctest::Compiled later = sqctest::CompileText("return K;");
  ASSERT_TRUE(later.ok);
  EXPECT_EQ(later.proto.instructions[0].op, sqproto::OP_GETK);
}

TEST(CompilerCodegen, TailCallsOnlyInNestedFunctionsOutsideTry) {
  sqctest::Compiled r = sqctest::CompileText(
      "function f() { return g(1); }\n"
      "function h() { try { return g(1); } catch (e) {} }\n"
      "function k() { return g(1) + 1; }\n"
      "return g(1);");
  ASSERT_TRUE(r.ok);
  auto hasOp = [](const sqproto::FunctionProto& p, uint8_t op) {
    for (const Instruction& i : p.instructions)
      if (i.op == op) return true;
    return false;
  };
  EXPECT_TRUE(hasOp(*r.proto.functions[0], sqproto::OP_TAILCALL));
  EXPECT_FALSE(hasOp(*r.proto.functions[1], sqproto::OP_TAILCALL));
  EXPECT_FALSE(hasOp(*r.proto.functions[2], sqproto::OP_TAILCALL));
  EXPECT_FALSE(hasOp(r.proto, sqproto::OP_TAILCALL));
}

TEST(CompilerCodegen, DebugInfoEmitsLineInstructions) {
  sqctest::Compiled plain = sqctest::CompileText("local a = 1;\n\nlocal b = 2;\n{\n  a = b;\n}");
  sqctest::Compiled debug = sqctest::CompileText("local a = 1;\n\nlocal b = 2;\n{\n  a = b;\n}", nullptr, true);
  ASSERT_TRUE(plain.ok && debug.ok);
  EXPECT_EQ(Listing(plain.proto), (std::vector<std::string>{"LOADINT 1 1 0 0", "LOADINT 2 2 0 0", "MOVE 1 2 0 0",
                                                           "RETURN 255 0 0 0"}));
  // The block's LINE 4 is replaced by the LINE 5 of the statement inside it.
  EXPECT_EQ(Listing(debug.proto),
            (std::vector<std::string>{"LINE 0 1 0 0", "LOADINT 1 1 0 0", "LINE 0 3 0 0", "LOADINT 2 2 0 0",
                                      "LINE 0 5 0 0", "MOVE 1 2 0 0", "LINE 0 6 0 0", "RETURN 255 0 0 0"}));
  // Without debug info the block's line is kept, with the op of the next instruction.
  ASSERT_EQ(plain.proto.lineInfos.size(), 5u);
  EXPECT_EQ(plain.proto.lineInfos[2].line, 4);
  EXPECT_EQ(plain.proto.lineInfos[2].op, 2);
  EXPECT_EQ(plain.proto.lineInfos[4].line, 6);
  EXPECT_EQ(plain.proto.lineInfos[4].op, 3);
}

// A `for` condition's jump at the function's first instruction is patched too, so that
// the loop can end on its condition.
TEST(CompilerCodegen, ForConditionJumpIsPatchedAtTheFirstInstruction) {
  sqctest::Compiled r = sqctest::CompileText("function f(x) { for (; x; ) x = 0; }");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Listing(*r.proto.functions[0]),
            (std::vector<std::string>{"JZ 1 3 0 0", "LOADINT 2 0 0 0", "MOVE 1 2 0 0", "JMP 0 -4 0 0",
                                      "RETURN 255 0 0 0"}));
}

// A `for` step is moved after the body without being merged again: a `?:` step keeps the
// assignment that both of its branches jump to.
TEST(CompilerCodegen, ForStepKeepsItsJumpTargets) {
  sqctest::Compiled r = sqctest::CompileText("local s = 0;\nfor (local i = 0; i < 10; i = i < 5 ? i + 1 : i + 2) s += i;");
  ASSERT_TRUE(r.ok);
  const std::vector<std::string> listing = Listing(r.proto);
  const std::vector<std::string> step = {"JZ 3 3 0 0", "LOADINT 4 1 0 0", "ARITH 3 4 2 43", "JMP 0 2 0 0",
                                         "LOADINT 4 2 0 0", "ARITH 3 4 2 43", "MOVE 2 3 0 0", "JMP 0 -14 0 0"};
  ASSERT_GE(listing.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(listing.begin() + 8, listing.begin() + 16), step);
}

// `case x:` with a local x must not write the comparison's result into x.
TEST(CompilerCodegen, SwitchCaseOnALocalKeepsTheLocal) {
  sqctest::Compiled r = sqctest::CompileText("function f(v, c) { switch (v) { case c: return 1; case \"s\": return 2; } }");
  ASSERT_TRUE(r.ok);
  const std::vector<std::string> listing = Listing(*r.proto.functions[0]);
  ASSERT_GE(listing.size(), 2u);
  EXPECT_EQ(listing[0], "EQ 3 2 1 0");
  EXPECT_EQ(listing[1], "JZ 3 3 0 0");
  // A temporary case value is still tested in place.
  EXPECT_EQ(listing[5], "EQ 3 0 1 255");
}

}  // namespace
