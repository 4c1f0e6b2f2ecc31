#pragma once
// A VM with the standard libraries registered as the script host registers them, printing
// into a string, for running scripts in tests.
#include <string>

#include "squirrel/squirrel.h"

namespace sqtest {

class ScriptHost {
 public:
  ScriptHost();
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // Compiles and runs source text with the root table as this. False on a compile or
  // runtime error, with the error text in LastError().
  bool Run(const std::string& source, const std::string& name = "test.nut");
  // Loads a file through the io library's loader (bytecode or source) and runs it.
  bool RunFile(const std::string& path);

  const std::string& Output() const { return output_; }
  void ClearOutput() { output_.clear(); }
  std::string LastError();
  HSQUIRRELVM Vm() { return v_; }

  // Replaces object addresses in "(table : 0x...)" forms, as the corpus runner does.
  static std::string MaskAddresses(const std::string& text);

 private:
  static void Print(HSQUIRRELVM v, const SQChar* format, ...);
  bool CallTop();

  HSQUIRRELVM v_;
  std::string output_;
};

}  // namespace sqtest
