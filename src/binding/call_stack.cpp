#include "binding/call_stack.h"

#include <cstdio>

#include "platform/system.h"
#include "binding/sqrat_types.h"

namespace Sqrat {

namespace {
// Reads element i of the root array `name` into the stack top; false when it does not exist.
bool PushElement(HSQUIRRELVM vm, const char* name, SQInteger i) {
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  if (SQ_FAILED(sq_rawget(vm, -2))) {
    sq_pop(vm, 1);
    return false;
  }
  sq_remove(vm, -2);
  sq_pushinteger(vm, i);
  if (SQ_FAILED(sq_get(vm, -2))) {
    sq_pop(vm, 1);
    return false;
  }
  sq_remove(vm, -2);
  return true;
}

SQInteger RootArraySize(HSQUIRRELVM vm, const char* name) {
  SQInteger top = sq_gettop(vm);
  SQInteger size = 0;
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
    SQObjectType t = sq_gettype(vm, -1);
    if (t == OT_ARRAY || t == OT_TABLE) size = sq_getsize(vm, -1);
  }
  sq_settop(vm, top);
  return size < 0 ? 0 : size;
}

std::string Piece(const char* format, const char* value) {
  char buffer[8192];
  std::snprintf(buffer, sizeof buffer, format, value);  // a piece longer than the buffer is cut
  return buffer;
}
}  // namespace

void BuildCallStackText(HSQUIRRELVM vm, std::string& text) {
  SQInteger top = sq_gettop(vm);
  SQInteger count = RootArraySize(vm, "debug_call_stack_name");
  if (count > 0) text += "================\nCallStack\n";
  for (SQInteger i = 0; i < count; ++i) {
    sq_settop(vm, top);
    if (!PushElement(vm, "debug_call_stack_name", i)) continue;
    sq_tostring(vm, -1);
    const SQChar* name = "";
    sq_getstring(vm, -1, &name);
    std::string funcName = name ? name : "";
    if (!PushElement(vm, "debug_call_stack_line", i)) continue;
    SQInteger line = 0;
    sq_getinteger(vm, -1, &line);
    if (!PushElement(vm, "debug_call_stack_file", i)) continue;
    sq_tostring(vm, -1);
    const SQChar* file = "";
    sq_getstring(vm, -1, &file);
    char lineBuffer[64];
    std::snprintf(lineBuffer, sizeof lineBuffer, ": Line=%d ", static_cast<int>(line));
    text += Piece("Func=%s ", funcName.c_str());
    text += lineBuffer;
    text += Piece(": File=%s\n", file ? file : "");
  }
  sq_settop(vm, top);
  text += "================\n";
}

SQInteger RefuseEmptyInstance(HSQUIRRELVM vm, const ClassTypeFields& fields) {
  if (fields.emptyInstanceClass.empty()) {
    ShowCallStack(vm);
    return 0;
  }
  // The report names the class first: a failed member read or write reaches the script as
  // a missing index (the language falls back from a failing _get), a method call as this error.
  const std::string error = fields.emptyInstanceClass + ": the object of this instance no longer exists";
  std::string text = error + "\n";
  if (vm) BuildCallStackText(vm, text);
  platform::MessageBox(text, "CallStack", platform::kMbOk);
  return sq_throwerror(vm, error.c_str());
}

void ShowCallStack(HSQUIRRELVM vm) {
  std::string text;
  if (vm) BuildCallStackText(vm, text);
  platform::MessageBox(text, "CallStack", platform::kMbOk);
}

}  // namespace Sqrat
