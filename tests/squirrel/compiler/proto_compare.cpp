/*
 * Compares two function prototypes by turning each pair of values into text and comparing the
 * texts, so what decides equality is also what the message prints. Difference works through one
 * prototype's own names, lists and flags, then recurses into its nested functions, extending a
 * path prefix at each level. The first mismatch wins and an empty string means no difference was
 * found.
 */
#include "proto_compare.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "squirrel/proto/sqbytecode.h"

namespace sqctest {
namespace {

// Indexed directly by the opcode number, so the order is the opcode numbering: entry 0 is LINE and
// entry 20 is LOADNULLS. A name inserted or moved here mislabels the opcodes after it.
const char* const kOpNames[] = {
    "LINE", "LOAD", "LOADINT", "LOADFLOAT", "DLOAD", "TAILCALL", "CALL", "PREPCALL", "PREPCALLK",
    "GETK", "MOVE", "NEWSLOT", "DELETE", "SET", "GET", "EQ", "NE", "ARITH", "BITW", "RETURN",
    "LOADNULLS", "LOADROOTTABLE", "LOADBOOL", "DMOVE", "JMP", "JNZ", "JZ", "LOADFREEVAR", "VARGC",
    "GETVARGV", "NEWTABLE", "NEWARRAY", "APPENDARRAY", "GETPARENT", "COMPARITH", "COMPARITHL",
    "INC", "INCL", "PINC", "PINCL", "CMP", "EXISTS", "INSTANCEOF", "AND", "OR", "NEG", "NOT",
    "BWNOT", "CLOSURE", "YIELD", "RESUME", "FOREACH", "POSTFOREACH", "DELEGATE", "CLONE",
    "TYPEOF", "PUSHTRAP", "POPTRAP", "THROW", "CLASS", "NEWSLOTA"};

template <typename T, typename F>
std::string CompareList(const std::string& what, const std::vector<T>& e, const std::vector<T>& a, F text) {
  // The common prefix is checked first, so a wrong element is reported in preference to a wrong
  // length.
  size_t n = std::min(e.size(), a.size());
  for (size_t i = 0; i < n; ++i) {
    std::string te = text(e[i]), ta = text(a[i]);
    if (te != ta) return what + "[" + std::to_string(i) + "]: expected " + te + ", got " + ta;
  }
  // The shared prefix matched, so n, the shorter size, is a valid index into the longer list. With
  // 3 expected and 5 actual entries, n is 3 and the message quotes a[3] as the next one got.
  if (e.size() != a.size())
    return what + ": expected " + std::to_string(e.size()) + " entries, got " + std::to_string(a.size()) +
           (n < e.size() ? " (next expected " + text(e[n]) + ")" : " (next got " + text(a[n]) + ")");
  return {};
}

std::string Difference(const sqproto::FunctionProto& e, const sqproto::FunctionProto& a, const std::string& path) {
  std::string d;
  auto field = [&](const std::string& what, const std::string& te, const std::string& ta) {
    // Testing d first keeps the earliest mismatch; later calls leave it alone.
    if (d.empty() && te != ta) d = path + what + ": expected " + te + ", got " + ta;
  };
  field("sourceName", ValueText(e.sourceName), ValueText(a.sourceName));
  field("name", ValueText(e.name), ValueText(a.name));
  if (!d.empty()) return d;
  auto check = [&](std::string r) {
    if (d.empty() && !r.empty()) d = path + r;
  };
  check(CompareList("instructions", e.instructions, a.instructions, InstructionText));
  check(CompareList("literals", e.literals, a.literals, ValueText));
  check(CompareList("parameters", e.parameters, a.parameters, ValueText));
  check(CompareList("outerValues", e.outerValues, a.outerValues, [](const sqproto::OuterValue& o) {
    return std::to_string(static_cast<int>(o.kind)) + ":" + ValueText(o.src) + ":" + ValueText(o.name);
  }));
  check(CompareList("localVarInfos", e.localVarInfos, a.localVarInfos, [](const sqproto::LocalVarInfo& l) {
    return l.name + "@" + std::to_string(l.pos) + "[" + std::to_string(l.startOp) + "," + std::to_string(l.endOp) + "]";
  }));
  check(CompareList("lineInfos", e.lineInfos, a.lineInfos, [](const sqproto::LineInfo& l) {
    return "line " + std::to_string(l.line) + " op " + std::to_string(l.op);
  }));
  check(CompareList("defaultParams", e.defaultParams, a.defaultParams, [](int32_t v) { return std::to_string(v); }));
  field("stackSize", std::to_string(e.stackSize), std::to_string(a.stackSize));
  field("isGenerator", std::to_string(e.isGenerator), std::to_string(a.isGenerator));
  field("hasVarargs", std::to_string(e.hasVarargs), std::to_string(a.hasVarargs));
  if (!d.empty()) return d;
  // Equal counts are established before the loop, because it indexes both vectors with the same i.
  if (e.functions.size() != a.functions.size())
    return path + "functions: expected " + std::to_string(e.functions.size()) + ", got " + std::to_string(a.functions.size());
  for (size_t i = 0; i < e.functions.size(); ++i) {
    // The path grows by one step per level, giving messages such as functions[0]("f").literals[2]:
    // and so on. The label uses the expected function's name, even when the names are what differ.
    std::string sub = Difference(*e.functions[i], *a.functions[i],
                                 path + "functions[" + std::to_string(i) + "](" + ValueText(e.functions[i]->name) + ").");
    if (!sub.empty()) return sub;
  }
  return {};
}

}  // namespace

std::string ValueText(const sqproto::Value& v) {
  switch (v.kind) {
    case sqproto::Value::Kind::Null: return "null";
    case sqproto::Value::Kind::Integer: return std::to_string(v.i);
    case sqproto::Value::Kind::Float: {
      char buf[48];
      // Nine significant digits tell any two different finite floats apart, and the f suffix keeps
      // float 1 ("1f") distinct from integer 1 ("1").
      std::snprintf(buf, sizeof buf, "%.9gf", static_cast<double>(v.f));
      return buf;
    }
    case sqproto::Value::Kind::String: return "\"" + v.s + "\"";
  }
  return "?";
}

std::string InstructionText(const sqproto::Instruction& ins) {
  std::ostringstream o;
  // The bound check keeps an unknown opcode from indexing past the table. The int casts make
  // operands print as numbers even where their type is character-sized.
  o << (ins.op < sizeof kOpNames / sizeof kOpNames[0] ? kOpNames[ins.op] : "?") << " " << int(ins.arg0) << " "
    << ins.arg1 << " " << int(ins.arg2) << " " << int(ins.arg3);
  return o.str();
}

std::string FirstDifference(const sqproto::FunctionProto& expected, const sqproto::FunctionProto& actual) {
  return Difference(expected, actual, "");
}

std::string ClosureBytes(const sqproto::FunctionProto& proto) {
  std::string bytes, error;
  sqbytecode::WriteClosure(
      [&](const void* p, int32_t n) {
        // The explicit length keeps zero bytes inside the record, which a C-string append would
        // stop at.
        bytes.append(static_cast<const char*>(p), n);
        return n;
      },
      proto, error);
  return bytes;
}

}  // namespace sqctest
