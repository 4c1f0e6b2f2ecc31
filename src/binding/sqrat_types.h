#pragma once
// Per-class data of the bound classes and the conversions between script values and native
// arguments and results.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "binding/call_stack.h"
#include "binding/sqrat_object.h"

namespace Sqrat {

// The allocator's by-value copy: makes the new instance own a copy of *value.
using CopyFunc = SQInteger (*)(HSQUIRRELVM vm, const HSQOBJECT& instance, const void* value);

struct ClassTypeFields {
  HSQOBJECT classObject = NullObject();
  HSQOBJECT getTable = NullObject();
  HSQOBJECT setTable = NullObject();
  CopyFunc copyFunc = nullptr;
  bool initialized = false;
  // The script name of a class whose instances outlive their engine objects by design (the
  // engine empties them): any use of an emptied instance is a script error naming the class.
  // Empty: the use only shows the call stack and yields no value.
  std::string emptyInstanceClass;
};

// A use of an instance whose engine object is gone (or was never there): the call stack is
// shown, then, for a class that asks for it, the use fails with a script error naming the class.
SQInteger RefuseEmptyInstance(HSQUIRRELVM vm, const ClassTypeFields& fields);

namespace detail {
// Every class's data registers a way to forget it, for when a VM is closed.
void RegisterForget(void (*forget)());
}  // namespace detail

// Forgets every bound class and per-VM record: their VM objects are gone with a closed VM.
// The program closes its one VM only at exit; tests open several.
void ForgetClassTypes();

// The process-wide data of the script class of native class C.
template <typename C>
struct ClassType {
  static ClassTypeFields& Data() {
    static ClassTypeFields* data = [] {
      detail::RegisterForget(&Forget);
      return new ClassTypeFields();
    }();
    return *data;
  }
  // A unique tag per native class, set on its script class so that instances can be checked.
  static SQUserPointer Tag() { return &Data(); }
  static void Forget() { Data() = ClassTypeFields(); }
};

namespace detail {

template <typename T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename T>
constexpr bool kIsText = std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;
template <typename T>
constexpr bool kIsString = std::is_same_v<Bare<T>, std::string>;
template <typename T>
constexpr bool kIsObject = std::is_base_of_v<Object, Bare<T>>;
template <typename T>
constexpr bool kIsScalar = std::is_arithmetic_v<Bare<T>>;
// A pointer to an engine class, read from or pushed as an instance.
template <typename T>
constexpr bool kIsClassPointer =
    std::is_pointer_v<Bare<T>> && std::is_class_v<std::remove_cv_t<std::remove_pointer_t<Bare<T>>>>;
// An engine class taken or returned by value or reference.
template <typename T>
constexpr bool kIsClassValue = std::is_class_v<Bare<T>> && !kIsString<T> && !kIsObject<T>;

template <typename T>
using Pointee = std::remove_cv_t<std::remove_pointer_t<Bare<T>>>;

// The tag instances taken as T are read with: T's class once bound (a class derived from it
// passes too), any class before.
template <typename T>
SQUserPointer InstanceTag() {
  ClassTypeFields& d = ClassType<T>::Data();
  return d.initialized ? static_cast<SQUserPointer>(&d) : nullptr;
}

// The user pointer of the instance at idx when its class is T's script class or derives from
// it. `refused` is set for an instance of an unrelated class; other values give null.
template <typename T>
T* ReadInstance(HSQUIRRELVM vm, SQInteger idx, bool& refused) {
  if (sq_gettype(vm, idx) != OT_INSTANCE) return nullptr;
  SQUserPointer p = nullptr;
  if (ClassType<T>::Data().initialized) {
    if (SQ_FAILED(sq_getinstanceup(vm, idx, &p, ClassType<T>::Tag()))) {
      refused = true;
      return nullptr;
    }
  } else if (SQ_FAILED(sq_getinstanceup(vm, idx, &p, nullptr))) {
    return nullptr;
  }
  return static_cast<T*>(p);
}

// ReadInstance for a value read in place from stack index idx: the user pointer without going
// through the stack interface; an instance of an unrelated class takes the stack path, which
// refuses it with the error it always raised.
template <typename T>
T* InstanceIn(HSQUIRRELVM vm, SQInteger idx, const HSQOBJECT& o, bool& refused) {
  if (o._type != OT_INSTANCE) return nullptr;
  SQUserPointer p = nullptr;
  if (sq_objinstanceup(&o, &p, InstanceTag<T>())) return static_cast<T*>(p);
  return ReadInstance<T>(vm, idx, refused);
}

// What an argument the script did not pass reads as.
inline const HSQOBJECT kNullValue = {OT_NULL, {nullptr}};

// Pushes a new instance of a bound class; false (with null pushed) when the class was never
// bound or the instance cannot be made.
inline bool PushNewInstance(HSQUIRRELVM vm, const ClassTypeFields& d) {
  if (d.initialized && SQ_SUCCEEDED(sq_pushnewinstance(vm, &d.classObject))) return true;
  sq_pushnull(vm);
  return false;
}

// Pushes a new instance of T's class around an engine pointer, without a release hook;
// null when the class was never bound.
template <typename T>
void PushInstance(HSQUIRRELVM vm, T* native) {
  if (PushNewInstance(vm, ClassType<T>::Data())) sq_setinstanceup(vm, -1, const_cast<std::remove_cv_t<T>*>(native));
}

// Pushes a new instance owning a copy of value (the class's allocator decides); null when the
// class was never bound.
template <typename T>
void PushCopy(HSQUIRRELVM vm, const T& value) {
  const ClassTypeFields& d = ClassType<T>::Data();
  if (PushNewInstance(vm, d) && d.copyFunc) {
    HSQOBJECT instance;
    sq_getstackobj(vm, -1, &instance);
    d.copyFunc(vm, instance, &value);
  }
}

// A handle on a new instance owning a copy of value, made without the stack (the engine hands
// one to every callback that reports a point); a null handle when the class was never bound.
template <typename T>
Object NewCopy(HSQUIRRELVM vm, const T& value) {
  const ClassTypeFields& d = ClassType<T>::Data();
  HSQOBJECT instance = NullObject();
  if (d.initialized) sq_newinstanceobject(vm, &d.classObject, &instance);  // stays null when refused
  Object handle = Object::Adopt(instance, vm);  // one handle returned in place; released should the copy throw
  if (instance._type == OT_INSTANCE && d.copyFunc) d.copyFunc(vm, instance, &value);
  return handle;
}

// One native parameter of type P read from the stack: Read fills the storage (false refuses
// the call), Pass hands it to the target. Kinds whose reads leave the stack as it is (kInPlace)
// also read a value in place (ReadValue, the value at stack index idx), as the thunks do.
template <typename P, typename Enable = void>
struct Arg;

template <typename P>
struct Arg<P, std::enable_if_t<kIsScalar<P>>> {
  using Store = Bare<P>;
  static constexpr bool kInPlace = true;
  // The same conversions as the stack reads below, without their checks and calls.
  static bool ReadValue(HSQUIRRELVM, SQInteger, const HSQOBJECT& o, Store& out) {
    if constexpr (std::is_same_v<Store, bool>) {
      switch (o._type) {
        case OT_NULL: out = false; break;
        case OT_INTEGER: case OT_BOOL: out = o._unVal.nInteger != 0; break;
        case OT_FLOAT: out = o._unVal.fFloat != 0.0f; break;
        case OT_USERPOINTER: out = o._unVal.pUserPointer != nullptr; break;
        default: out = true; break;
      }
    } else if constexpr (std::is_floating_point_v<Store>) {
      SQFloat f = 0.0f;
      if (o._type == OT_FLOAT) f = o._unVal.fFloat;
      else if (o._type == OT_INTEGER) f = static_cast<SQFloat>(o._unVal.nInteger);
      out = static_cast<Store>(f);
    } else {
      SQInteger i = 0;
      if (o._type == OT_INTEGER) {
        i = o._unVal.nInteger;
      } else if (o._type == OT_FLOAT) {
        HSQOBJECT copy = o;
        i = sq_objtointeger(&copy);
      }
      out = static_cast<Store>(i);
    }
    return true;
  }
  static bool Read(HSQUIRRELVM vm, SQInteger idx, Store& out) {
    if constexpr (std::is_same_v<Store, bool>) {
      SQBool b = SQFalse;
      sq_tobool(vm, idx, &b);
      out = b != SQFalse;
    } else if constexpr (std::is_floating_point_v<Store>) {
      SQFloat f = 0.0f;
      sq_getfloat(vm, idx, &f);
      out = static_cast<Store>(f);
    } else {
      SQInteger i = 0;
      sq_getinteger(vm, idx, &i);
      out = static_cast<Store>(i);
    }
    return true;
  }
  static Store Pass(Store& s) { return s; }
};

template <typename P>
struct Arg<P, std::enable_if_t<kIsText<P>>> {
  using Store = const char*;
  static constexpr bool kInPlace = false;  // the converted string is pushed
  static bool Read(HSQUIRRELVM vm, SQInteger idx, Store& out) {
    sq_tostring(vm, idx);  // the converted string stays on the stack until the thunk returns
    out = "";
    sq_getstring(vm, -1, &out);
    return true;
  }
  static Store Pass(Store& s) { return s; }
};

template <typename P>
struct Arg<P, std::enable_if_t<kIsString<P>>> {
  using Store = std::string;
  static constexpr bool kInPlace = false;
  static bool Read(HSQUIRRELVM vm, SQInteger idx, Store& out) {
    const char* s = nullptr;
    Arg<const char*>::Read(vm, idx, s);
    out = s ? s : "";
    return true;
  }
  static Store& Pass(Store& s) { return s; }
};

template <typename P>
struct Arg<P, std::enable_if_t<kIsObject<P>>> {
  using Store = Bare<P>;
  static constexpr bool kInPlace = true;
  static bool ReadValue(HSQUIRRELVM vm, SQInteger, const HSQOBJECT& o, Store& out) {
    out = Store(o, vm);
    return true;
  }
  static bool Read(HSQUIRRELVM vm, SQInteger idx, Store& out) {
    HSQOBJECT o;
    sq_getstackobj(vm, idx, &o);
    out = Store(o, vm);
    return true;
  }
  static Store& Pass(Store& s) { return s; }
};

template <typename P>
struct Arg<P, std::enable_if_t<kIsClassPointer<P>>> {
  using Store = Pointee<P>*;
  static constexpr bool kInPlace = true;
  static bool ReadValue(HSQUIRRELVM vm, SQInteger idx, const HSQOBJECT& o, Store& out) {
    bool refused = false;
    out = InstanceIn<Pointee<P>>(vm, idx, o, refused);
    return !refused;
  }
  static bool Read(HSQUIRRELVM vm, SQInteger idx, Store& out) {
    bool refused = false;
    out = ReadInstance<Pointee<P>>(vm, idx, refused);
    return !refused;
  }
  static Store Pass(Store& s) { return s; }
};

// A class taken by value or by reference needs an engine object behind the instance.
template <typename P>
struct Arg<P, std::enable_if_t<kIsClassValue<P>>> {
  using Store = Bare<P>*;
  static constexpr bool kInPlace = true;
  static bool ReadValue(HSQUIRRELVM vm, SQInteger idx, const HSQOBJECT& o, Store& out) {
    bool refused = false;
    out = InstanceIn<Bare<P>>(vm, idx, o, refused);
    return !refused && out != nullptr;
  }
  static bool Read(HSQUIRRELVM vm, SQInteger idx, Store& out) {
    bool refused = false;
    out = ReadInstance<Bare<P>>(vm, idx, refused);
    return !refused && out != nullptr;
  }
  static Bare<P>& Pass(Store& s) { return *s; }
};

// Pushes a native result; returns the number of values pushed.
template <typename R>
SQInteger PushResult(HSQUIRRELVM vm, R&& value) {
  using T = Bare<R>;
  if constexpr (std::is_same_v<T, bool>) {
    sq_pushbool(vm, value ? SQTrue : SQFalse);
  } else if constexpr (std::is_floating_point_v<T>) {
    sq_pushfloat(vm, static_cast<SQFloat>(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    sq_pushinteger(vm, static_cast<SQInteger>(value));
  } else if constexpr (kIsText<R>) {
    if (value) sq_pushstring(vm, value, -1);
    else sq_pushnull(vm);
  } else if constexpr (kIsString<R>) {
    sq_pushstring(vm, value.c_str(), static_cast<SQInteger>(value.size()));
  } else if constexpr (kIsObject<R>) {
    sq_pushobject(vm, value.GetObject());
  } else if constexpr (kIsClassPointer<R>) {
    PushInstance<Pointee<R>>(vm, value);
  } else {
    static_assert(kIsClassValue<R>, "unsupported result type");
    PushCopy<T>(vm, value);
  }
  return 1;
}

// The bytes that a binding closure keeps as its free variable: read back from the top.
template <typename T>
T& FreeVariable(HSQUIRRELVM vm) {
  SQUserPointer p = nullptr;
  sq_getuserdata(vm, -1, &p, nullptr);
  return *static_cast<T*>(p);
}

}  // namespace detail
}  // namespace Sqrat
