/*
 * Implements the handles by short stack sequences: push the value, act on it, then put the stack
 * top back where it was. A handle takes its VM reference while the value is still on the stack,
 * since popping may drop the last other one. Script calls go through Function::Call, which takes
 * the closure, its environment and the arguments as one array and passes failures to the report
 * hook.
 */
#include "binding/sqrat_object.h"

#include <vector>

namespace Sqrat {

HSQUIRRELVM DefaultVM = nullptr;
bool ErrorHandling = true;
FailedCallHook OnFailedCall = nullptr;

std::string LastErrorString(HSQUIRRELVM vm) {
  SQInteger top = sq_gettop(vm);
  sq_getlasterror(vm);
  std::string text;
  if (sq_gettype(vm, -1) != OT_NULL) {
    sq_tostring(vm, -1);
    // The characters belong to the string sq_tostring pushed, so they are copied into text before
    // the stack is restored.
    const SQChar* s = nullptr;
    if (SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) && s) text = s;
  }
  sq_settop(vm, top);
  return text;
}

Object Object::GetSlot(const SQChar* name) const {
  if (!vm_) return Object();
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  if (SQ_FAILED(sq_get(vm_, -2))) {
    sq_settop(vm_, top);
    Object missing;
    // The missing value still carries the VM, so a caller can tell an absent slot from a handle
    // that never had a VM.
    missing.vm_ = vm_;
    return missing;
  }
  // The handle takes its reference here, before the stack lets go of the value; a value computed
  // by a metamethod may have no other owner.
  Object value(vm_, -1);
  sq_settop(vm_, top);
  return value;
}

bool Object::RawSetValue(const SQChar* name, const Object& value) {
  if (!vm_) return false;
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  sq_pushobject(vm_, value.GetObject());
  bool ok = SQ_SUCCEEDED(sq_rawset(vm_, -3));
  sq_settop(vm_, top);
  return ok;
}

void Object::DetachInstance(Object& instance) {
  HSQUIRRELVM vm = instance.GetVM();
  if (vm && instance.GetType() == OT_INSTANCE) {
    SQInteger top = sq_gettop(vm);
    instance.Push();
    // The pointer is cleared in the instance itself, so every other handle or script variable that
    // refers to this instance sees null too.
    sq_setinstanceup(vm, -1, nullptr);
    sq_settop(vm, top);
  }
  instance = Object();
}

SQUserPointer Object::GetInstance() const {
  if (!vm_ || GetObject()._type != OT_INSTANCE) return nullptr;
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  SQUserPointer p = nullptr;
  // The null type tag turns off the class check, so the caller must know which native type the
  // pointer has.
  if (SQ_FAILED(sq_getinstanceup(vm_, -1, &p, nullptr))) p = nullptr;
  sq_settop(vm_, top);
  return p;
}

bool Object::RawSetNull(const Object& object, const SQChar* name) {
  HSQUIRRELVM vm = object.vm_;
  if (!vm) return false;
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, object.GetObject());
  sq_pushstring(vm, name, -1);
  sq_pushnull(vm);
  bool ok = SQ_SUCCEEDED(sq_rawset(vm, -3));
  sq_settop(vm, top);
  return ok;
}

namespace {
// Creates slot `name` of the table (not static) with the value `push` pushes; restores the stack.
template <typename Push>
void NewSlot(HSQUIRRELVM vm, const HSQOBJECT& table, const SQChar* name, Push&& push) {
  // Key and value are on top when sq_newslot runs, which puts the table at -3; push must therefore
  // leave exactly one value. The handle behind the table needs a VM, as it is not checked here.
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, table);
  sq_pushstring(vm, name, -1);
  push();
  sq_newslot(vm, -3, SQFalse);
  sq_settop(vm, top);
}
}  // namespace

void TableBase::Bind(const SQChar* name, const Object& object) {
  NewSlot(vm_, GetObject(), name, [&] { sq_pushobject(vm_, object.GetObject()); });
}

void TableBase::SetValue(const SQChar* name, bool value) {
  NewSlot(vm_, GetObject(), name, [&] { sq_pushbool(vm_, value ? SQTrue : SQFalse); });
}

void TableBase::SetValue(const SQChar* name, SQInteger value) {
  NewSlot(vm_, GetObject(), name, [&] { sq_pushinteger(vm_, value); });
}

void TableBase::SetValue(const SQChar* name, const SQChar* value) {
  NewSlot(vm_, GetObject(), name, [&] { sq_pushstring(vm_, value, -1); });
}

