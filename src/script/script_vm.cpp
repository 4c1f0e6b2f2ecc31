/*
 * Runs the game's scripts in one host Squirrel VM, kept in g_hostVM from CreateScriptVM to
 * ReleaseScriptVM. RunScriptFile resolves the name, reads the whole file, turns it into a closure
 * by loading compiled code or compiling source, and calls that closure. Failures go to stderr
 * through PrintErrorLine, and a failed script file also brings up a message box. A pending quit
 * request silences runtime error reports and the box. The last report and the running script's
 * name share one mutex; the VM pointer and closing flag have no lock.
 */
#include "script/script_vm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "io/data_file.h"
#include "platform/files/file.h"
#include "platform/cp932.h"
#include "platform/system.h"
#include "binding/sqrat_class.h"
#include "script/script_globals.h"
#include "script/sqrat_script.h"
#include "squirrel/stdlib/sqstdaux.h"
#include "squirrel/stdlib/sqstdblob.h"
#include "squirrel/stdlib/sqstdio.h"
#include "squirrel/stdlib/sqstdmath.h"
#include "squirrel/stdlib/sqstdstring.h"
#include "squirrel/stdlib/sqstdsystem.h"

namespace {
HSQUIRRELVM g_hostVM = nullptr;
bool g_closing = false;

void ShowRunScriptError(const std::string& path) { platform::MessageBox(path, "RunScript Error", platform::kMbOk); }

// Guards both strings below. It is not recursive, so code holding it must not call PrintErrorLine
// or RunningScriptName.
std::mutex g_reportMutex;
std::string g_lastReport;
std::string g_runningScript;

void PrintErrorLine(const std::string& cp932Line) {
  std::lock_guard<std::mutex> lock(g_reportMutex);
  // Only the line just before is compared: A, A, B, A prints A, B, A. A callback failing the same
  // way each frame therefore prints once.
  if (cp932Line == g_lastReport) return;
  g_lastReport = cp932Line;
  std::fprintf(stderr, "%s\n", platform::Cp932ToUtf8(cp932Line).c_str());
  std::fflush(stderr);
}

// Compile errors with the compiler's own text, in the form editors jump to.
void PrintCompilerError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  // Two ints of up to 11 characters plus four of punctuation need 27 bytes with the terminator, so
  // 64 cannot truncate.
  char position[64];
  std::snprintf(position, sizeof position, ":%d:%d: ", static_cast<int>(line), static_cast<int>(column));
  PrintErrorLine(std::string(source ? source : "?") + position + (desc ? desc : ""));
}
}  // namespace

void ReportScriptError(HSQUIRRELVM vm, const std::string& what) {
  if (!vm || sq_getinterrupt()) return;  // stopped by a quit request, not broken
  std::string error = Sqrat::LastErrorString(vm);
  const SQChar* source = nullptr;
  SQInteger line = -1;
  std::string where;
  // Without a known position the line starts directly with the error text. With one it reads like
  // "data/script/boot.nut:12: error text (running data/script/boot.nut)".
  if (SQ_SUCCEEDED(sq_getlasterrorpos(vm, &source, &line)) && source) {
    char number[32];
    std::snprintf(number, sizeof number, ":%d: ", static_cast<int>(line));
    where = std::string(source) + number;
  }
  PrintErrorLine(where + (error.empty() ? std::string("script error") : error) + " (" + what + ")");
}

void ReportFailedEngineCall(HSQUIRRELVM vm, const HSQOBJECT& closure) {
  const HSQOBJECT& update = GlobalUpdateFunction().GetFunc();
  // Identity test: the same type and the same closure object, not equal code. The type comes first
  // because the pointer means nothing for a non-closure value.
  const bool isUpdate = update._type == closure._type && update._unVal.pClosure == closure._unVal.pClosure;
  ReportScriptError(vm, isUpdate ? GlobalUpdateFunctionName() : std::string("a script function the engine called"));
}

std::string RunningScriptName() {
  std::lock_guard<std::mutex> lock(g_reportMutex);
  return g_runningScript;
}

RunningScriptScope::RunningScriptScope(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_reportMutex);
  // Saving the old name lets scopes nest: when one script runs another, the outer name returns
  // once the inner scope ends.
  previous_ = g_runningScript;
  g_runningScript = name;
}

RunningScriptScope::~RunningScriptScope() {
  std::lock_guard<std::mutex> lock(g_reportMutex);
  g_runningScript = previous_;
}

HSQUIRRELVM GetScriptVM() { return g_hostVM; }
bool IsScriptVMClosing() { return g_closing; }

void CreateScriptVM() {
  // Files that scripts open through the io and system libraries follow the game folder's rules.
  sqstd_setfilenamehook(&platform::ScriptFileNameToDisk);
  HSQUIRRELVM vm = sq_open(1024);
  g_hostVM = vm;
  // The standard libraries register into the table on top of the stack, so the root table stays
  // there until the pop after the last registration.
  sq_pushroottable(vm);
  sqstd_register_iolib(vm);
  sqstd_register_bloblib(vm);
  sqstd_register_mathlib(vm);
  sqstd_register_stringlib(vm);
  // This also installs the library's own compiler error handler, so PrintCompilerError has to be
  // set afterwards or it would be replaced.
  sqstd_seterrorhandlers(vm);
  // The compiler's errors also reach stderr (the game shows only the path in its box).
  sq_setcompilererrorhandler(vm, &PrintCompilerError);
  sqstd_register_systemlib(vm);
  sq_pop(vm, 1);
  Sqrat::DefaultVM = vm;
  Sqrat::OnFailedCall = &ReportFailedEngineCall;
  sq_reservestack(vm, 0x7FFF);
  // No print function: print and the error reporters stay silent.
  sq_setprintfunc(vm, nullptr);
  Sqrat::ErrorHandling = false;
}

