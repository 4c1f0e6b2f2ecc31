#pragma once
// The host VM: its creation and close, running script files (source or compiled), the memory
// reader of compiled scripts and script threads.
#include <cstdint>
#include <string>

#include "binding/sqrat_object.h"

// Opens the host VM with the standard libraries and makes it the binding layer's default VM.
void CreateScriptVM();
// Releases the global update function and closes the host VM.
void ReleaseScriptVM();
HSQUIRRELVM GetScriptVM();
// True while the host VM is being closed (release hooks must not call into it).
bool IsScriptVMClosing();

// Loads and runs one script file (its ".cv4" name when converted assets are on) with env as
// `this` (the root table when env is null). False when the file cannot be opened (silently)
// or does not compile or run (after a "RunScript Error" box with the path).
bool CompileFile(const std::string& path, const Sqrat::Object& env);
// CompileFile that also tells a file that cannot be opened from one that fails.
enum class ScriptFileResult { Ran, NotFound, Failed };
ScriptFileResult RunScriptFile(const std::string& path, const Sqrat::Object& env);
// The name CompileFile opens for a path ("data/script/boot.cv4" for "data/script/boot.nut"
// with converted assets on); empty when the converted-name rule refuses it.
std::string ScriptFileOpenName(const std::string& path);

// Script errors for whoever runs the game from a terminal: a line on stderr with the VM's
// last error, the file and line where it was raised, and what the engine was running (a
// repeat of the line printed just before is left out).
void ReportScriptError(HSQUIRRELVM vm, const std::string& what);
// The report of a failed engine call of a script function (a callback of a character, an
// object, an act...; the binding's failed-call hook in the host VM).
void ReportFailedEngineCall(HSQUIRRELVM vm, const HSQOBJECT& closure);
// What the engine is running in the host VM now ("data/script/boot.nut", "the update
// function ..."), for the message when a quit does not end it; any thread may ask.
std::string RunningScriptName();
// Names what runs for the life of the scope (the previous name comes back after).
class RunningScriptScope {
 public:
  explicit RunningScriptScope(const std::string& name);
  ~RunningScriptScope();
  RunningScriptScope(const RunningScriptScope&) = delete;
  RunningScriptScope& operator=(const RunningScriptScope&) = delete;

 private:
  std::string previous_;
};

// The state of the memory reader that compiled scripts are read through.
struct ScriptMemoryState {
  const uint8_t* start = nullptr;
  int32_t size = 0;
  const uint8_t* current = nullptr;
};
// Copies up to count bytes from the current position; returns how many were copied.
SQInteger ReadScriptMemory(SQUserPointer state, SQUserPointer destination, SQInteger count);

// A new thread of the host VM for a script closure; null for anything else.
Sqrat::Object NewThread(Sqrat::Object func);
