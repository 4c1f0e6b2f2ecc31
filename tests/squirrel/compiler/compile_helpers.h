/*
 * Wraps the compiler for tests: CompileText turns a snippet into a Compiled holding the prototype
 * or the error, and a MapConstTable passed to several calls carries constants from one to the
 * next.
 */
#pragma once
// Compiling snippets in tests.
#include <map>
#include <string>

#include "squirrel/compiler/sqcompiler.h"

namespace sqctest {

struct Compiled {
  bool ok = false;
  sqproto::FunctionProto proto;
  sqcompiler::CompileError error;
};

// With `consts` null a snippet's constants end with the call. Errors carry the fixed name
// test.nut, which the error tests compare.
inline Compiled CompileText(const std::string& text, sqproto::IConstTable* consts = nullptr, bool debugInfo = false) {
  Compiled c;
  c.ok = sqcompiler::Compile(text.data(), text.size(), "test.nut", debugInfo, consts, c.proto, c.error);
  return c;
}

// A constant table that outlives compilations, as the VM's does.
class MapConstTable : public sqproto::IConstTable {
 public:
  bool Lookup(const std::string& name, sqproto::ConstValue& out) override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    out = it->second;
    return true;
  }
  void Define(const std::string& name, const sqproto::ConstValue& value) override { values[name] = value; }
  std::map<std::string, sqproto::ConstValue> values;
};

}  // namespace sqctest
