#pragma once
// Plain-data form of a compiled function prototype. The compiler produces it, the bytecode
// stream reads and writes it, and the VM turns it into a runtime prototype. Its fields
// follow the order of the bytecode stream's prototype record.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sqproto {

// A literal or name: null, integer, float or string (the only kinds a stream can hold).
struct Value {
  enum class Kind : uint8_t { Null, Integer, Float, String };
  Kind kind = Kind::Null;
  int32_t i = 0;
  float f = 0.0f;
  std::string s;

  static Value Null() { return {}; }
  static Value Int(int32_t v) { Value x; x.kind = Kind::Integer; x.i = v; return x; }
  static Value Float(float v) { Value x; x.kind = Kind::Float; x.f = v; return x; }
  static Value Str(std::string v) { Value x; x.kind = Kind::String; x.s = std::move(v); return x; }
  bool operator==(const Value& o) const;
};

enum class OuterKind : uint32_t { Local = 0, Symbol = 1, Outer = 2 };

struct OuterValue {
  OuterKind kind = OuterKind::Local;
  Value src;   // integer slot / string name / integer outer index
  Value name;
};

struct LocalVarInfo {
  std::string name;
  uint32_t pos = 0;
  uint32_t startOp = 0;
  uint32_t endOp = 0;
};

struct LineInfo {
  int32_t line = 0;
  int32_t op = 0;
};

struct Instruction {
  int32_t arg1 = 0;
  uint8_t op = 0;
  uint8_t arg0 = 0;
  uint8_t arg2 = 0;
  uint8_t arg3 = 0;
};

struct FunctionProto {
  Value sourceName;
  Value name;
  std::vector<Value> literals;
  std::vector<Value> parameters;        // parameter names, "this" first
  std::vector<OuterValue> outerValues;
  std::vector<LocalVarInfo> localVarInfos;
  std::vector<LineInfo> lineInfos;
  std::vector<int32_t> defaultParams;   // slots of the enclosing function
  std::vector<Instruction> instructions;
  std::vector<std::unique_ptr<FunctionProto>> functions;
  int32_t stackSize = 0;
  bool isGenerator = false;
  bool hasVarargs = false;
};

// Compile-time constants (`const`, `enum`) kept by the VM across compilations.
// An enum is a constant whose value is a list of members.
struct ConstValue {
  Value scalar;
  bool isEnum = false;
  std::vector<std::pair<std::string, Value>> members;
};

class IConstTable {
 public:
  virtual ~IConstTable() = default;
  virtual bool Lookup(const std::string& name, ConstValue& out) = 0;
  virtual void Define(const std::string& name, const ConstValue& value) = 0;
  // As Lookup, but an enum comes without its members: the compiler reads them one at a time
  // with LookupMember, so that each use of a member costs the same whatever the enum's size.
  // The defaults go through Lookup.
  virtual bool LookupHead(const std::string& name, ConstValue& out) { return Lookup(name, out); }
  virtual bool LookupMember(const std::string& name, const std::string& member, Value& out) {
    ConstValue c;
    if (!Lookup(name, c)) return false;
    for (const auto& m : c.members)
      if (m.first == member) {
        out = m.second;
        return true;
      }
    return false;
  }
};

}  // namespace sqproto
