#pragma once
// The shared call thunks: one per signature, reading the target from the closure's free
// variable, converting the arguments, calling and pushing the result.
#include <tuple>
#include <utility>

#include "binding/script_error.h"
#include "binding/sqrat_types.h"

namespace Sqrat {
namespace detail {

template <typename M>
struct MemberFn;
template <typename O, typename R, typename... A>
struct MemberFn<R (O::*)(A...)> {
  using Owner = O;
  using Result = R;
  using Args = std::tuple<A...>;
};
template <typename O, typename R, typename... A>
struct MemberFn<R (O::*)(A...) const> : MemberFn<R (O::*)(A...)> {};

template <typename F>
struct PlainFn;
template <typename R, typename... A>
struct PlainFn<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};

// Reads the arguments at stack indices 2.. in script order. Arguments the script did not pass
// read as a null would (the free variable on top is not an argument).
template <typename... A, size_t... I>
bool ReadArgs(HSQUIRRELVM vm, std::tuple<typename Arg<A>::Store...>& stores, std::index_sequence<I...>) {
  SQInteger given = sq_gettop(vm) - 1;  // `this` and the arguments, without the free variable
  bool ok = true;
  auto readOne = [&](auto& store, SQInteger idx, auto tag) {
    using P = typename decltype(tag)::type;
    if (!ok) return;
    if (idx > given) {
      sq_pushnull(vm);
      idx = sq_gettop(vm);
    }
    ok = Arg<P>::Read(vm, idx, store);
  };
  (readOne(std::get<I>(stores), static_cast<SQInteger>(I) + 2, std::type_identity<A>{}), ...);
  (void)readOne;  // a target without parameters reads nothing
  return ok;
}

// Every parameter reads in place: the thunk reads the frame's values without the stack calls.
template <typename... A>
constexpr bool kAllInPlace = (Arg<A>::kInPlace && ...);

// The running call's frame read in place in one VM call: `this` at 0, argument n at n, the free
// variable last; with a tag, `this` as an instance of the tagged class (selfRead).
struct Frame {
  SQNativeFrame f;
  bool selfRead;
  Frame(HSQUIRRELVM vm, SQUserPointer typetag) { selfRead = sq_getnativeframe(vm, typetag, &f) != SQFalse; }
  explicit Frame(HSQUIRRELVM vm) : Frame(vm, nullptr) {}
  // The value at stack index idx as an argument: null when the script did not pass it.
  const HSQOBJECT& Argument(SQInteger idx) const { return idx <= f.count - 1 ? f.values[idx - 1] : kNullValue; }
  template <typename T>
  T& FreeVariable() const {
    return *static_cast<T*>(f.freevar);
  }
};

template <typename... A, size_t... I>
bool ReadArgsInPlace(HSQUIRRELVM vm, const Frame& frame, std::tuple<typename Arg<A>::Store...>& stores,
                     std::index_sequence<I...>) {
  (void)vm;  // a target without parameters reads nothing
  constexpr SQInteger n = sizeof...(A);
  const HSQOBJECT* args = frame.f.values + 1;
  if constexpr (n > 0) {
    // Arguments the script did not pass read as null, from a copy; a full call reads in place.
    HSQOBJECT padded[n];
    if (frame.f.count < n + 2) {
      for (SQInteger i = 0; i < n; i++) padded[i] = frame.Argument(i + 2);
      args = padded;
    }
    bool ok = true;
    ((ok = ok && Arg<A>::ReadValue(vm, SQInteger(I) + 2, args[I], std::get<I>(stores))), ...);
    return ok;
  }
  (void)args;
  return true;
}

// `this` of a method: the engine object behind an instance of C's class (or a class derived
// from it); null refuses the call.
template <typename C>
C* ReadThis(HSQUIRRELVM vm) {
  bool refused = false;
  return ReadInstance<C>(vm, 1, refused);
}
// From a frame read with InstanceTag<C>(): an instance of another class takes the stack path, which
// refuses it with the error it always raised.
template <typename C>
C* ReadThis(HSQUIRRELVM vm, const Frame& frame) {
  if (frame.selfRead) return static_cast<C*>(frame.f.self);
  bool refused = false;
  return InstanceIn<C>(vm, 1, frame.f.values[0], refused);
}

template <typename C>
SQInteger RefuseEmpty(HSQUIRRELVM vm) {
  return RefuseEmptyInstance(vm, ClassType<C>::Data());
}

template <typename C, typename M, typename... A, size_t... I>
SQInteger CallMethod(HSQUIRRELVM vm, std::tuple<A...>*, std::index_sequence<I...> seq) {
  using Info = MemberFn<M>;
  using R = typename Info::Result;
  M method;
  C* self;
  std::tuple<typename Arg<A>::Store...> stores{};
  bool ok;
  if constexpr (kAllInPlace<A...>) {
    const Frame frame(vm, InstanceTag<C>());
    method = frame.FreeVariable<M>();
    self = ReadThis<C>(vm, frame);
    if (!self) return RefuseEmpty<C>(vm);
    ok = ReadArgsInPlace<A...>(vm, frame, stores, seq);
  } else {
    method = FreeVariable<M>(vm);
    self = ReadThis<C>(vm);
    if (!self) return RefuseEmpty<C>(vm);
    ok = ReadArgs<A...>(vm, stores, seq);
  }
  if (!ok) {
    ShowCallStack(vm);
    return 0;
  }
  auto* owner = static_cast<typename Info::Owner*>(self);
  try {
    if constexpr (std::is_void_v<R>) {
      (owner->*method)(Arg<A>::Pass(std::get<I>(stores))...);
      return 0;
    } else {
      return PushResult<R>(vm, (owner->*method)(Arg<A>::Pass(std::get<I>(stores))...));
    }
  } catch (const ScriptError& error) {
    return sq_throwerror(vm, error.what());
  }
}

// A method of C (or of a base of C) called on an instance.
template <typename C, typename M>
SQInteger MethodThunk(HSQUIRRELVM vm) {
  using Args = typename MemberFn<M>::Args;
  return CallMethod<C, M>(vm, static_cast<Args*>(nullptr), std::make_index_sequence<std::tuple_size_v<Args>>{});
}

template <typename F, typename... A, size_t... I>
SQInteger CallFunction(HSQUIRRELVM vm, std::tuple<A...>*, std::index_sequence<I...> seq) {
  using R = typename PlainFn<F>::Result;
  F function;
  std::tuple<typename Arg<A>::Store...> stores{};
  bool ok;
  if constexpr (kAllInPlace<A...>) {
    const Frame frame(vm);
    function = frame.FreeVariable<F>();
    ok = ReadArgsInPlace<A...>(vm, frame, stores, seq);
  } else {
    function = FreeVariable<F>(vm);
    ok = ReadArgs<A...>(vm, stores, seq);
  }
  if (!ok) {
    ShowCallStack(vm);
    return 0;
  }
  try {
    if constexpr (std::is_void_v<R>) {
      function(Arg<A>::Pass(std::get<I>(stores))...);
      return 0;
    } else {
      return PushResult<R>(vm, function(Arg<A>::Pass(std::get<I>(stores))...));
    }
  } catch (const ScriptError& error) {
    return sq_throwerror(vm, error.what());
  }
}

// A plain function: `this` (the class or the root table) is not read.
template <typename F>
SQInteger FunctionThunk(HSQUIRRELVM vm) {
  using Args = typename PlainFn<F>::Args;
  return CallFunction<F>(vm, static_cast<Args*>(nullptr), std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// The stack index of a setter's value: 2, or a pushed null when the script gave none.
inline SQInteger ValueIndex(HSQUIRRELVM vm) {
  if (sq_gettop(vm) - 1 >= 2) return 2;
  sq_pushnull(vm);
  return sq_gettop(vm);
}

// Member variables: the free variable is the member pointer.
template <typename C, typename O, typename V>
SQInteger VarGetThunk(HSQUIRRELVM vm) {
  const Frame frame(vm, InstanceTag<C>());
  V O::*member = frame.FreeVariable<V O::*>();
  C* self = ReadThis<C>(vm, frame);
  if (!self) return RefuseEmpty<C>(vm);
  return PushResult<const V&>(vm, static_cast<O*>(self)->*member);
}

template <typename C, typename O, typename V>
SQInteger VarSetThunk(HSQUIRRELVM vm) {
  typename Arg<V>::Store store{};
  V O::*member;
  C* self;
  bool ok;
  if constexpr (Arg<V>::kInPlace) {
    const Frame frame(vm, InstanceTag<C>());
    member = frame.FreeVariable<V O::*>();
    self = ReadThis<C>(vm, frame);
    if (!self) return RefuseEmpty<C>(vm);
    ok = Arg<V>::ReadValue(vm, 2, frame.Argument(2), store);
  } else {
    member = FreeVariable<V O::*>(vm);
    self = ReadThis<C>(vm);
    if (!self) return RefuseEmpty<C>(vm);
    ok = Arg<V>::Read(vm, ValueIndex(vm), store);
  }
  if (!ok) return 0;  // not an instance of the member's class: nothing stored
  static_cast<O*>(self)->*member = Arg<V>::Pass(store);
  return 0;
}

// A member of a type with no script class: reads give null; writes copy the engine object of an
// instance of Source (a layout-compatible bound class, e.g. a three-float vector).
template <typename C, typename O, typename V, typename Source>
SQInteger ForeignVarGetThunk(HSQUIRRELVM vm) {
  if (!ReadThis<C>(vm)) return RefuseEmpty<C>(vm);
  return 0;
}

template <typename C, typename O, typename V, typename Source>
SQInteger ForeignVarSetThunk(HSQUIRRELVM vm) {
  static_assert(sizeof(Source) >= sizeof(V) && std::is_trivially_copyable_v<V>, "source must cover the member");
  V O::*member = FreeVariable<V O::*>(vm);
  C* self = ReadThis<C>(vm);
  if (!self) return RefuseEmpty<C>(vm);
  bool refused = false;
  Source* source = ReadInstance<Source>(vm, ValueIndex(vm), refused);
  if (source) std::memcpy(static_cast<void*>(&(static_cast<O*>(self)->*member)), source, sizeof(V));
  return 0;
}

// Members that hold a pointer to their value: a null pointer reads as null and ignores writes.
template <typename C, typename O, typename V>
SQInteger PtrVarGetThunk(HSQUIRRELVM vm) {
  V* O::*member = FreeVariable<V* O::*>(vm);
  C* self = ReadThis<C>(vm);
  if (!self) return ClassType<C>::Data().emptyInstanceClass.empty() ? 0 : RefuseEmpty<C>(vm);
  V* p = static_cast<O*>(self)->*member;
  if (!p) return 0;
  return PushResult<const V&>(vm, *p);
}

template <typename C, typename O, typename V>
SQInteger PtrVarSetThunk(HSQUIRRELVM vm) {
  V* O::*member = FreeVariable<V* O::*>(vm);
  C* self = ReadThis<C>(vm);
  if (!self) return ClassType<C>::Data().emptyInstanceClass.empty() ? 0 : RefuseEmpty<C>(vm);
  V* p = static_cast<O*>(self)->*member;
  if (!p) return 0;
  typename Arg<V>::Store store{};
  if (!Arg<V>::Read(vm, ValueIndex(vm), store)) return 0;
  *p = Arg<V>::Pass(store);
  return 0;
}

}  // namespace detail
}  // namespace Sqrat
