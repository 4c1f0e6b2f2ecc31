/*
 * Turns stored script text or compiled bytes into functions the engine can call. Load, SetSource
 * and assignment store the script and set needsCompile; Compile then fills an environment table
 * with helper names, runs the script there as `this`, caches the functions it defined and
 * registers the table. The registry lets a CompileFile call made from script code find the script
 * that owns the table and refresh its cached functions. The stack height of the VM is put back on
 * the way out of Compile and CompileFile, so callers may nest them.
 */
#include "act/act_script.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "io/data_file.h"
#include "platform/win_types.h"
#include "act/act_binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;
using platform::E_FAIL;

namespace {

const char kCompiledRefusal[] = "/* This script is compiled. Can't read this. Don't edit this.*/";

// Environment table (by the address of the table inside the VM) to the script compiled
// into it; the first script stays.
std::map<const void*, CActScript*>& ActScriptRegistry() {
  static std::map<const void*, CActScript*> registry;
  return registry;
}

const void* TableKey(const Sqrat::Object& table) { return table.GetObject()._unVal.pTable; }

// Reads compiled bytes from memory for the VM's closure reader.
struct MemoryInput {
  const char* data;
  size_t size;
  size_t position;
};
SQInteger ReadMemory(SQUserPointer state, SQUserPointer destination, SQInteger count) {
  // A negative count reads nothing, and a request past the end is cut to what is left: with size
  // 10 and position 8, a count of 4 copies 2 bytes and returns 2.
  auto* in = static_cast<MemoryInput*>(state);
  size_t n = std::min(count < 0 ? size_t(0) : size_t(count), in->size - in->position);
  if (n) std::memcpy(destination, in->data + in->position, n);
  in->position += n;
  return static_cast<SQInteger>(n);
}

// Puts the closure read from the bytes on the stack; false (nothing pushed) when they do not
// hold one.
bool PushCompiledClosure(HSQUIRRELVM vm, const char* data, size_t size) {
  MemoryInput in{data, size, 0};
  return SQ_SUCCEEDED(sq_readclosure(vm, &ReadMemory, &in));
}

// Calls the closure on top of the stack with env as `this`; the closure stays.
bool RunTop(HSQUIRRELVM vm, const Sqrat::Object& env) {
  HSQOBJECT closure;
  // The handle adds no reference of its own. The closure left below the pushed copy stays on the
  // stack, so the handle is still valid when a failed call is reported.
  sq_getstackobj(vm, -1, &closure);
  sq_push(vm, -1);
  sq_pushobject(vm, env.GetObject());
  if (SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, Sqrat::ErrorHandling ? SQTrue : SQFalse))) return true;
  Sqrat::ReportFailedCall(vm, closure);
  return false;
}

// The act environment's "CompileFile"(path, table).
SQInteger CompileFileNative(HSQUIRRELVM vm) {
  // Stack slot 1 is `this`, so the arguments start at 2. A missing or non-string path stays null
  // and a missing table stays a null object; CompileFile refuses both, and the script receives
  // false instead of an error.
  const SQChar* path = nullptr;
  if (sq_gettop(vm) < 2 || sq_gettype(vm, 2) != OT_STRING || SQ_FAILED(sq_getstring(vm, 2, &path))) path = nullptr;
  Sqrat::Object env;
  if (sq_gettop(vm) >= 3) env = Sqrat::Object(vm, 3);
  sq_pushbool(vm, CActScript::CompileFile(path, env) ? SQTrue : SQFalse);
  return 1;
}

// Creates or overwrites a slot of the table at stack index table.
void NewIntegerSlot(HSQUIRRELVM vm, SQInteger table, const char* name, SQInteger value) {
  sq_pushstring(vm, name, -1);
  sq_pushinteger(vm, value);
  sq_newslot(vm, table, SQFalse);
}

}  // namespace

std::string ScriptExtensionOverride() { return UseConvertedAssets() ? ".cv4" : ""; }

CActScript* FindActScript(const Sqrat::Object& environment) {
  if (environment.IsNull()) return nullptr;
  auto& registry = ActScriptRegistry();
  auto it = registry.find(TableKey(environment));
  return it == registry.end() ? nullptr : it->second;
}