void ReleaseScriptVM() {
  // Must come before sq_close, while the VM that owns the function still exists.
  GlobalUpdateFunction().Release();
  if (!g_hostVM) return;
  // Closing the VM destroys its objects and runs their release hooks while g_hostVM is still set,
  // so hooks must test this flag rather than the pointer.
  g_closing = true;
  sq_close(g_hostVM);
  g_closing = false;
  g_hostVM = nullptr;
  Sqrat::DefaultVM = nullptr;
  Sqrat::OnFailedCall = nullptr;
  // The bound classes lived in the closed VM.
  Sqrat::ForgetClassTypes();
}

SQInteger ReadScriptMemory(SQUserPointer state, SQUserPointer destination, SQInteger count) {
  auto* s = static_cast<ScriptMemoryState*>(state);
  // With 10 bytes left and a count of 16, 10 are copied and 10 returned. The short count makes
  // sq_readclosure fail, which is how a truncated compiled script is noticed.
  SQInteger left = static_cast<SQInteger>(s->start + s->size - s->current);
  if (left < 0) left = 0;
  SQInteger n = std::min(count < 0 ? 0 : count, left);
  if (n > 0) std::memcpy(destination, s->current, static_cast<size_t>(n));
  s->current += n;
  return n;
}

std::string ScriptFileOpenName(const std::string& path) {
  if (!UseConvertedAssets()) return path;
  auto converted = MakeConvertedName(path, ".cv4");
  return converted ? *converted : std::string();
}

bool CompileFile(const std::string& path, const Sqrat::Object& env) {
  // NotFound and Failed both become false here; callers that must tell them apart use
  // RunScriptFile.
  return RunScriptFile(path, env) == ScriptFileResult::Ran;
}

ScriptFileResult RunScriptFile(const std::string& path, const Sqrat::Object& env) {
  HSQUIRRELVM vm = g_hostVM;
  if (!vm) return ScriptFileResult::NotFound;
  std::string name = ScriptFileOpenName(path);
  if (name.empty()) return ScriptFileResult::NotFound;
  CFileReaderPtr file;
  if (!OpenDataFile(name, file, true) || !file) return ScriptFileResult::NotFound;

  uint32_t size = file->GetSize();
  // GetSize's failure value is handled as an empty file, which then goes to the compiler as empty
  // source.
  if (size == 0xFFFFFFFFu) size = 0;
  // The extra zero byte keeps the buffer non-empty even for size 0 and puts a terminator after the
  // source text.
  std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1, 0);
  if (size > 0) {
    // unreadable: as if it could not be opened
    if (!file->Read(buffer.data(), size)) return ScriptFileResult::NotFound;
    size = file->GetTransferred();
  }

  RunningScriptScope running(path);
  // The script holder takes no reference, so the closure lives only through its stack slot. The
  // stack may be cut back to this height only after the call.
  const SQInteger top = sq_gettop(vm);
  Sqrat::LocalScript script(vm);
  bool ok = true;
  // Two leading 0xFA bytes select compiled code whatever the file's extension. The reader state
  // starts at those bytes, not after them, because sq_readclosure checks the mark itself.
  if (size >= 2 && buffer[0] == 0xFA && buffer[1] == 0xFA) {
    ScriptMemoryState state{buffer.data(), static_cast<int32_t>(size), buffer.data()};
    if (SQ_SUCCEEDED(sq_readclosure(vm, &ReadScriptMemory, &state))) {
      script.TakeStackTop();
    } else {
      ok = false;  // a damaged compiled script is reported like a broken source
      PrintErrorLine(path + ": the compiled script cannot be read: " + Sqrat::LastErrorString(vm));
    }
  } else if (SQ_SUCCEEDED(sq_compilebuffer(vm, reinterpret_cast<const SQChar*>(buffer.data()),
                                           static_cast<SQInteger>(size), path.c_str(), SQTrue))) {
    script.TakeStackTop();
  } else {
    ok = false;  // the compiler error handler has printed its text
  }
  if (ok && script.HasClosure()) {
    sq_pushobject(vm, script.GetObject());
    if (env.IsNull()) sq_pushroottable(vm);
    else sq_pushobject(vm, env.GetObject());
    // The count of 1 is `this` alone, and no return value is kept. sq_call leaves the closure on
    // the stack for sq_settop to remove.
    ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
    if (!ok && !sq_getinterrupt()) ReportScriptError(vm, "running " + path);
  }
  sq_settop(vm, top);
  // A script stopped by a quit request is not broken: no box for it.
  if (!ok && !sq_getinterrupt()) ShowRunScriptError(path);
  // A script stopped by a quit request still returns Failed, only without a report or box.
  return ok ? ScriptFileResult::Ran : ScriptFileResult::Failed;
}

Sqrat::Object NewThread(Sqrat::Object func) {
  HSQUIRRELVM vm = g_hostVM;
  // func is only checked for its type. It is not put on the new thread's stack, which starts with
  // room for 10 slots.
  if (!vm || func.GetType() != OT_CLOSURE) return Sqrat::Object();
  sq_newthread(vm, 10);
  // Wrapped before the pop, because until then the stack slot is all that keeps the thread alive.
  Sqrat::Object thread(vm, -1);
  sq_pop(vm, 1);
  return thread;
}