Function TableBase::GetFunction(const SQChar* name) const {
  Function f;
  if (!vm_) return f;
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  if (SQ_FAILED(sq_get(vm_, -2))) {
    sq_settop(vm_, top);
    return f;  // a missing slot gives an unset function
  }
  HSQOBJECT closure;
  sq_getstackobj(vm_, -1, &closure);
  // Any value but null is accepted here, whereas Assign takes script closures only. Both
  // references are taken before the stack is restored and are given back by Release.
  if (closure._type != OT_NULL) {
    f.vm_ = vm_;
    f.env_ = GetObject();
    f.closure_ = closure;
    sq_addref(vm_, &f.env_);
    sq_addref(vm_, &f.closure_);
  }
  sq_settop(vm_, top);
  return f;
}

Table::Table(HSQUIRRELVM vm) : TableBase() {
  vm_ = vm;
  sq_newtable(vm);
  sq_getstackobj(vm, -1, &obj_);
  // The new table has no owner but the stack, so the reference must be taken before the pop or the
  // table would be freed.
  sq_addref(vm, &obj_);
  sq_pop(vm, 1);
}

RootTable::RootTable(HSQUIRRELVM vm) : TableBase() {
  vm_ = vm;
  sq_pushroottable(vm);
  sq_getstackobj(vm, -1, &obj_);
  sq_addref(vm, &obj_);
  sq_pop(vm, 1);
}

Array::Array(HSQUIRRELVM vm, SQInteger size) : Object() {
  vm_ = vm;
  // The array starts with size null elements and Append adds after them: with size 3, the first
  // appended value lands at index 3 and Size() gives 4. Use size 0 for an array filled by Append
  // alone.
  sq_newarray(vm, size);
  sq_getstackobj(vm, -1, &obj_);
  sq_addref(vm, &obj_);
  sq_pop(vm, 1);
}

void Array::Append(const Object& value) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushobject(vm_, value.GetObject());
  sq_arrayappend(vm_, -2);
  sq_settop(vm_, top);
}

SQInteger Array::Size() const {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  SQInteger n = sq_getsize(vm_, -1);
  sq_settop(vm_, top);
  return n;
}

Function::Function(const Object& env, const SQChar* name) : Function() {
  vm_ = env.GetVM();
  if (!vm_) return;
  env_ = env.GetObject();
  sq_addref(vm_, &env_);
  Object slot = env.GetSlot(name);
  // The closure needs a reference of its own, because slot drops its one when the constructor
  // ends.
  closure_ = slot.GetObject();
  sq_addref(vm_, &closure_);
}

Function::Function(const Function& other) : vm_(other.vm_), env_(other.env_), closure_(other.closure_) {
  // References are taken under the same condition by which Release gives them back, so copying an
  // unset function touches no counts.
  if (vm_ && closure_._type != OT_NULL) {
    sq_addref(vm_, &env_);
    sq_addref(vm_, &closure_);
  }
}

Function& Function::operator=(const Function& other) {
  if (this == &other) return *this;
  // The local copy keeps the incoming values alive while Release drops the old ones, which might
  // have been what kept other alive. Its references end with this scope, so this object adds its
  // own below.
  Function copy(other);
  Release();
  vm_ = copy.vm_;
  env_ = copy.env_;
  closure_ = copy.closure_;
  if (vm_ && closure_._type != OT_NULL) {
    sq_addref(vm_, &env_);
    sq_addref(vm_, &closure_);
  }
  return *this;
}

void Function::Assign(const Object& env, const Object& func) {
  // The old callback goes first, so a refused func leaves the function unset instead of keeping
  // the previous one. Native closures are refused as well, since their type is not OT_CLOSURE.
  Release();
  if (func.GetType() != OT_CLOSURE || env.IsNull() || !env.GetVM()) return;
  vm_ = env.GetVM();
  env_ = env.GetObject();
  closure_ = func.GetObject();
  sq_addref(vm_, &env_);
  sq_addref(vm_, &closure_);
}

void Function::Release() {
  if (closure_._type != OT_NULL && vm_) {
    sq_release(vm_, &env_);
    sq_release(vm_, &closure_);
  }
  // Resetting both makes a second Release, such as the destructor's after an explicit one, do
  // nothing. The VM is kept.
  env_ = NullObject();
  closure_ = NullObject();
}