// Removes entries by value, since one script can be registered for several tables. An entry left
// behind would give FindActScript a dangling pointer.
CActScript::~CActScript() {
  auto& registry = ActScriptRegistry();
  for (auto it = registry.begin(); it != registry.end();) {
    if (it->second == this) it = registry.erase(it);
    else ++it;
  }
}

CActScript::CActScript(const CActScript& other) : ISerializable() { *this = other; }

// Init, Update and OnCreate are not copied, as they belong to the table the other script ran in;
// Compile gives the copy its own.
CActScript& CActScript::operator=(const CActScript& other) {
  if (this == &other) return *this;
  filePath = other.filePath;
  buffer = other.buffer;
  compiled = other.compiled;
  needsCompile = true;
  return *this;
}

void CActScript::DeclareProperties(TUserData<CActScript>& table) {
  table.AddProperty<std::string>("filePath", KN_PROPERTY_OFFSET(CActScript, filePath));
  table.AddProperty<bool>("compiled", KN_PROPERTY_OFFSET(CActScript, compiled));
}

bool CActScript::Load(IByteReader* reader, int version) {
  if (!reader || version != kPropertyRecordVersion) return false;
  if (!LoadStandardRecord(BinderOf<CActScript>(), reader, version, this)) return false;
  uint32_t bufferSize;
  // The size is checked against the bytes left before the vector is allocated, so a damaged size
  // cannot ask for a huge buffer.
  if (!ReadU32(*reader, bufferSize) || bufferSize > reader->Remaining()) return false;
  std::vector<char> bytes(bufferSize, '\0');
  if (bufferSize && !reader->Read(bytes.data(), bufferSize)) return false;
  // The old bytes are replaced once the whole read has succeeded. A stored size of 0 leaves the
  // buffer with no terminating zero, which Compile allows for.
  buffer = std::move(bytes);
  needsCompile = true;
  return true;
}

bool CActScript::Save(IByteWriter* writer) {
  if (!SaveStandardRecord(BinderOf<CActScript>(), writer, this)) return false;
  const uint32_t size = static_cast<uint32_t>(buffer.size());
  return WriteU32(*writer, size) && (size == 0 || writer->Write(buffer.data(), size));
}

int32_t CActScript::GetSource(std::string& out) const {
  if (compiled) {
    out = kCompiledRefusal;
    return E_FAIL;
  }
  // The text ends at the first zero byte, so the terminator that SetSource adds is not returned.
  auto end = std::find(buffer.begin(), buffer.end(), '\0');
  out.assign(buffer.begin(), end);
  return 0;
}

int32_t CActScript::SetSource(const char* text, int32_t length) {
  filePath.clear();
  if (!text || length < 0) length = 0;
  // One byte more than the text keeps it zero-terminated: a length of 3 gives a buffer of 4. Null
  // text or a negative length gives a single zero byte, which Compile refuses as empty.
  buffer.assign(static_cast<size_t>(length) + 1, '\0');
  if (length) std::memcpy(buffer.data(), text, static_cast<size_t>(length));
  needsCompile = true;
  return 0;
}

// Looks the names up in the table as it stands now, so it has to run after the script body that
// defines them.
void CActScript::CacheFunctions(const Sqrat::Object& environment) {
  Init.Assign(environment, environment.GetSlot("Init"));
  Update.Assign(environment, environment.GetSlot("Update"));
  OnCreate.Assign(environment, environment.GetSlot("OnCreate"));
}

