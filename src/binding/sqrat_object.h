#pragma once
// Handles on script values. Each handle names its VM and one value and holds one VM
// reference for as long as it lives; engine code never touches script values otherwise.
#include <initializer_list>
#include <string>

#include "squirrel/squirrel.h"

namespace Sqrat {

// The one VM of the program, used by every handle and class made without an explicit VM.
extern HSQUIRRELVM DefaultVM;
// The raise-error argument of every engine call of a script function.
extern bool ErrorHandling;

// Told of each failed engine call of a script function (the VM's last error and its position
// still those of the failure); the host writes the error to the terminal. None by default.
using FailedCallHook = void (*)(HSQUIRRELVM vm, const HSQOBJECT& closure);
extern FailedCallHook OnFailedCall;
// Tells the hook, when one is set, that the engine's call of closure failed.
inline void ReportFailedCall(HSQUIRRELVM vm, const HSQOBJECT& closure) {
  if (OnFailedCall) OnFailedCall(vm, closure);
}

// The VM's last error as text ("" when it is null).
std::string LastErrorString(HSQUIRRELVM vm);

// Thrown by the throwing calls and the script holders.
struct Exception {
  explicit Exception(std::string m) : message(std::move(m)) {}
  std::string message;
};

// A null value, made in place (what sq_resetobject makes).
inline HSQOBJECT NullObject() {
  HSQOBJECT o;
  o._type = OT_NULL;
  o._unVal.pUserPointer = nullptr;
  return o;
}

class Object {
 public:
  Object() : vm_(nullptr), obj_(NullObject()), release_(true) {}
  Object(HSQOBJECT o, HSQUIRRELVM vm) : vm_(vm), obj_(o), release_(true) { AddRef(); }
  // The value at a stack index.
  Object(HSQUIRRELVM vm, SQInteger idx) : vm_(vm), obj_(NullObject()), release_(true) {
    sq_getstackobj(vm, idx, &obj_);
    AddRef();
  }
  // A copy holds a reference of its own, so it always releases it (a copy of a class handle
  // included).
  // A new instance of T's script class around an engine object (no release hook: the
  // instance never deletes it). Defined with the class binding (sqrat_class.h).
  template <typename T>
  Object(T* native, HSQUIRRELVM vm);
  Object(const Object& other) : vm_(other.vm_), obj_(other.GetObject()), release_(true) { AddRef(); }
  Object& operator=(const Object& other) {
    if (this == &other) return *this;
    HSQOBJECT incoming = other.GetObject();
    HSQUIRRELVM vm = other.vm_;
    if (vm) sq_addref(vm, &incoming);
    if (release_) ReleaseRef();
    vm_ = vm;
    obj_ = incoming;
    release_ = true;
    return *this;
  }
  // A handle taking over a host reference already held on o (sq_newinstanceobject's).
  static Object Adopt(HSQOBJECT o, HSQUIRRELVM vm) {
    Object handle(vm, true);
    handle.obj_ = o;
    return handle;
  }
  virtual ~Object() {
    if (release_) ReleaseRef();
  }

  virtual HSQOBJECT& GetObject() { return obj_; }
  virtual const HSQOBJECT& GetObject() const { return obj_; }

  HSQUIRRELVM GetVM() const { return vm_; }
  SQObjectType GetType() const { return GetObject()._type; }
  bool IsNull() const { return GetObject()._type == OT_NULL; }

  // The value of a slot (delegates and metamethods take part); a null handle when missing.
  Object GetSlot(const SQChar* name) const;
  // Raw-sets an existing member of a table, class or instance; false when refused.
  bool RawSetValue(const SQChar* name, const Object& value);
  // The user pointer of an instance of any class; null for other values.
  SQUserPointer GetInstance() const;
  // Empties an instance whose engine object goes (its user pointer null, so bound calls on
  // it are refused, not run on freed memory) and lets go of it.
  static void DetachInstance(Object& instance);
  // Raw-sets slot `name` of container to a new instance of T's class around object, or to null
  // (declaring a plain member slot on a class). Both restore the stack.
  template <typename T>
  static bool RawSetInstance(const Object& container, const SQChar* name, T* object);
  static bool RawSetNull(const Object& object, const SQChar* name);

