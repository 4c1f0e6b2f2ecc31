#include "script/script_vm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/data_file.h"
#include "platform/files/file.h"
#include "platform/system.h"
#include "script/binding/sqrat_class.h"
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
}  // namespace

HSQUIRRELVM GetScriptVM() { return g_hostVM; }
bool IsScriptVMClosing() { return g_closing; }

void CreateScriptVM() {
  // Files that scripts open through the io and system libraries follow the game folder's rules.
  sqstd_setfilenamehook(&platform::ScriptFileNameToDisk);
  HSQUIRRELVM vm = sq_open(1024);
  g_hostVM = vm;
  sq_pushroottable(vm);
  sqstd_register_iolib(vm);
  sqstd_register_bloblib(vm);
  sqstd_register_mathlib(vm);
  sqstd_register_stringlib(vm);
  sqstd_seterrorhandlers(vm);
  sqstd_register_systemlib(vm);
  sq_pop(vm, 1);
  Sqrat::DefaultVM = vm;
  sq_reservestack(vm, 0x7FFF);
  // No print function: print and the error reporters stay silent.
  sq_setprintfunc(vm, nullptr);
  Sqrat::ErrorHandling = false;
}

void ReleaseScriptVM() {
  GlobalUpdateFunction().Release();
  if (!g_hostVM) return;
  g_closing = true;
  sq_close(g_hostVM);
  g_closing = false;
  g_hostVM = nullptr;
  Sqrat::DefaultVM = nullptr;
  // The bound classes lived in the closed VM.
  Sqrat::ForgetClassTypes();
}

SQInteger ReadScriptMemory(SQUserPointer state, SQUserPointer destination, SQInteger count) {
  auto* s = static_cast<ScriptMemoryState*>(state);
  SQInteger left = static_cast<SQInteger>(s->start + s->size - s->current);
  if (left < 0) left = 0;
  SQInteger n = std::min(count < 0 ? 0 : count, left);
  if (n > 0) std::memcpy(destination, s->current, static_cast<size_t>(n));
  s->current += n;
  return n;
}

bool CompileFile(const std::string& path, const Sqrat::Object& env) {
  HSQUIRRELVM vm = g_hostVM;
  if (!vm) return false;
  std::string name = path;
  if (UseConvertedAssets()) {
    auto converted = MakeConvertedName(path, ".cv4");
    if (!converted) return false;
    name = *converted;
  }
  CFileReaderPtr file;
  if (!OpenDataFile(name, file, true) || !file) return false;

  uint32_t size = file->GetSize();
  if (size == 0xFFFFFFFFu) size = 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1, 0);
  if (size > 0) {
    if (!file->Read(buffer.data(), size)) return false;  // unreadable: as if it could not be opened
    size = file->GetTransferred();
  }

  const SQInteger top = sq_gettop(vm);
  Sqrat::LocalScript script(vm);
  bool ok = true;
  if (size >= 2 && buffer[0] == 0xFA && buffer[1] == 0xFA) {
    ScriptMemoryState state{buffer.data(), static_cast<int32_t>(size), buffer.data()};
    if (SQ_SUCCEEDED(sq_readclosure(vm, &ReadScriptMemory, &state))) script.TakeStackTop();
    else ok = false;  // a damaged compiled script is reported like a broken source
  } else if (SQ_SUCCEEDED(sq_compilebuffer(vm, reinterpret_cast<const SQChar*>(buffer.data()),
                                           static_cast<SQInteger>(size), path.c_str(), SQTrue))) {
    script.TakeStackTop();
  } else {
    ok = false;
  }
  if (ok && script.HasClosure()) {
    sq_pushobject(vm, script.GetObject());
    if (env.IsNull()) sq_pushroottable(vm);
    else sq_pushobject(vm, env.GetObject());
    ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
  }
  sq_settop(vm, top);
  if (!ok) ShowRunScriptError(path);
  return ok;
}

Sqrat::Object NewThread(Sqrat::Object func) {
  HSQUIRRELVM vm = g_hostVM;
  if (!vm || func.GetType() != OT_CLOSURE) return Sqrat::Object();
  sq_newthread(vm, 10);
  Sqrat::Object thread(vm, -1);
  sq_pop(vm, 1);
  return thread;
}