int32_t CActScript::Compile(const Sqrat::Object& environment) {
  HSQUIRRELVM vm = environment.GetVM();
  if (environment.IsNull() || !vm) return E_FAIL;
  const SQInteger top = sq_gettop(vm);
  auto fail = [&] {
    sq_settop(vm, top);
    return E_FAIL;
  };

  // The environment names itself as `u`.
  sq_pushobject(vm, environment.GetObject());
  const SQInteger env = sq_gettop(vm);
  sq_pushstring(vm, "u", -1);
  // The raw lookup ignores delegates, so an inherited `u` does not count. A `u` already in the
  // table is kept, whatever it holds.
  if (SQ_FAILED(sq_rawget(vm, env))) {
    sq_settop(vm, env);
    sq_pushstring(vm, "u", -1);
    sq_pushobject(vm, environment.GetObject());
    sq_newslot(vm, env, SQFalse);
    sq_settop(vm, env);
    sq_pushstring(vm, "u", -1);
    if (SQ_FAILED(sq_rawget(vm, env))) return fail();
  }
  sq_settop(vm, env);

  // These slots are written before the script runs, because its top-level code may already use
  // them, and they are written again on each call even when nothing needs compiling.
  NewIntegerSlot(vm, env, "BLEND_NORMAL", 0);
  NewIntegerSlot(vm, env, "BLEND_ALPHA", 1);
  NewIntegerSlot(vm, env, "BLEND_ADD", 2);
  NewIntegerSlot(vm, env, "BLEND_SUB", 3);
  NewIntegerSlot(vm, env, "BLEND_MULTI", 4);
  NewIntegerSlot(vm, env, "BLEND_INVERT", 5);
  sq_pushstring(vm, "CompileFile", -1);
  sq_newclosure(vm, &CompileFileNative, 0);
  sq_newslot(vm, env, SQFalse);
  sq_settop(vm, top);

  if (!needsCompile) return 0;

  bool haveClosure = false;
  if (compiled) {
    haveClosure = PushCompiledClosure(vm, buffer.data(), buffer.size());
  } else if (filePath.empty()) {
    // The stack is already back at top here, so a plain return is enough.
    if (buffer.empty() || buffer[0] == '\0') return E_FAIL;
    const size_t length = std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin();
    // Compile errors go to the compiler's error handler (in the program, the terminal).
    if (SQ_FAILED(sq_compilebuffer(vm, buffer.data(), static_cast<SQInteger>(length), "", SQTrue)))
      return fail();
    haveClosure = true;
  } else if (!CompileFile(filePath.c_str(), environment)) {
    return fail();
  }
  if (haveClosure && !RunTop(vm, environment)) return fail();
  sq_settop(vm, top);

  CacheFunctions(environment);
  // Registered after the run: during a first compile, a CompileFile call from the script finds no
  // owner to refresh, and the caching just above picks up what that file defined.
  ActScriptRegistry().emplace(TableKey(environment), this);
  return 0;
}

bool CActScript::CompileFile(const char* path, const Sqrat::Object& environment) {
  HSQUIRRELVM vm = environment.GetVM();
  if (!path || environment.IsNull() || !vm) return false;
  std::string name = path;
  const std::string extension = ScriptExtensionOverride();
  if (!extension.empty()) {
    // With the override \".cv4\", \"a/b.nut\" becomes \"a/b.cv4\"; a name without a dot is left
    // unchanged.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot) + extension;
  }
  CFileReaderPtr file;
  if (!OpenDataFile(name, file, true) || !file) return false;
  uint32_t size = file->GetSize();
  // A size of 0xFFFFFFFF is taken as an empty file, which keeps the allocation below to one byte.
  if (size == 0xFFFFFFFFu) size = 0;
  std::vector<char> bytes(static_cast<size_t>(size) + 1, '\0');
  if (size && !file->Read(bytes.data(), size)) return false;

  const SQInteger top = sq_gettop(vm);
  // Two leading 0xFA bytes select the compiled reader; other content is compiled as source text up
  // to its first zero byte.
  if (size >= 2 && uint8_t(bytes[0]) == 0xFA && uint8_t(bytes[1]) == 0xFA) {
    // Errors of a compiled file go to the VM's error handler; the load still counts.
    if (PushCompiledClosure(vm, bytes.data(), size) && sq_gettype(vm, -1) == OT_CLOSURE) {
      HSQOBJECT closure;
      sq_getstackobj(vm, -1, &closure);
      sq_push(vm, -1);
      sq_pushobject(vm, environment.GetObject());
      if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQTrue))) Sqrat::ReportFailedCall(vm, closure);
    }
  } else {
    const size_t length = std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin();
    if (SQ_FAILED(sq_compilebuffer(vm, bytes.data(), static_cast<SQInteger>(length), name.c_str(), SQTrue)) ||
        !RunTop(vm, environment)) {
      sq_settop(vm, top);
      return false;
    }
  }
  sq_settop(vm, top);
  if (CActScript* owner = FindActScript(environment)) owner->CacheFunctions(environment);
  return true;
}