  void Push() const {
    if (vm_) sq_pushobject(vm_, GetObject());
  }

 protected:
  // A handle that takes no reference of its own (the class handles).
  Object(HSQUIRRELVM vm, bool release) : vm_(vm), obj_(NullObject()), release_(release) {}
  void AddRef() {
    if (vm_) sq_addref(vm_, &obj_);
  }
  void ReleaseRef() {
    if (vm_ && obj_._type != OT_NULL) sq_release(vm_, &obj_);
    obj_ = NullObject();
  }

  HSQUIRRELVM vm_;
  HSQOBJECT obj_;
  bool release_;
};

// The script instance an engine object keeps of itself.
class Instance : public Object {
 public:
  using Object::Object;
  Instance() = default;
  template <typename T>
  Instance(T* native, HSQUIRRELVM vm) : Object(native, vm) {}
};

class TableBase : public Object {
 public:
  using Object::Object;
  TableBase() = default;

  // Publishes a value (a class handle gives its class object) as a new slot.
  void Bind(const SQChar* name, const Object& object);
  void SetValue(const SQChar* name, const Object& value) { Bind(name, value); }
  void SetValue(const SQChar* name, bool value);
  void SetValue(const SQChar* name, SQInteger value);
  void SetValue(const SQChar* name, const SQChar* value);
  class Function GetFunction(const SQChar* name) const;
  // A new slot holding a new instance of T's class around object.
  template <typename T>
  void SetInstance(const SQChar* name, T* object);
};

class Table : public TableBase {
 public:
  Table() = default;
  explicit Table(HSQUIRRELVM vm);
  Table(HSQOBJECT o, HSQUIRRELVM vm) : TableBase(o, vm) {}
};

class RootTable : public TableBase {
 public:
  explicit RootTable(HSQUIRRELVM vm = DefaultVM);
};

class Array : public Object {
 public:
  Array() = default;
  Array(HSQUIRRELVM vm, SQInteger size);
  void Append(const Object& value);
  SQInteger Size() const;
};

// A script callback with the object it is called on.
class Function {
 public:
  Function() : vm_(nullptr), env_(NullObject()), closure_(NullObject()) {}
  // The slot `name` of env, called on env.
  Function(const Object& env, const SQChar* name);
  Function(const Function& other);
  Function& operator=(const Function& other);
  ~Function() { Release(); }

  // Takes func only when it is a script closure and env is not null; otherwise stays unset.
  void Assign(const Object& env, const Object& func);
  void Release();
  bool IsNull() const { return closure_._type == OT_NULL; }
  HSQOBJECT& GetEnv() { return env_; }
  HSQOBJECT& GetFunc() { return closure_; }

  // Calls without looking at the result; a failure is silent (false) and the stack is restored.
  bool Execute();
  // True when unset or when the call succeeded.
  bool ExecuteIfSet() { return IsNull() || Execute(); }
  void Execute(const Object& a);
  void Execute(const Object& a, const Object& b);
  void Execute(const Object& a, const Object& b, const Object& c);
  void Execute(SQInteger a, SQInteger b, SQInteger c, SQInteger d, SQInteger e);
  // Calls with the values at these stack positions (counted from the bottom, as sq_gettop
  // counts) of the default VM as its arguments: values held there need no handles.
  void ExecuteStack(std::initializer_list<SQInteger> positions);
  // The returned value by the VM's truth test; false when the call fails.
  bool Evaluate();
  // As Execute, but a failed call throws the integer 0.
  void ExecuteOrThrow();
  void ExecuteOrThrow(const Object& a);
  // Two values, two integers and a value.
  void ExecuteOrThrow(const Object& a, const Object& b, SQInteger c, SQInteger d, const Object& e);

 private:
  friend class TableBase;
  // Fills objs[0] and objs[1] with the closure and env and calls with the argCount arguments
  // after them; the stack is as before (the result on top with retval). Returns the result.
  SQRESULT Call(HSQOBJECT* objs, SQInteger argCount, bool retval);

  HSQUIRRELVM vm_;
  HSQOBJECT env_;
  HSQOBJECT closure_;
};

}  // namespace Sqrat