// Inlined into each call variant: the engine calls these for every report it hands to a script.
[[gnu::always_inline]] inline SQRESULT Function::Call(HSQOBJECT* objs, SQInteger argCount, bool retval) {
  HSQUIRRELVM vm = vm_ ? vm_ : DefaultVM;
  if (!vm) return SQ_ERROR;
  // Callers leave the first two places free and put arguments from objs[2] on. The count passed
  // includes those two: Execute(a, b) fills four places and passes 2 + 2.
  objs[0] = closure_;
  objs[1] = env_;
  SQRESULT r = sq_callobjects(vm, objs, 2 + argCount, retval ? SQTrue : SQFalse, ErrorHandling ? SQTrue : SQFalse);
  // Reported at once, while the VM's last error is still that of this call. Without a closure
  // nothing is reported, though the result is still returned.
  if (SQ_FAILED(r) && closure_._type != OT_NULL) ReportFailedCall(vm, closure_);
  return r;
}

namespace {
HSQOBJECT IntegerObject(SQInteger n) {
  HSQOBJECT o;
  o._type = OT_INTEGER;
  // Clearing the pointer member first leaves no stray bytes in the union where an integer is
  // narrower than a pointer.
  o._unVal.pUserPointer = nullptr;
  o._unVal.nInteger = n;
  return o;
}
}  // namespace

bool Function::Execute() {
  HSQOBJECT o[2];
  return SQ_SUCCEEDED(Call(o, 0, false));
}

void Function::Execute(const Object& a) {
  HSQOBJECT o[3];
  // The array borrows the value without a reference; the caller's handle keeps it alive during the
  // call.
  o[2] = a.GetObject();
  Call(o, 1, false);
}

void Function::Execute(const Object& a, const Object& b) {
  HSQOBJECT o[4];
  o[2] = a.GetObject();
  o[3] = b.GetObject();
  Call(o, 2, false);
}

void Function::Execute(const Object& a, const Object& b, const Object& c) {
  HSQOBJECT o[5];
  o[2] = a.GetObject();
  o[3] = b.GetObject();
  o[4] = c.GetObject();
  Call(o, 3, false);
}

void Function::Execute(SQInteger a, SQInteger b, SQInteger c, SQInteger d, SQInteger e) {
  HSQOBJECT o[7];
  o[2] = IntegerObject(a);
  o[3] = IntegerObject(b);
  o[4] = IntegerObject(c);
  o[5] = IntegerObject(d);
  o[6] = IntegerObject(e);
  Call(o, 5, false);
}

void Function::ExecuteStack(std::initializer_list<SQInteger> positions) {
  HSQUIRRELVM vm = vm_ ? vm_ : DefaultVM;
  if (!vm) return;
  // Up to 8 arguments fit the local array and need no heap allocation; 9 positions would use a
  // vector of 11 entries.
  constexpr size_t kInPlace = 8;
  HSQOBJECT inPlace[2 + kInPlace];
  std::vector<HSQOBJECT> many;
  HSQOBJECT* o = inPlace;
  if (positions.size() > kInPlace) {
    many.resize(2 + positions.size());
    o = many.data();
  }
  SQInteger n = 0;
  // Positions refer to the stack of this function's own VM, with DefaultVM used only when it has
  // none. They are all read before the call starts, and n ends as the argument count.
  for (SQInteger at : positions) sq_getstackobj(vm, at, &o[2 + n++]);
  Call(o, n, false);
}

bool Function::Evaluate() {
  HSQUIRRELVM vm = vm_ ? vm_ : DefaultVM;
  if (!vm) return false;
  // Taken before the call, because the result stays on the stack and has to be removed once it has
  // been tested.
  SQInteger top = sq_gettop(vm);
  HSQOBJECT o[2];
  if (SQ_FAILED(Call(o, 0, true))) return false;
  SQBool b = SQFalse;
  sq_tobool(vm, -1, &b);
  sq_settop(vm, top);
  return b != SQFalse;
}

void Function::ExecuteOrThrow() {
  HSQOBJECT o[2];
  // Call has already told the hook by now. The thrown int carries no error text, so it only
  // unwinds to a handler that catches int.
  if (SQ_FAILED(Call(o, 0, false))) throw 0;
}

void Function::ExecuteOrThrow(const Object& a) {
  HSQOBJECT o[3];
  o[2] = a.GetObject();
  if (SQ_FAILED(Call(o, 1, false))) throw 0;
}

void Function::ExecuteOrThrow(const Object& a, const Object& b, SQInteger c, SQInteger d, const Object& e) {
  // Two places for Call plus five arguments; the script receives them in the order a, b, c, d, e.
  HSQOBJECT o[7];
  o[2] = a.GetObject();
  o[3] = b.GetObject();
  o[4] = IntegerObject(c);
  o[5] = IntegerObject(d);
  o[6] = e.GetObject();
  if (SQ_FAILED(Call(o, 5, false))) throw 0;
}

}  // namespace Sqrat
