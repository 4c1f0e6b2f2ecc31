#pragma once
// Class binding: native engine classes become script classes with constructors, member
// variables, properties and methods; allocator policies decide who owns the native objects.
#include <boost/pool/pool.hpp>

#include <new>
#include <unordered_map>

#include "binding/sqrat_thunks.h"

namespace Sqrat {

// ---- Allocator policies ----

// Scripts cannot make these: a script construction gives an instance with a null pointer.
template <typename C>
struct NoConstructor {
  static SQInteger New(HSQUIRRELVM) { return 0; }
  static SQInteger Copy(HSQUIRRELVM, const HSQOBJECT&, const void*) { return 0; }
  static SQInteger Delete(SQUserPointer, SQInteger) { return 0; }
};

template <typename C>
struct DefaultAllocator {
  static SQInteger New(HSQUIRRELVM vm) {
    sq_setinstanceup(vm, 1, new C());
    sq_setreleasehook(vm, 1, &Delete);
    return 0;
  }
  static SQInteger Copy(HSQUIRRELVM, const HSQOBJECT& instance, const void* value) {
    sq_objsetinstanceup(&instance, new C(*static_cast<const C*>(value)), &Delete);
    return 0;
  }
  static SQInteger Delete(SQUserPointer p, SQInteger) {
    delete static_cast<C*>(p);
    return 0;
  }
};

// Made by scripts, never pushed by value.
template <typename C>
struct NoCopy : DefaultAllocator<C> {
  static SQInteger Copy(HSQUIRRELVM, const HSQOBJECT&, const void*) { return 0; }
};

// Instances in a per-class pool of fixed-size chunks, handed out in address order.
template <typename C>
struct BoostAllocator {
  static boost::pool<>& Pool() {
    static boost::pool<> pool(sizeof(C), 32);
    return pool;
  }
  static SQInteger New(HSQUIRRELVM vm) {
    void* chunk = Take();
    std::memset(chunk, 0, sizeof(C));
    sq_setinstanceup(vm, 1, new (chunk) C());
    sq_setreleasehook(vm, 1, &Delete);
    return 0;
  }
  static SQInteger Copy(HSQUIRRELVM, const HSQOBJECT& instance, const void* value) {
    sq_objsetinstanceup(&instance, new (Take()) C(*static_cast<const C*>(value)), &Delete);
    return 0;
  }
  static SQInteger Delete(SQUserPointer p, SQInteger) {
    static_cast<C*>(p)->~C();
    Pool().ordered_free(p);
    return 0;
  }

 private:
  static void* Take() {
    void* chunk = Pool().ordered_malloc();
    if (!chunk) throw std::bad_alloc();
    return chunk;
  }
};

// ---- The metamethods every bound class has ----

SQInteger sqVarGet(HSQUIRRELVM vm);
SQInteger sqVarSet(HSQUIRRELVM vm);
SQInteger sqWeakRef(HSQUIRRELVM vm);

namespace detail {
// Pushes a native closure of thunk with a copy of `bytes` as its one free variable.
void PushBindingClosure(HSQUIRRELVM vm, const void* bytes, size_t size, SQFUNCTION thunk);
// Creates slot `name` of the object (class or table) as the binding closure.
void BindClosure(HSQUIRRELVM vm, const HSQOBJECT& target, const SQChar* name, const void* bytes, size_t size,
                 SQFUNCTION thunk);
// Creates the script class (with the class of `base` as its base when given), tags it and
// fills the members every bound class has. `cloneTables`: the tables start as copies of the
// base's (a derived class), and no "_get2" is made.
void CreateClass(HSQUIRRELVM vm, ClassTypeFields& fields, SQUserPointer tag, SQFUNCTION constructor,
                 CopyFunc copy, const ClassTypeFields* base);
}  // namespace detail

// ---- Class handles ----

template <typename C, typename A = DefaultAllocator<C>>
class Class : public Object {
 public:
  explicit Class(HSQUIRRELVM vm = DefaultVM) : Object(vm, false) {
    ClassTypeFields& d = ClassType<C>::Data();
    if (!d.initialized) detail::CreateClass(vm, d, ClassType<C>::Tag(), &A::New, &A::Copy, nullptr);
  }

