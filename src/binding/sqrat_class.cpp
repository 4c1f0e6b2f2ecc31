/*
 * Builds the script classes of native types and routes script access to their members. CreateClass
 * makes the class object, its get and set tables and its metamethods; BindClosure later adds
 * methods to the class and accessors to the tables. A read or write of a bound member then reaches
 * sqVarGet or sqVarSet, which look the name up in the table held as their free variable and call
 * the accessor on the instance.
 */
#include "binding/sqrat_class.h"

#include <vector>

namespace Sqrat {

namespace detail {

std::vector<void (*)()>& ForgetList() {
  static std::vector<void (*)()> list;
  return list;
}

void RegisterForget(void (*forget)()) { ForgetList().push_back(forget); }

// The bytes are copied into a userdata the closure keeps, so callers may pass the address of a
// local. The copy is a plain memcpy, so the target must be trivially copyable, as member and
// function pointers are.
void PushBindingClosure(HSQUIRRELVM vm, const void* bytes, size_t size, SQFUNCTION thunk) {
  void* data = sq_newuserdata(vm, static_cast<SQUnsignedInteger>(size));
  std::memcpy(data, bytes, size);
  sq_newclosure(vm, thunk, 1);
}

void BindClosure(HSQUIRRELVM vm, const HSQOBJECT& target, const SQChar* name, const void* bytes, size_t size,
                 SQFUNCTION thunk) {
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, target);
  sq_pushstring(vm, name, -1);
  PushBindingClosure(vm, bytes, size, thunk);
  sq_newslot(vm, -3, SQFalse);
  sq_settop(vm, top);
}

namespace {
// Creates a table slot of the class at -1 (static), keeping a reference in `handle`.
void NewTableSlot(HSQUIRRELVM vm, const SQChar* name, HSQOBJECT& handle, const HSQOBJECT* cloneOf) {
  sq_pushstring(vm, name, -1);
  if (cloneOf && cloneOf->_type == OT_TABLE) {
    sq_pushobject(vm, *cloneOf);
    // The copy is taken once: accessors the base gains later do not reach the derived class, so
    // bind the base's members first.
    sq_clone(vm, -1);
    sq_remove(vm, -2);
  } else {
    sq_newtable(vm);
  }
  sq_getstackobj(vm, -1, &handle);
  sq_addref(vm, &handle);
  sq_newslot(vm, -3, SQTrue);
}

void NewClosureSlot(HSQUIRRELVM vm, const SQChar* name, SQFUNCTION f, const HSQOBJECT* freeVariable) {
  sq_pushstring(vm, name, -1);
  if (freeVariable) sq_pushobject(vm, *freeVariable);
  sq_newclosure(vm, f, freeVariable ? 1 : 0);
  sq_newslot(vm, -3, SQFalse);
}
}  // namespace

void CreateClass(HSQUIRRELVM vm, ClassTypeFields& fields, SQUserPointer tag, SQFUNCTION constructor, CopyFunc copy,
                 const ClassTypeFields* base) {
  SQInteger top = sq_gettop(vm);
  fields = ClassTypeFields();
  if (base) {
    if (!base->initialized) return;  // the base must exist first
    sq_pushobject(vm, base->classObject);
  }
  if (SQ_FAILED(sq_newclass(vm, base ? SQTrue : SQFalse))) {
    sq_settop(vm, top);
    return;
  }
  sq_settypetag(vm, -1, tag);
  sq_getstackobj(vm, -1, &fields.classObject);
  sq_addref(vm, &fields.classObject);
  fields.copyFunc = copy;
  NewClosureSlot(vm, "constructor", constructor, nullptr);
  // Both tables must exist before _set and _get are made, because those closures capture the
  // handles filled in here.
  NewTableSlot(vm, "__setTable", fields.setTable, base ? &base->setTable : nullptr);
  NewTableSlot(vm, "__getTable", fields.getTable, base ? &base->getTable : nullptr);
  NewClosureSlot(vm, "_set", &sqVarSet, &fields.setTable);
  NewClosureSlot(vm, "_get", &sqVarGet, &fields.getTable);
  if (!base) NewClosureSlot(vm, "_get2", &sqVarGet, &fields.getTable);
  NewClosureSlot(vm, "weakref", &sqWeakRef, nullptr);
  fields.initialized = true;
  sq_settop(vm, top);
}

}  // namespace detail

void ForgetClassTypes() {
  for (auto forget : detail::ForgetList()) forget();
}

SQInteger sqVarGet(HSQUIRRELVM vm) {
  // 1: this, 2: the member name, 3: the get table.
  sq_push(vm, 2);
  if (SQ_FAILED(sq_rawget(vm, 3))) return sq_throwerror(vm, "sqVarGet:: Member Variable not found");
  sq_push(vm, 1);
  // The count of 1 is this alone. The accessor's result stays on top of the stack, where return 1
  // picks it up.
  if (SQ_FAILED(sq_call(vm, 1, SQTrue, ErrorHandling ? SQTrue : SQFalse))) return SQ_ERROR;
  return 1;
}

SQInteger sqVarSet(HSQUIRRELVM vm) {
  // 1: this, 2: the member name, 3: the value, 4: the set table.
  sq_push(vm, 2);
  if (SQ_FAILED(sq_rawget(vm, 4))) {
    ShowCallStack(vm);
    return sq_throwerror(vm, "sqVarSet:: Member Variable not found");
  }
  sq_push(vm, 1);
  sq_push(vm, 3);
  if (SQ_FAILED(sq_call(vm, 2, SQFalse, ErrorHandling ? SQTrue : SQFalse))) return SQ_ERROR;
  return 0;
}

SQInteger sqWeakRef(HSQUIRRELVM vm) {
  // Called without arguments, the top of the stack is this.
  sq_weakref(vm, -1);
  return 1;
}

}  // namespace Sqrat