  HSQOBJECT& GetObject() override { return ClassType<C>::Data().classObject; }
  const HSQOBJECT& GetObject() const override { return ClassType<C>::Data().classObject; }

  // Instances of the class are emptied when their engine objects die: using one then is a
  // script error naming the class (after the call stack is shown).
  Class& ErrorOnEmptyInstances(const char* scriptName) {
    ClassType<C>::Data().emptyInstanceClass = scriptName;
    return *this;
  }
  // A member variable, read and written through the get and set tables.
  template <typename O, typename V>
  Class& Var(const SQChar* name, V O::*member) {
    BindAccessor(name, member, &detail::VarGetThunk<C, O, V>, ClassType<C>::Data().getTable);
    BindAccessor(name, member, &detail::VarSetThunk<C, O, V>, ClassType<C>::Data().setTable);
    return *this;
  }
  // A member of a type without a script class: reads give null, writes copy from an instance
  // of Source.
  template <typename Source, typename O, typename V>
  Class& ForeignVar(const SQChar* name, V O::*member) {
    BindAccessor(name, member, &detail::ForeignVarGetThunk<C, O, V, Source>, ClassType<C>::Data().getTable);
    BindAccessor(name, member, &detail::ForeignVarSetThunk<C, O, V, Source>, ClassType<C>::Data().setTable);
    return *this;
  }
  // A member holding a pointer to its value.
  template <typename O, typename V>
  Class& PtrVar(const SQChar* name, V* O::*member) {
    BindAccessor(name, member, &detail::PtrVarGetThunk<C, O, V>, ClassType<C>::Data().getTable);
    BindAccessor(name, member, &detail::PtrVarSetThunk<C, O, V>, ClassType<C>::Data().setTable);
    return *this;
  }
  // A property through a getter and an optional setter (read-only without one).
  template <typename G>
  Class& Prop(const SQChar* name, G getter) {
    BindAccessor(name, getter, &detail::MethodThunk<C, G>, ClassType<C>::Data().getTable);
    return *this;
  }
  template <typename G, typename S>
  Class& Prop(const SQChar* name, G getter, S setter) {
    Prop(name, getter);
    BindAccessor(name, setter, &detail::MethodThunk<C, S>, ClassType<C>::Data().setTable);
    return *this;
  }
  template <typename M>
  Class& Func(const SQChar* name, M method) {
    detail::BindClosure(vm_, GetObject(), name, &method, sizeof method, &detail::MethodThunk<C, M>);
    return *this;
  }
  // A native that reads its own arguments (this at 1, the arguments from 2, the closure's
  // free variable on top) and may fail the call with a script error.
  Class& SquirrelFunc(const SQChar* name, SQFUNCTION function) {
    const char unused = 0;
    detail::BindClosure(vm_, GetObject(), name, &unused, sizeof unused, function);
    return *this;
  }
  template <typename F>
  Class& StaticFunc(const SQChar* name, F function) {
    detail::BindClosure(vm_, GetObject(), name, &function, sizeof function, &detail::FunctionThunk<F>);
    return *this;
  }

 protected:
  struct DerivedTag {};
  Class(HSQUIRRELVM vm, DerivedTag) : Object(vm, false) {}

  template <typename T>
  void BindAccessor(const SQChar* name, T target, SQFUNCTION thunk, const HSQOBJECT& table) {
    detail::BindClosure(vm_, table, name, &target, sizeof target, thunk);
  }
};

// A class whose script base is the class of B (B's class must exist).
template <typename C, typename B, typename A = DefaultAllocator<C>>
class DerivedClass : public Class<C, A> {
 public:
  explicit DerivedClass(HSQUIRRELVM vm = DefaultVM) : Class<C, A>(vm, typename Class<C, A>::DerivedTag{}) {
    ClassTypeFields& d = ClassType<C>::Data();
    if (!d.initialized) detail::CreateClass(vm, d, ClassType<C>::Tag(), &A::New, &A::Copy, &ClassType<B>::Data());
  }
};

// The binding object of classes kept per VM (the act classes).
template <typename C, typename A = NoConstructor<C>>
class FlexibleClass : public Class<C, A> {
 public:
  using Class<C, A>::Class;
};

// Whether the value is an instance of T's script class (or of a class derived from it).
template <typename T>
bool IsInstanceOf(const Object& object) {
  Class<T> cls(DefaultVM);
  HSQUIRRELVM vm = DefaultVM;
  if (!vm || object.GetType() != OT_INSTANCE) return false;
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, cls.GetObject());
  sq_pushobject(vm, object.GetObject());
  bool result = sq_instanceof(vm) == SQTrue;
  sq_settop(vm, top);
  return result;
}

// ---- Per-VM class data ----

template <typename C>
struct ClassTypeData {
  HSQOBJECT classObject = NullObject();
  HSQOBJECT getTable = NullObject();
  HSQOBJECT setTable = NullObject();
  CopyFunc copyFunc = nullptr;
  bool initialized = false;
  int32_t depth = 0;

  static ClassTypeData& Get(HSQUIRRELVM vm) {
    static auto* records = [] {
      detail::RegisterForget([] { ClassTypeData::Records().clear(); });
      return &Records();
    }();
    return (*records)[vm];
  }

 private:
  static std::unordered_map<HSQUIRRELVM, ClassTypeData>& Records() {
    static std::unordered_map<HSQUIRRELVM, ClassTypeData> map;
    return map;
  }
};

// Makes the VM's record of C's class data current for the scope; a class created inside is
// remembered for that VM. Nested scopes swap only once.
template <typename C>
class ClassTypeScope {
 public:
  explicit ClassTypeScope(HSQUIRRELVM vm) : vm_(vm) {
    ClassTypeData<C>& record = ClassTypeData<C>::Get(vm);
    if (record.depth == 0) {
      ClassTypeFields& d = ClassType<C>::Data();
      d.classObject = record.classObject;
      d.getTable = record.getTable;
      d.setTable = record.setTable;
      d.copyFunc = record.copyFunc;
      d.initialized = record.initialized;
    }
    ++record.depth;
  }
  ~ClassTypeScope() {
    ClassTypeData<C>& record = ClassTypeData<C>::Get(vm_);
    if (!record.initialized) {
      const ClassTypeFields& d = ClassType<C>::Data();
      record.classObject = d.classObject;
      record.getTable = d.getTable;
      record.setTable = d.setTable;
      record.copyFunc = d.copyFunc;
      record.initialized = d.initialized;
    }
    --record.depth;
  }
  ClassTypeScope(const ClassTypeScope&) = delete;
  ClassTypeScope& operator=(const ClassTypeScope&) = delete;

 private:
  HSQUIRRELVM vm_;
};

// ---- Instances around engine objects ----

template <typename T>
Object::Object(T* native, HSQUIRRELVM vm) : vm_(vm), obj_(NullObject()), release_(true) {
  detail::PushInstance<T>(vm, native);
  sq_getstackobj(vm, -1, &obj_);
  sq_addref(vm, &obj_);
  sq_pop(vm, 1);
}

template <typename T>
void TableBase::SetInstance(const SQChar* name, T* object) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  detail::PushInstance<T>(vm_, object);
  sq_newslot(vm_, -3, SQFalse);
  sq_settop(vm_, top);
}

template <typename T>
bool Object::RawSetInstance(const Object& container, const SQChar* name, T* object) {
  HSQUIRRELVM vm = container.GetVM();
  if (!vm) return false;
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, container.GetObject());
  sq_pushstring(vm, name, -1);
  detail::PushInstance<T>(vm, object);
  bool ok = SQ_SUCCEEDED(sq_rawset(vm, -3));
  sq_settop(vm, top);
  return ok;
}

}  // namespace Sqrat
