#include "squirrel/sqvm.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include <pthread.h>

#include "squirrel/proto/sqcrt.h"
#include "squirrel/proto/sqopcodes.h"

using namespace sqproto;

#define STK(a) _stack[_stackbase + (a)]
#define TARGET STK(arg0)

SQString* SQStr(HSQUIRRELVM v, const SQChar* s, SQInteger len) { return SQString::Create(v->_sharedstate, s, len); }

// ---------------------------------------------------------------------------------------------
// Lifetime

SQVM::SQVM(SQSharedState* ss) : SQCollectable(ss) {}

SQVM::~SQVM() {
  if (_sharedstate) {
    auto& th = _sharedstate->_threads;
    for (size_t i = 0; i < th.size(); i++)
      if (th[i] == this) { th.erase(th.begin() + static_cast<std::ptrdiff_t>(i)); break; }
  }
}

bool SQVM::Init(SQVM* friendvm, SQInteger stacksize) {
  _stack.reserve(MAX_STACK_SLOTS);
  _callsstack.reserve(MAX_CALL_FRAMES + ERROR_HANDLER_FRAMES + 8);
  if (stacksize < MIN_STACK_OVERHEAD * 2) stacksize = MIN_STACK_OVERHEAD * 2;
  _stack.resize(static_cast<size_t>(stacksize));
  _sharedstate->_threads.push_back(this);
  if (friendvm) {
    _roottable = friendvm->_roottable;
    _errorhandler = friendvm->_errorhandler;
    _debughook = friendvm->_debughook;
  } else {
    _roottable = SQTable::Create(_sharedstate, 0);
    sq_base_register(this);
  }
  return true;
}

void SQVM::Release() { delete this; }

void SQVM::Mark(std::vector<SQCollectable*>& stack) {
  for (auto& o : _stack) MarkObject(o, stack);
  for (auto& o : _vargsstack) MarkObject(o, stack);
  for (auto& c : _callsstack) MarkObject(c._closure, stack);
  MarkObject(_roottable, stack);
  MarkObject(_lasterror, stack);
  MarkObject(_errorhandler, stack);
  MarkObject(_debughook, stack);
  MarkObject(temp_reg, stack);
}

void SQVM::Finalize() {
  _roottable.Null();
  _lasterror.Null();
  _errorhandler.Null();
  _debughook.Null();
  temp_reg.Null();
  _callsstack.clear();
  ci = nullptr;
  _etraps.clear();
  for (auto& o : _stack) o.Null();
  _vargsstack.clear();
  _top = _stackbase = 0;
}

void SQVM::Remove(SQInteger n) {
  n = n >= 0 ? n + _stackbase - 1 : _top + n;
  for (SQInteger i = n; i < _top - 1; i++) _stack[i] = std::move(_stack[i + 1]);
  _stack[--_top].Null();
}

// ---------------------------------------------------------------------------------------------
// Stop requests

// The process-wide stop request (sq_setinterrupt), read where control can loop: on entering
// a script function and on backward jumps.
static std::atomic<bool> g_interrupt{false};
static const char* const kInterruptedMessage = "script stopped: the program is ending";

void sq_setinterrupt(SQBool on) { g_interrupt.store(on != SQFalse, std::memory_order_relaxed); }
SQBool sq_getinterrupt() { return g_interrupt.load(std::memory_order_relaxed) ? SQTrue : SQFalse; }

static inline bool Interrupted() { return g_interrupt.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// Calls

// The C stack of the calling OS thread: its lowest address that calls into the VM may reach,
// keeping a reserve for the natives, the compiler and the error handler still to run.
static thread_local uintptr_t t_cStackLimit = 0;

[[gnu::noinline]] static uintptr_t FindCStackLimit() {
  uintptr_t& limit = t_cStackLimit;
  limit = 1;  // unknown: only the nesting count guards
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0)
      limit = reinterpret_cast<uintptr_t>(addr) + std::min(kCStackReserve, size / 4);
    pthread_attr_destroy(&attr);
  }
  return limit;
}

static inline uintptr_t CStackLimit() { return t_cStackLimit ? t_cStackLimit : FindCStackLimit(); }

// Native nesting (execution loops and native calls) is counted over all the VMs of a shared
// state, so that recursion through threads meets the same limit as recursion through natives
// in one VM; the C stack left is checked as well, for hosts that call in on small stacks.
// Makes room for `extra` more elements, growing geometrically, so that pushing them cannot fail.
template <class T>
static SQ_INLINE void ReserveMore(std::vector<T>& v, size_t extra) {
  if (v.capacity() - v.size() < extra) v.reserve(std::max(v.size() + extra, v.capacity() * 2));
}

SQ_INLINE bool SQVM::CheckNativeNesting() {
  if (_sharedstate->_nativenesting + 1 > MAX_NATIVE_CALLS) return Raise_Error("Native stack overflow");
  if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < CStackLimit()) return Raise_Error("stack overflow");
  return true;
}

SQ_INLINE bool SQVM::EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall, bool slotsReady) {
  // What can run out of memory (the stack, then the frame record) comes first, so that a frame
  // is either entered whole or not at all. slotsReady: the caller has made room up to newtop.
  if (!tailcall && static_cast<SQInteger>(_callsstack.size()) >= FrameLimit()) return Raise_Error("stack overflow");
  if (!slotsReady && newtop + MIN_STACK_OVERHEAD > static_cast<SQInteger>(_stack.size())) {
    if (newtop + MIN_STACK_OVERHEAD > SlotLimit()) return Raise_Error("stack overflow");
    GrowStack(newtop + MIN_STACK_OVERHEAD);
  }
  if (!tailcall) {
    _callsstack.emplace_back();
    ci = &_callsstack.back();
    ci->_prevstkbase = _stackbase;
    ci->_prevtop = _top;
    ci->_vargs_base = static_cast<SQInteger>(_vargsstack.size());
  } else {
    ci->_ncalls++;
  }
  _stackbase = newbase;
  _top = newtop;
  return true;
}

// Pops the frame and clears all its slots, so that nothing it held stays alive in the caller's
// temporaries. With keepCallerSlots (the root frame of a call from the host) the slots the caller
// pushed, `this` and the arguments, are its own and stay as they are: the caller pops them (a
// thread woken to its end keeps them under its result).
SQ_INLINE void SQVM::LeaveFrame(bool keepCallerSlots) {
  SQInteger last_top = _top;
  SQInteger last_base = _stackbase;
  if (ci->_vargs_size) _vargsstack.resize(static_cast<size_t>(ci->_vargs_base));
  _stackbase = ci->_prevstkbase;
  _top = ci->_prevtop;
  _callsstack.pop_back();
  ci = _callsstack.empty() ? nullptr : &_callsstack.back();
  SQInteger low = last_base < _top && !keepCallerSlots ? last_base : _top;
  while (last_top > low) _stack[--last_top].Null();
}

SQ_INLINE bool SQVM::StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall) {
  SQFunctionProto* func = closure->Proto();
  SQInteger paramssize = static_cast<SQInteger>(func->_parameters.size());
  SQInteger newtop = stackbase + func->_stacksize;
  SQInteger nvargs = 0;
  if (Interrupted()) return Raise_Error("%s", kInterruptedMessage);
  if (newtop + MIN_STACK_OVERHEAD > static_cast<SQInteger>(_stack.size())) {
    if (newtop + MIN_STACK_OVERHEAD > SlotLimit()) return Raise_Error("stack overflow");
    GrowStack(newtop + MIN_STACK_OVERHEAD);
  }
  if (paramssize != nargs) {
    // A closure loaded from a stream has no default values, whatever its prototype lists.
    SQInteger ndef = static_cast<SQInteger>(closure->_defaultparams.size());
    if (ndef && nargs < paramssize && paramssize - nargs <= ndef) {
      SQInteger diff = paramssize - nargs;
      for (SQInteger n = ndef - diff; n < ndef; n++) _stack[stackbase + nargs++] = closure->_defaultparams[n];
    } else if (func->_varparams && nargs > paramssize) {
      nvargs = nargs - paramssize;
    } else {
      return Raise_Error("wrong number of parameters");
    }
  }
  if (tailcall && ci->_vargs_size) {
    _vargsstack.resize(static_cast<size_t>(ci->_vargs_base));
    ci->_vargs_size = 0;
  }
  SQInteger vbase = static_cast<SQInteger>(_vargsstack.size());
  if (nvargs) {
    // The room for the extra arguments and the frame is taken before the arguments move.
    ReserveMore(_vargsstack, static_cast<size_t>(nvargs));
    if (!tailcall) ReserveMore(_callsstack, 1);
  }
  for (SQInteger i = 0; i < nvargs; i++) {
    _vargsstack.push_back(std::move(_stack[stackbase + paramssize + i]));
  }
  if (sqtype(closure->_env) != OT_NULL) _stack[stackbase] = _weakref(closure->_env)->_obj;
  if (!EnterFrame(stackbase, newtop, tailcall, true)) {
    _vargsstack.resize(static_cast<size_t>(vbase));
    return false;
  }
  ci->_vargs_base = vbase;
  ci->_vargs_size = nvargs;
  SQObject c;
  c._type = OT_CLOSURE;
  c._unVal.pClosure = closure;
  ci->_closure = c;
  ci->_literals = func->_literals.data();
  ci->_ip = func->_instructions.data();
  ci->_target = target;
  if (tailcall) {
    // The callee takes over the frame: it stays the root of its execution loop and the frame of
    // its generator; traps of the replaced function cannot catch anything in the callee.
    for (SQInteger i = 0; i < ci->_etraps; i++) _etraps.pop_back();
  } else {
    ci->_generator = nullptr;
    ci->_root = false;
  }
  ci->_etraps = 0;
  if (sqtype(_debughook) != OT_NULL && !_debughookactive) CallDebugHook('c');
  return true;
}

// Calling a generator function only builds the generator, capturing the arguments.
static bool MakeGenerator(SQVM* v, SQClosure* closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out) {
  try {
    SQObjectPtr gp(SQGenerator::Create(v->_sharedstate, closure));
    if (!v->StartCall(closure, -1, nargs, stackbase, false)) return false;
    bool ok;
    try {
      ok = _generator(gp)->Yield(v);
    } catch (const std::bad_alloc&) {
      ok = v->Raise_OutOfMemory();  // the frame is still whole: leave it as on any other failure
    }
    v->LeaveFrame();
    if (ok) out = gp;
    return ok;
  } catch (const std::bad_alloc&) {
    return v->Raise_OutOfMemory();
  }
}

// The parameter type masks of a native (sq_setparamscheck), checked before its frame exists.
[[gnu::noinline]] bool SQVM::CheckNativeParamTypes(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase) {
  const SQInteger tcs = static_cast<SQInteger>(nclosure->_typecheck.size());
  for (SQInteger i = 0; i < nargs && i < tcs; i++) {
    SQInteger tc = nclosure->_typecheck[i];
    if (tc != -1 && !(sqtype(_stack[stackbase + i]) & tc)) return Raise_ParamTypeError(i, tc, sqtype(_stack[stackbase + i]));
  }
  return true;
}

// Stores a value whose reference the caller owns, releasing what `dest` held.
static SQ_INLINE void AdoptInto(SQObjectPtr& dest, SQObjectType type, SQObjectValue value) {
  const SQObjectType oldtype = dest._type;
  const SQObjectValue oldvalue = dest._unVal;
  dest._type = type;
  dest._unVal = value;
  ReleaseObj(oldtype, oldvalue);
}

// The result is written to `target` once the frame is left (so a target among the frame's slots
// still gets it), or to `suspended` when the native suspends the VM; on failure both are left as
// they were. From the execution loop, the C stack was checked as the loop started, a constant
// depth above: only the nesting count can have changed since, and the loop's frame stays below
// the native's.
template <bool kFromLoop>
SQVM::NativeCallEnd SQVM::CallNativeIn(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase,
                                       SQObjectPtr& target, SQObjectPtr& suspended) {
  if constexpr (kFromLoop) {
    if (_sharedstate->_nativenesting + 1 > MAX_NATIVE_CALLS) return Raise_Error("Native stack overflow"), kNativeFailed;
  } else if (!CheckNativeNesting()) {
    return kNativeFailed;
  }
  SQInteger nparamscheck = nclosure->_nparamscheck;
  if (nparamscheck && ((nparamscheck > 0 && nparamscheck != nargs) || (nparamscheck < 0 && nargs < -nparamscheck)))
    return Raise_Error("wrong number of parameters"), kNativeFailed;
  if (!nclosure->_typecheck.empty() && !CheckNativeParamTypes(nclosure, nargs, stackbase)) return kNativeFailed;
  const SQInteger outers = static_cast<SQInteger>(nclosure->_outervalues.size());
  // The frame of a native, entered and left in place: no code, no target, no traps, no extra
  // arguments, not a root. The stack comes before the record, so that running out of memory
  // leaves no half frame.
  const SQInteger newtop = stackbase + nargs + outers;
  if (static_cast<SQInteger>(_callsstack.size()) >= FrameLimit()) return Raise_Error("stack overflow"), kNativeFailed;
  if (newtop + MIN_STACK_OVERHEAD > static_cast<SQInteger>(_stack.size())) {
    if (newtop + MIN_STACK_OVERHEAD > SlotLimit()) return Raise_Error("stack overflow"), kNativeFailed;
    GrowStack(newtop + MIN_STACK_OVERHEAD);
  }
  const SQInteger prevtop = _top;
  // The frame keeps the closure alive while it runs (the reference taken here is the record's,
  // dropped when it is popped).
  nclosure->_uiRef++;
  SQCallInfo& frame = _callsstack.emplace_back();
  frame._prevstkbase = _stackbase;
  frame._prevtop = prevtop;
  frame._vargs_base = static_cast<SQInteger>(_vargsstack.size());
  frame._closure._type = OT_NATIVECLOSURE;
  frame._closure._unVal.pNativeClosure = nclosure;
  ci = &frame;
  _stackbase = stackbase;
  _top = newtop;
  SQObjectPtr* const slots = _stack.data();
  const SQObjectPtr* values = nclosure->_outervalues.data();
  if (outers == 1) slots[stackbase + nargs] = values[0];  // the binding's natives have one
  else
    for (SQInteger i = 0; i < outers; i++) slots[stackbase + nargs + i] = values[i];
  if (sqtype(nclosure->_env) != OT_NULL) slots[stackbase] = _weakref(nclosure->_env)->_obj;
  SQInteger ret;
  {
    NativeNesting nest(this);
    try {
      ret = nclosure->_function(this);
    } catch (const std::bad_alloc&) {
      Raise_OutOfMemory();
      ret = SQ_ERROR;
    }
  }
  const bool suspend = ret == SQ_SUSPEND_FLAG;  // the value it suspends with is on top
  if (ret < 0 && !suspend) {
    LeaveFrame();
    return kNativeFailed;
  }
  // The result leaves its slot with its reference, so that clearing the slot costs nothing.
  SQObjectType rtype = OT_NULL;
  SQObjectValue rvalue;
  rvalue.pUserPointer = nullptr;
  if (ret) {
    SQObject& top = slots[_top - 1];
    rtype = top._type;
    rvalue = top._unVal;
    top._type = OT_NULL;
    top._unVal.pUserPointer = nullptr;
  }
  if (ci->_vargs_size || prevtop <= stackbase) {
    LeaveFrame();  // a native that pushed extra arguments or a frame above its caller's top
  } else {
    // The frame's slots (this, the arguments, the free variables and what the native pushed) go
    // down to its base. Above the caller's top every slot is null again; below it, in the
    // caller's temporaries, only what holds a reference needs clearing.
    SQObjectPtr* slot = slots + _top;
    SQObjectPtr* const low = slots + stackbase;
    SQObjectPtr* const callertop = slots + prevtop;
    _stackbase = ci->_prevstkbase;
    _top = prevtop;
    _callsstack.pop_back();
    if constexpr (kFromLoop) ci = &_callsstack.back();
    else ci = _callsstack.empty() ? nullptr : &_callsstack.back();
    while (slot > callertop)
      if (sqtype(*--slot) != OT_NULL) slot->Null();
    while (slot > low)
      if (IsRefCounted(sqtype(*--slot))) slot->Null();
  }
  // The target takes the result's reference as it is.
  if (suspend) [[unlikely]] {
    AdoptInto(suspended, rtype, rvalue);
    return kNativeSuspended;
  }
  AdoptInto(target, rtype, rvalue);
  return kNativeReturned;
}

bool SQVM::CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& target,
                      bool& suspend) {
  const NativeCallEnd end = CallNativeIn<false>(nclosure, nargs, stackbase, target, target);
  suspend = end == kNativeSuspended;
  return end != kNativeFailed;
}

bool SQVM::Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
                bool raiseerror) {
  switch (sqtype(closure)) {
    case OT_CLOSURE: return Execute(closure, -1, nparams, stackbase, outres, raiseerror);
    case OT_NATIVECLOSURE: {
      bool suspend;
      return CallNative(_nativeclosure(closure), nparams, stackbase, outres, suspend);
    }
    case OT_CLASS: {
      SQObjectPtr constr, temp;
      if (!CreateClassInstance(_class(closure), outres, constr)) return false;
      _stack[stackbase] = outres;
      if (sqtype(constr) != OT_NULL) return Call(constr, nparams, stackbase, temp, raiseerror);
      return true;
    }
    default: return Raise_Error("attempt to call '%s'", GetTypeName(closure));
  }
}

bool SQVM::CallMetaMethod(const SQObjectPtr& closure, SQInteger nparams, SQObjectPtr& outres) {
  SQObjectPtr c = closure;
  bool ok = Call(c, nparams, _top - nparams, outres, false);
  Pop(nparams);
  return ok;
}

bool SQVM::CallMetaMethod(SQDelegable* del, SQMetaMethod mm, SQInteger nparams, SQObjectPtr& outres) {
  SQObjectPtr closure;
  if (del->GetMetaMethod(this, mm, closure)) return CallMetaMethod(closure, nparams, outres);
  Pop(nparams);
  return false;
}

void SQVM::CallErrorHandler(const SQObjectPtr& error) {
  if (sqtype(_errorhandler) != OT_CLOSURE && sqtype(_errorhandler) != OT_NATIVECLOSURE) return;
  if (_errorHandlerActive) return;
  _errorHandlerActive = true;
  SQObjectPtr h = _errorhandler, out, root = _roottable, e = error;
  // Errors inside the handler leave the position of the error it reports as it was.
  SQObjectPtr source = _lasterrorsource;
  const SQInteger line = _lasterrorline;
  const bool noted = _errorposnoted;
  Push(root);
  Push(e);
  Call(h, 2, _top - 2, out, false);
  Pop(2);
  _lasterrorsource = source;
  _lasterrorline = line;
  _errorposnoted = noted;
  _errorHandlerActive = false;
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline) {
  if (!ci || sqtype(ci->_closure) != OT_CLOSURE) return;
  _debughookactive = true;
  SQFunctionProto* func = _closure(ci->_closure)->Proto();
  SQObjectPtr hook = _debughook, root = _roottable, out;
  SQInteger line = forcedline ? forcedline : func->GetLine(ci->_ip);
  Push(root);
  Push(SQObjectPtr(type));
  Push(func->_sourcename);
  Push(SQObjectPtr(line));
  Push(func->_name);
  Call(hook, 5, _top - 5, out, false);
  Pop(5);
  _debughookactive = false;
}

bool SQVM::CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor) {
  try {
    inst = theclass->CreateInstance();
  } catch (const std::bad_alloc&) {
    return Raise_OutOfMemory();
  }
  if (!theclass->Get(_sharedstate->_constructoridx, constructor)) constructor.Null();
  return true;
}

bool SQVM::Suspend() {
  if (_suspended) return Raise_Error("cannot suspend an already suspended vm");
  if (_nnativecalls != 2) return Raise_Error("cannot suspend through native calls/metamethods");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Generators

bool SQGenerator::Yield(SQVM* v) {
  if (_state == eSuspended) return v->Raise_Error("internal vm error, yielding dead generator");
  if (_state == eDead) return v->Raise_Error("internal vm error, yielding a dead generator");
  // The frame is left right after this, its slots cleared: its values move into the generator.
  // Everything that takes memory comes before the frame's values move, so that running out
  // leaves the frame as it was.
  SQInteger size = v->_top - v->_stackbase;
  _stack.resize(static_cast<size_t>(size));
  _vargsstack.assign(v->_vargsstack.begin() + v->ci->_vargs_base,
                     v->_vargsstack.begin() + v->ci->_vargs_base + v->ci->_vargs_size);
  _etraps.clear();
  if (v->ci->_etraps) _etraps.reserve(static_cast<size_t>(v->ci->_etraps));
  for (SQInteger i = 0; i < size; i++) _stack[i] = std::move(v->_stack[v->_stackbase + i]);
  _ci = std::move(*v->ci);
  _ci._generator = nullptr;
  for (SQInteger i = 0; i < v->ci->_etraps; i++) {
    SQExceptionTrap t = v->_etraps.back();
    v->_etraps.pop_back();
    t._stackbase -= v->_stackbase;
    t._stacksize -= v->_stackbase;
    _etraps.insert(_etraps.begin(), t);
  }
  v->ci->_etraps = 0;
  _state = eSuspended;
  return true;
}

bool SQGenerator::Resume(SQVM* v, SQInteger target) {
  if (_state == eDead) return v->Raise_Error("resuming dead generator");
  if (_state == eRunning) return v->Raise_Error("resuming active generator");
  SQInteger size = static_cast<SQInteger>(_stack.size());
  SQInteger newbase = v->_top;
  if (!_vargsstack.empty()) ReserveMore(v->_vargsstack, _vargsstack.size());
  if (!_etraps.empty()) ReserveMore(v->_etraps, _etraps.size());
  if (!v->EnterFrame(newbase, newbase + size, false)) return false;
  SQObjectPtr self(this);  // keep alive while the frame is set up
  SQCallInfo* ci = v->ci;
  ci->_ip = _ci._ip;
  ci->_literals = _ci._literals;
  ci->_closure = std::move(_ci._closure);
  ci->_ncalls = _ci._ncalls;
  ci->_etraps = static_cast<SQInteger>(_etraps.size());
  ci->_target = target;
  ci->_generator = this;
  ci->_root = false;
  ci->_vargs_base = static_cast<SQInteger>(v->_vargsstack.size());
  ci->_vargs_size = static_cast<SQInteger>(_vargsstack.size());
  for (auto& o : _vargsstack) v->_vargsstack.push_back(o);
  for (auto t : _etraps) {
    t._stackbase += newbase;
    t._stacksize += newbase;
    v->_etraps.push_back(t);
  }
  // The saved slots are left empty, not removed: the next yield of a frame of the same size
  // refills them in place.
  for (SQInteger i = 0; i < size; i++) v->_stack[newbase + i] = std::move(_stack[i]);
  _vargsstack.clear();
  _etraps.clear();
  _state = eRunning;
  if (sqtype(v->_debughook) != OT_NULL && !v->_debughookactive) v->CallDebugHook('c');
  return true;
}

// ---------------------------------------------------------------------------------------------
// Instruction helpers

bool SQVM::GETVARGV_OP(SQObjectPtr& target, const SQObjectPtr& index, const SQCallInfo* c) {
  if (!c->_vargs_size) return Raise_Error("the function doesn't have var args");
  if (!(sqtype(index) & SQOBJECT_NUMERIC)) return Raise_Error("indexing 'vargv' with %s", GetTypeName(index));
  SQInteger idx = tointeger(index);
  if (idx < 0 || idx >= c->_vargs_size) return Raise_Error("vargv index out of range");
  target = _vargsstack[c->_vargs_base + idx];
  return true;
}

bool SQVM::CLOSURE_OP(SQObjectPtr& target, SQFunctionProto* func) {
  SQClosure* nc = SQClosure::Create(_sharedstate, func);
  SQObjectPtr ncp(nc);
  nc->_outervalues.reserve(func->_outervalues.size());
  for (const SQOuterVar& ov : func->_outervalues) {
    switch (ov._type) {
      case 0: nc->_outervalues.push_back(STK(_integer(ov._src))); break;
      case 1: {
        SQObjectPtr val, self = STK(0);
        if (!Get(self, ov._src, val, false, true)) return Raise_IdxError(ov._src);
        nc->_outervalues.push_back(val);
        break;
      }
      default: {
        const auto& outers = _closure(ci->_closure)->_outervalues;
        SQInteger idx = _integer(ov._src);
        if (idx >= static_cast<SQInteger>(outers.size())) return Raise_MissingOuter(idx);
        nc->_outervalues.push_back(outers[idx]);
        break;
      }
    }
  }
  nc->_defaultparams.reserve(func->_defaultparams.size());
  for (SQInteger slot : func->_defaultparams) nc->_defaultparams.push_back(STK(slot));
  target = ncp;
  return true;
}

bool SQVM::CLASS_OP(SQObjectPtr& target, SQInteger baseclass, SQInteger attributes) {
  SQClass* base = nullptr;
  SQObjectPtr attrs;
  if (baseclass != -1) {
    if (sqtype(STK(baseclass)) != OT_CLASS) return Raise_Error("trying to inherit from a %s", GetTypeName(STK(baseclass)));
    base = _class(STK(baseclass));
  }
  if (attributes != 0xFF) attrs = STK(attributes);
  SQClass* c = SQClass::Create(_sharedstate, base);
  SQObjectPtr cp(c);
  if (sqtype(c->_metamethods[MT_INHERITED]) != OT_NULL) {
    SQObjectPtr mm = c->_metamethods[MT_INHERITED], r;
    Push(cp);
    Push(attrs);
    CallMetaMethod(mm, 2, r);
  }
  c->_attributes = attrs;
  target = cp;
  return true;
}

bool SQVM::DerefInc(SQInteger op, SQObjectPtr& target, const SQObjectPtr& self, const SQObjectPtr& key,
                    const SQObjectPtr& incr, bool postfix) {
  SQObjectPtr tmp, tself = self, tkey = key;
  if (!Get(tself, tkey, tmp, false, true)) return Raise_IdxError(tkey);
  SQObjectPtr res;
  if (!ArithOpFn(op, res, tmp, incr)) return false;
  Set(tself, tkey, res, true);
  target = postfix ? tmp : res;
  return true;
}

// One step of foreach; returns the instruction offset to continue with through `jump`.
bool SQVM::FOREACH_OP(SQObjectPtr& o1, SQInteger o2idx, SQObjectPtr& o3, SQObjectPtr& o4, SQInteger arg_2,
                      int exitpos, int& jump) {
  (void)o3;
  SQObjectPtr& o2 = STK(o2idx);
  SQObjectPtr& val = STK(o2idx + 1);
  SQInteger nrefidx;
  switch (sqtype(o1)) {
    case OT_TABLE:
      if ((nrefidx = _table(o1)->Next(sqtype(o4) == OT_NULL ? 0 : tointeger(o4), o2, val)) == -1) { jump = exitpos; return true; }
      o4 = nrefidx; jump = 1; return true;
    case OT_ARRAY:
      if ((nrefidx = _array(o1)->Next(o4, o2, val)) == -1) { jump = exitpos; return true; }
      o4 = nrefidx; jump = 1; return true;
    case OT_STRING: {
      SQInteger idx = sqtype(o4) == OT_NULL ? 0 : tointeger(o4);
      if (idx < 0 || idx >= _string(o1)->_len) { jump = exitpos; return true; }
      o2 = idx;
      val = static_cast<SQInteger>(static_cast<signed char>(_stringval(o1)[idx]));
      o4 = idx + 1; jump = 1; return true;
    }
    case OT_CLASS:
      if ((nrefidx = _class(o1)->Next(o4, o2, val)) == -1) { jump = exitpos; return true; }
      o4 = nrefidx; jump = 1; return true;
    case OT_USERDATA: case OT_INSTANCE: {
      SQObjectPtr closure;
      if (GetMM(this, o1, MT_NEXTI, closure)) {
        SQObjectPtr self = o1, itr = o4, r;
        Push(self);
        Push(itr);
        if (CallMetaMethod(closure, 2, r)) {
          o4 = r;
          o2 = r;
          if (sqtype(r) == OT_NULL) { jump = exitpos; return true; }
          SQObjectPtr v;
          if (!Get(self, r, v, false, false)) return Raise_Error("_nexti returned an invalid idx");
          val = v;
          jump = 1;
          return true;
        }
        return Raise_Error("_nexti failed");
      }
      if (sqtype(o1) == OT_INSTANCE || _delegable(o1)->_delegate) return Raise_Error("_nexti failed");
      return Raise_Error("cannot iterate userdata");
    }
    case OT_GENERATOR:
      if (_generator(o1)->_state == SQGenerator::eDead) { jump = exitpos; return true; }
      if (_generator(o1)->_state == SQGenerator::eSuspended) {
        SQInteger idx = sqtype(o4) == OT_INTEGER ? _integer(o4) + 1 : 0;
        o2 = idx;
        o4 = idx;
        SQObjectPtr gen = o1;
        if (!_generator(gen)->Resume(this, arg_2 + 1)) return false;
        jump = 0;
        return true;
      }
      [[fallthrough]];
    default:
      return Raise_Error("cannot iterate %s", GetTypeName(o1));
  }
}

// Stores a value whose reference the caller owns, releasing what the slot held.
static SQ_INLINE void TakeOver(SQObjectPtr& dst, const SQObject& owned) {
  SQObject old = dst;
  dst._type = owned._type;
  dst._unVal = owned._unVal;
  ReleaseObj(old._type, old._unVal);
}

// ARITH on two numbers without an error: integers (but not division or modulo by zero) or any mix
// of integers and floats. Returns false when the generic path must run. `trg` may be an operand.
static SQ_INLINE bool ArithNumeric(SQInteger op, SQObjectPtr& trg, const SQObject& a, const SQObject& b) {
  if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER) {
    SQInteger ia = _integer(a), ib = _integer(b);
    uint32_t x = static_cast<uint32_t>(ia), y = static_cast<uint32_t>(ib);
    switch (op) {
      case '+': trg = static_cast<SQInteger>(x + y); return true;
      case '-': trg = static_cast<SQInteger>(x - y); return true;
      case '*': trg = static_cast<SQInteger>(x * y); return true;
      case '/':
        if (ib == 0) return false;
        trg = (ia == INT32_MIN && ib == -1) ? INT32_MIN : ia / ib;
        return true;
      case '%':
        if (ib == 0) return false;
        trg = (ib == -1) ? 0 : ia % ib;
        return true;
      default: return false;
    }
  }
  if ((sqtype(a) & SQOBJECT_NUMERIC) && (sqtype(b) & SQOBJECT_NUMERIC)) {
    SQFloat fa = tofloat(a), fb = tofloat(b);
    switch (op) {
      case '+': trg = fa + fb; return true;
      case '-': trg = fa - fb; return true;
      case '*': trg = fa * fb; return true;
      case '/': trg = fa / fb; return true;
      case '%': trg = static_cast<SQFloat>(std::fmod(static_cast<double>(fa), static_cast<double>(fb))); return true;
      default: return false;
    }
  }
  return false;
}

// The value of `key` when it is an own slot of a table or a member of an instance's class, and
// not a weak reference; null otherwise (the full lookup rules then apply).
static SQ_INLINE const SQObjectPtr* FindDirect(const SQObjectPtr& o, const SQObjectPtr& key) {
  if (sqtype(key) == OT_NULL) return nullptr;
  const SQObjectPtr* v = nullptr;
  if (sqtype(o) == OT_TABLE) {
    SQTable::HashNode* n = _table(o)->_Get(key, HashObj(key));
    if (n) v = &n->val;
  } else if (sqtype(o) == OT_INSTANCE) {
    SQInstance* in = _instance(o);
    SQTable::HashNode* n = in->_class->_members->_Get(key, HashObj(key));
    if (n) {
      SQInteger i = _integer(n->val);
      v = IsFieldIdx(i) ? &in->_values[MemberIdx(i)] : &in->_class->_methods[MemberIdx(i)].val;
    }
  }
  return v && sqtype(*v) != OT_WEAKREF ? v : nullptr;
}

// FindDirect for a string key on an instance, the common case of a method call: strings are
// unique, so a key matches by its pointer alone.
static SQ_INLINE const SQObjectPtr* FindMember(SQInstance* in, const SQString* key) {
  const SQTable* members = in->_class->_members;
  const SQTable::HashNode* n = &members->_nodes[key->_hash & (members->_numofnodes - 1)];
  do {
    if (sqtype(n->key) == OT_STRING && n->key._unVal.pString == key) {
      SQInteger i = _integer(n->val);
      const SQObjectPtr* v = IsFieldIdx(i) ? &in->_values[MemberIdx(i)] : &in->_class->_methods[MemberIdx(i)].val;
      return sqtype(*v) != OT_WEAKREF ? v : nullptr;
    }
  } while ((n = n->next));
  return nullptr;
}

// Where Get finds a string key that FindDirect did not: the default delegate of an array, string,
// number, function or generator, or, for `this` being a table without delegate or an instance
// without _get, the root table once the default delegate of its type has no such key. Null when
// the full lookup rules must run (a weak reference in the root table among them).
const SQObjectPtr* SQVM::FindFallback(const SQObjectPtr& o, const SQObjectPtr& key, const SQObjectPtr& self) {
  if (sqtype(key) != OT_STRING) return nullptr;
  SQHash h = _string(key)->_hash;
  SQSharedState* ss = _sharedstate;
  const SQObjectPtr* dd = nullptr;
  switch (sqtype(o)) {
    case OT_ARRAY: dd = &ss->_array_default_delegate; break;
    case OT_STRING: dd = &ss->_string_default_delegate; break;
    case OT_INTEGER: case OT_FLOAT: case OT_BOOL: dd = &ss->_number_default_delegate; break;
    case OT_CLOSURE: case OT_NATIVECLOSURE: dd = &ss->_closure_default_delegate; break;
    case OT_GENERATOR: dd = &ss->_generator_default_delegate; break;
    case OT_TABLE: {
      SQTable* t = _table(o);
      if (t->_delegate || t->_Get(key, h) || _table(ss->_table_default_delegate)->_Get(key, h)) return nullptr;
      break;
    }
    case OT_INSTANCE: {
      SQInstance* in = _instance(o);
      if (in->_class->_members->_Get(key, h) || sqtype(in->_class->_metamethods[MT_GET]) != OT_NULL ||
          _table(ss->_instance_default_delegate)->_Get(key, h))
        return nullptr;
      break;
    }
    default: return nullptr;
  }
  if (dd) {
    if (sqtype(*dd) != OT_TABLE) return nullptr;
    SQTable::HashNode* n = _table(*dd)->_Get(key, h);
    return n ? &n->val : nullptr;
  }
  if (!RawEqual(o, self) || sqtype(_roottable) != OT_TABLE) return nullptr;
  SQTable::HashNode* n = _table(_roottable)->_Get(key, h);
  return n && sqtype(n->val) != OT_WEAKREF ? &n->val : nullptr;
}

// The storage of `key` when it is an own slot of a table or a field of an instance: the places
// where a read-modify-write of `obj[key]` writes back to what it read.
static SQ_INLINE SQObjectPtr* FindOwnSlot(const SQObjectPtr& o, const SQObjectPtr& key) {
  if (sqtype(key) == OT_NULL) return nullptr;
  if (sqtype(o) == OT_TABLE) {
    SQTable::HashNode* n = _table(o)->_Get(key, HashObj(key));
    return n ? &n->val : nullptr;
  }
  if (sqtype(o) == OT_INSTANCE) {
    SQInstance* in = _instance(o);
    SQTable::HashNode* n = in->_class->_members->_Get(key, HashObj(key));
    if (n && IsFieldIdx(_integer(n->val))) return &in->_values[MemberIdx(_integer(n->val))];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The execution loop

// Inside the loop, slots are addressed from a frame pointer: the value stack never moves (it is
// reserved whole), and the base only changes when a script frame is entered or left, after which
// the pointer is taken again (NEXT_IN_FRAME, or the loop's head).
#undef STK
#define STK(a) sb[(a)]
#define arg0 static_cast<SQInteger>(insn->_arg0)
#define arg1 static_cast<SQInteger>(insn->_arg1)
#define arg2 static_cast<SQInteger>(insn->_arg2)
#define arg3 static_cast<SQInteger>(insn->_arg3)

bool SQVM::Execute(const SQObjectPtr& closure, SQInteger target, SQInteger nargs, SQInteger stackbase,
                   SQObjectPtr& outres, bool raiseerror, ExecutionType et) {
  (void)target;
  if (!CheckNativeNesting()) return false;
  NativeNesting nest(this);
  if (!ci) {  // a call from the host: its error position is still to note
    _errorposnoted = false;
    _lasterrorsource.Null();
  }
  switch (et) {
    [[likely]] case ET_CALL: {
      SQClosure* c = _closure(closure);
      if (c->Proto()->_bgenerator) return MakeGenerator(this, c, nargs, stackbase, outres);
      bool started;
      try {
        started = StartCall(c, -1, nargs, stackbase, false);
      } catch (const std::bad_alloc&) {
        started = Raise_OutOfMemory();
      }
      if (!started) {
        // A call that cannot start (wrong parameter count, stack overflow) reports to the error
        // handler when no script frame is left to do it, whatever the caller asked for.
        if (!ci) CallErrorHandler(_lasterror);
        return false;
      }
      ci->_root = true;
      break;
    }
    case ET_RESUME_GENERATOR: {
      bool resumed;
      try {
        resumed = _generator(closure)->Resume(this, -1);
      } catch (const std::bad_alloc&) {
        resumed = Raise_OutOfMemory();
      }
      if (!resumed) return false;
      ci->_root = true;
      break;
    }
    case ET_RESUME_VM:
      _suspended = false;
      ci->_root = _suspended_root;
      break;
  }

  // Each handler ends by fetching the next instruction (NEXT). With GCC and Clang the handlers
  // jump to each other through a table, one indirect jump per handler, which predicts far better
  // than a single shared switch.
  const SQInstruction* insn;  // the running instruction; its operands are read where used
  // The next instruction, kept in a register: the frame's record (ci->_ip) is written with it at
  // every step, for whatever reads it (lines, traps, calls), but the dispatch never waits on it.
  const SQInstruction* ip;
  SQObjectPtr* sb;
#if defined(__GNUC__) && !defined(SQ_NO_THREADED)
  // One entry for every value of the opcode byte, the ones past the last opcode refusing it, so
  // that the dispatch needs no range check.
#define KN_INVALID1 &&L_invalid
#define KN_INVALID4 KN_INVALID1, KN_INVALID1, KN_INVALID1, KN_INVALID1
#define KN_INVALID16 KN_INVALID4, KN_INVALID4, KN_INVALID4, KN_INVALID4
#define KN_INVALID64 KN_INVALID16, KN_INVALID16, KN_INVALID16, KN_INVALID16
  static_assert(OP_COUNT == 61, "the handler table lists every opcode, then 195 invalid ones");
  static const void* const kHandlers[256] = {
      &&L_OP_LINE, &&L_OP_LOAD, &&L_OP_LOADINT, &&L_OP_LOADFLOAT, &&L_OP_DLOAD, &&L_OP_TAILCALL, &&L_OP_CALL,
      &&L_OP_PREPCALL, &&L_OP_PREPCALLK, &&L_OP_GETK, &&L_OP_MOVE, &&L_OP_NEWSLOT, &&L_OP_DELETE, &&L_OP_SET,
      &&L_OP_GET, &&L_OP_EQ, &&L_OP_NE, &&L_OP_ARITH, &&L_OP_BITW, &&L_OP_RETURN, &&L_OP_LOADNULLS,
      &&L_OP_LOADROOTTABLE, &&L_OP_LOADBOOL, &&L_OP_DMOVE, &&L_OP_JMP, &&L_OP_JNZ, &&L_OP_JZ,
      &&L_OP_LOADFREEVAR, &&L_OP_VARGC, &&L_OP_GETVARGV, &&L_OP_NEWTABLE, &&L_OP_NEWARRAY,
      &&L_OP_APPENDARRAY, &&L_OP_GETPARENT, &&L_OP_COMPARITH, &&L_OP_COMPARITHL, &&L_OP_INC, &&L_OP_INCL,
      &&L_OP_PINC, &&L_OP_PINCL, &&L_OP_CMP, &&L_OP_EXISTS, &&L_OP_INSTANCEOF, &&L_OP_AND, &&L_OP_OR,
      &&L_OP_NEG, &&L_OP_NOT, &&L_OP_BWNOT, &&L_OP_CLOSURE, &&L_OP_YIELD, &&L_OP_RESUME, &&L_OP_FOREACH,
      &&L_OP_POSTFOREACH, &&L_OP_DELEGATE, &&L_OP_CLONE, &&L_OP_TYPEOF, &&L_OP_PUSHTRAP, &&L_OP_POPTRAP,
      &&L_OP_THROW, &&L_OP_CLASS, &&L_OP_NEWSLOTA,
      KN_INVALID64, KN_INVALID64, KN_INVALID64, KN_INVALID1, KN_INVALID1, KN_INVALID1};
#undef KN_INVALID64
#undef KN_INVALID16
#undef KN_INVALID4
#undef KN_INVALID1
#define CASE(op) case op: L_##op
#define NEXT                                                  \
  do {                                                        \
    insn = ip++;                                              \
    ci->_ip = ip;                                             \
    goto *kHandlers[insn->op];                                \
  } while (0)
// After entering or leaving a script frame, the next instruction addresses the new base.
#define NEXT_IN_FRAME                                         \
  do {                                                        \
    sb = _stack.data() + _stackbase;                          \
    ip = ci->_ip;                                             \
    NEXT;                                                     \
  } while (0)
// A jump within the frame; the next step writes the frame's record.
#define JUMP(n) (ip += (n))
#else
// The loop's head fetches the next instruction and takes the frame's base again.
#define CASE(op) case op
#define NEXT continue
#define NEXT_IN_FRAME continue
// A jump within the frame: the loop's head reads the frame's record.
#define JUMP(n)                                               \
  do {                                                        \
    ip += (n);                                                \
    ci->_ip = ip;                                             \
  } while (0)
#endif

  for (;;) {
    // Memory running out in an instruction (a string, a table, an array or a closure that cannot
    // be made or grown) is the script error "not enough memory", handled as any other error.
    try {
    ip = ci->_ip;
    insn = ip++;
    ci->_ip = ip;
    sb = _stack.data() + _stackbase;
    switch (insn->op) {
      CASE(OP_LINE):
        if (sqtype(_debughook) != OT_NULL && !_debughookactive) CallDebugHook('l', arg1);
        NEXT;
      CASE(OP_LOAD): TARGET = ci->_literals[arg1]; NEXT;
      CASE(OP_LOADINT): TARGET = static_cast<SQInteger>(arg1); NEXT;
      CASE(OP_LOADFLOAT): {
        SQFloat f;
        SQInt32 bits = insn->_arg1;
        std::memcpy(&f, &bits, sizeof f);
        TARGET = f;
        NEXT;
      }
      CASE(OP_DLOAD):
        TARGET = ci->_literals[arg1];
        STK(arg2) = ci->_literals[arg3];
        NEXT;
      CASE(OP_TAILCALL): {
        SQObjectPtr t = STK(arg1);
        if (sqtype(t) == OT_CLOSURE && !_closure(t)->Proto()->_bgenerator) {
          SQInteger last_top = _top;
          for (SQInteger i = 0; i < arg3; i++) STK(i) = STK(arg2 + i);
          for (SQInteger i = _stackbase + arg3; i < last_top; i++) _stack[i].Null();
          if (!StartCall(_closure(t), ci->_target, arg3, _stackbase, true)) goto exception_trap;
          continue;
        }
      }
        [[fallthrough]];
      CASE(OP_CALL): {
        if (sqtype(STK(arg1)) == OT_CLOSURE && !_closure(STK(arg1))->Proto()->_bgenerator) {
          // The callee slot keeps the closure alive until the new frame holds it.
          if (!StartCall(_closure(STK(arg1)), arg0, arg3, _stackbase + arg2, false)) goto exception_trap;
          NEXT_IN_FRAME;
        }
        if (sqtype(STK(arg1)) == OT_NATIVECLOSURE) {
          {
            // The native's frame holds its closure while it runs; the result goes to the target.
            const NativeCallEnd end =
                CallNativeIn<true>(_nativeclosure(STK(arg1)), arg3, _stackbase + arg2, TARGET, outres);
            if (end == kNativeFailed) goto exception_trap;
            if (end == kNativeSuspended) {
              _suspended = true;
              _suspended_target = arg0;
              _suspended_root = ci->_root;
              return true;
            }
          }
          NEXT;
        }
        SQObjectPtr clo = STK(arg1);
        switch (sqtype(clo)) {
          case OT_CLOSURE:
            if (_closure(clo)->Proto()->_bgenerator) {
              SQObjectPtr gen;
              if (!MakeGenerator(this, _closure(clo), arg3, _stackbase + arg2, gen)) goto exception_trap;
              TARGET = gen;
              continue;
            }
            if (!StartCall(_closure(clo), arg0, arg3, _stackbase + arg2, false)) goto exception_trap;
            continue;
          case OT_CLASS: {
            SQObjectPtr inst, ctor;
            CreateClassInstance(_class(clo), inst, ctor);
            TARGET = inst;
            if (sqtype(ctor) != OT_NULL) {
              STK(arg2) = inst;
              if (sqtype(ctor) == OT_CLOSURE) {
                if (!StartCall(_closure(ctor), -1, arg3, _stackbase + arg2, false)) goto exception_trap;
              } else {
                SQObjectPtr ret;
                if (!Call(ctor, arg3, _stackbase + arg2, ret, raiseerror)) goto exception_trap;
              }
            }
            continue;
          }
          case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
            SQObjectPtr closure2;
            if (GetMM(this, clo, MT_CALL, closure2)) {
              Push(clo);
              for (SQInteger i = 0; i < arg3; i++) Push(STK(arg2 + i));
              SQObjectPtr ret;
              bool ok = Call(closure2, arg3 + 1, _top - (arg3 + 1), ret, false);
              Pop(arg3 + 1);
              if (!ok) goto exception_trap;
              TARGET = ret;
              continue;
            }
          }
            [[fallthrough]];
          default:
            Raise_Error("attempt to call '%s'", GetTypeName(clo));
            goto exception_trap;
        }
      }
      CASE(OP_PREPCALL): CASE(OP_PREPCALLK): {
        if (insn->op == OP_PREPCALLK) {
          // Fast paths: a function found directly in a table or in an instance's class.
          const SQObjectPtr& k = ci->_literals[arg1];
          const SQObjectPtr* found = sqtype(STK(arg2)) == OT_INSTANCE && sqtype(k) == OT_STRING
                                         ? FindMember(_instance(STK(arg2)), _string(k))
                                         : FindDirect(STK(arg2), k);
          if (!found && sqtype(STK(arg2)) != OT_CLASS) found = FindFallback(STK(arg2), k, STK(0));
          if (found) {
            STK(arg3) = STK(arg2);
            TARGET = *found;
            NEXT;
          }
        }
        SQObjectPtr key = insn->op == OP_PREPCALLK ? ci->_literals[arg1] : STK(arg1);
        SQObjectPtr o = STK(arg2);
        SQObjectPtr v;
        if (!Get(o, key, v, false, true)) {
          if (sqtype(o) == OT_CLASS && _table(_sharedstate->_class_default_delegate)->Get(key, v)) {
            STK(arg3) = o;
            TARGET = v;
            continue;
          }
          Raise_IdxError(key);
          goto exception_trap;
        }
        STK(arg3) = sqtype(o) == OT_CLASS ? STK(0) : o;
        TARGET = std::move(v);
        continue;
      }
      CASE(OP_GETK): {
        const SQObjectPtr* found = FindDirect(STK(arg2), ci->_literals[arg1]);
        if (!found) found = FindFallback(STK(arg2), ci->_literals[arg1], STK(0));
        if (found) {
          TARGET = *found;
          NEXT;
        }
        SQObjectPtr o = STK(arg2), v;
        if (!Get(o, ci->_literals[arg1], v, false, true)) { Raise_IdxError(ci->_literals[arg1]); goto exception_trap; }
        TARGET = std::move(v);
        continue;
      }
      CASE(OP_MOVE): TARGET = STK(arg1); NEXT;
      CASE(OP_NEWSLOT): {
        SQObjectPtr o = STK(arg1), k = STK(arg2), v = STK(arg3);
        if (!NewSlot(o, k, v, false)) goto exception_trap;
        if (arg0 != arg3) TARGET = v;
        continue;
      }
      CASE(OP_DELETE): {
        SQObjectPtr o = STK(arg1), k = STK(arg2), r;
        if (!DeleteSlot(o, k, r)) goto exception_trap;
        TARGET = r;
        continue;
      }
      CASE(OP_SET): {
        if (sqtype(STK(arg1)) == OT_ARRAY && sqtype(STK(arg2)) == OT_INTEGER) {
          SQArray* a = _array(STK(arg1));
          SQInteger i = _integer(STK(arg2));
          if (i >= 0 && i < a->Size()) {
            a->_values[i] = STK(arg3);
            if (arg0 != arg3) TARGET = STK(arg3);
            NEXT;
          }
        } else if (SQObjectPtr* slot = FindOwnSlot(STK(arg1), STK(arg2))) {
          *slot = STK(arg3);
          if (arg0 != arg3) TARGET = STK(arg3);
          NEXT;
        }
        SQObjectPtr o = STK(arg1), k = STK(arg2), v = STK(arg3);
        if (!Set(o, k, v, true)) { Raise_IdxError(k); goto exception_trap; }
        if (arg0 != arg3) TARGET = v;
        continue;
      }
      CASE(OP_GET): {
        if (sqtype(STK(arg1)) == OT_ARRAY && sqtype(STK(arg2)) == OT_INTEGER) {
          SQArray* a = _array(STK(arg1));
          SQInteger i = _integer(STK(arg2));
          if (i >= 0 && i < a->Size() && sqtype(a->_values[i]) != OT_WEAKREF) {
            TARGET = a->_values[i];
            NEXT;
          }
        } else if (const SQObjectPtr* found = FindDirect(STK(arg1), STK(arg2))) {
          TARGET = *found;
          NEXT;
        }
        SQObjectPtr o = STK(arg1), k = STK(arg2), v;
        if (!Get(o, k, v, false, true)) { Raise_IdxError(k); goto exception_trap; }
        TARGET = std::move(v);
        continue;
      }
      CASE(OP_EQ): CASE(OP_NE): {
        const SQObjectPtr& rhs = arg3 ? ci->_literals[arg1] : STK(arg1);
        const SQObjectPtr& lhs = STK(arg2);
        bool eq = sqtype(lhs) == sqtype(rhs) ? RawEqual(lhs, rhs) : IsEqual(lhs, rhs);
        TARGET = insn->op == OP_EQ ? eq : !eq;
        NEXT;
      }
      CASE(OP_ARITH): {
        if (ArithNumeric(arg3, TARGET, STK(arg2), STK(arg1))) NEXT;
        SQObjectPtr x = STK(arg2), y = STK(arg1), r;
        if (!ArithOpFn(arg3, r, x, y)) goto exception_trap;
        TARGET = std::move(r);
        continue;
      }
      CASE(OP_BITW): {
        const SQObjectPtr& a = STK(arg2);
        const SQObjectPtr& b = STK(arg1);
        if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER) {
          SQInteger i1 = _integer(a), i2 = _integer(b);
          uint32_t u1 = static_cast<uint32_t>(i1);
          switch (arg3) {
            case BW_AND: TARGET = i1 & i2; NEXT;
            case BW_OR: TARGET = i1 | i2; NEXT;
            case BW_XOR: TARGET = i1 ^ i2; NEXT;
            case BW_SHIFTL: TARGET = static_cast<SQInteger>(u1 << (i2 & 31)); NEXT;
            case BW_SHIFTR: TARGET = i1 >> (i2 & 31); NEXT;
            case BW_USHIFTR: TARGET = static_cast<SQInteger>(u1 >> (i2 & 31)); NEXT;
            default: break;
          }
        }
        SQObjectPtr r;
        if (!BW_OP(static_cast<SQUnsignedInteger>(arg3), r, STK(arg2), STK(arg1))) goto exception_trap;
        TARGET = std::move(r);
        continue;
      }
      CASE(OP_RETURN): {
        if (ci->_generator) ci->_generator->Kill();
        if (sqtype(_debughook) != OT_NULL && !_debughookactive)
          for (SQInteger i = 0; i < ci->_ncalls; i++) CallDebugHook('r');
        // The frame's slots are all cleared on leaving it, so the returned value's reference is
        // taken over from its slot rather than copied.
        SQObject ret;
        ret._type = OT_NULL;
        ret._unVal.pUserPointer = nullptr;
        if (arg0 != 0xFF) {
          ret = STK(arg1);
          STK(arg1)._type = OT_NULL;
          STK(arg1)._unVal.pUserPointer = nullptr;
        }
        bool root = ci->_root;
        SQInteger tgt = ci->_target;
        if (root) {
          // The returned value may be one of the caller's slots, which keep their values.
          if (arg0 != 0xFF) STK(arg1) = SQObjectPtr(ret);
          LeaveFrame(true);
          TakeOver(outres, ret);
          return true;
        }
        LeaveFrame();
        if (tgt != -1) TakeOver(_stack[_stackbase + tgt], ret);
        else ReleaseObj(ret._type, ret._unVal);
        NEXT_IN_FRAME;
      }
      CASE(OP_LOADNULLS):
        for (SQInteger n = 0; n < arg1; n++) STK(arg0 + n).Null();
        NEXT;
      CASE(OP_LOADROOTTABLE): TARGET = _roottable; NEXT;
      CASE(OP_LOADBOOL): TARGET = arg1 != 0; NEXT;
      CASE(OP_DMOVE):
        STK(arg0) = STK(arg1);
        STK(arg2) = STK(arg3);
        NEXT;
      CASE(OP_JMP):
        JUMP(arg1);
        if (arg1 < 0 && Interrupted()) goto interrupted;
        NEXT;
      CASE(OP_JNZ):
        if (!IsFalse(STK(arg0))) {
          JUMP(arg1);
          if (arg1 < 0 && Interrupted()) goto interrupted;
        }
        NEXT;
      CASE(OP_JZ):
        if (IsFalse(STK(arg0))) {
          JUMP(arg1);
          if (arg1 < 0 && Interrupted()) goto interrupted;
        }
        NEXT;
      CASE(OP_LOADFREEVAR): {
        const auto& outers = _closure(ci->_closure)->_outervalues;
        if (arg1 >= static_cast<SQInteger>(outers.size())) {
          Raise_MissingOuter(arg1);
          goto exception_trap;
        }
        TARGET = outers[arg1];
        NEXT;
      }
      CASE(OP_VARGC): TARGET = ci->_vargs_size; NEXT;
      CASE(OP_GETVARGV): {
        SQObjectPtr idx = STK(arg1), r;
        if (!GETVARGV_OP(r, idx, ci)) goto exception_trap;
        TARGET = r;
        continue;
      }
      CASE(OP_NEWTABLE): TARGET = SQTable::Create(_sharedstate, arg1); NEXT;
      CASE(OP_NEWARRAY): {
        SQArray* a = SQArray::Create(_sharedstate, 0);
        if (arg1 > 0 && arg1 < 65536) a->_values.reserve(static_cast<size_t>(arg1));
        TARGET = a;
        NEXT;
      }
      CASE(OP_APPENDARRAY):
        if (sqtype(STK(arg0)) != OT_ARRAY) {
          Raise_Error("appending to a %s", GetTypeName(STK(arg0)));
          goto exception_trap;
        }
        _array(STK(arg0))->_values.push_back(arg3 != 0 ? ci->_literals[arg1] : STK(arg1));
        NEXT;
      CASE(OP_GETPARENT): {
        const SQObjectPtr& o = STK(arg1);
        switch (sqtype(o)) {
          case OT_TABLE: {
            SQTable* d = _table(o)->_delegate;
            if (d) TARGET = d; else TARGET.Null();
            NEXT;
          }
          case OT_CLASS: {
            SQClass* b = _class(o)->_base;
            if (b) TARGET = b; else TARGET.Null();
            NEXT;
          }
          default:
            Raise_Error("the %s type doesn't have a parent slot", GetTypeName(o));
            goto exception_trap;
        }
      }
      CASE(OP_COMPARITH): {
        SQInteger selfidx = (static_cast<uint32_t>(arg1) & 0xFFFF0000u) >> 16;
        if (SQObjectPtr* slot = FindOwnSlot(STK(selfidx), STK(arg2));
            slot && sqtype(*slot) == OT_INTEGER && sqtype(STK(arg1 & 0x0000FFFF)) == OT_INTEGER &&
            (arg3 == '+' || arg3 == '-' || arg3 == '*')) {
          uint32_t x = static_cast<uint32_t>(_integer(*slot));
          uint32_t y = static_cast<uint32_t>(_integer(STK(arg1 & 0x0000FFFF)));
          SQInteger r = static_cast<SQInteger>(arg3 == '+' ? x + y : (arg3 == '-' ? x - y : x * y));
          *slot = r;
          TARGET = r;
          NEXT;
        }
        SQObjectPtr self = STK(selfidx), key = STK(arg2), val = STK(arg1 & 0x0000FFFF), tmp, r;
        if (!Get(self, key, tmp, false, true)) { Raise_IdxError(key); goto exception_trap; }
        if (!ArithOpFn(arg3, r, tmp, val)) goto exception_trap;
        Set(self, key, r, true);
        TARGET = r;
        continue;
      }
      CASE(OP_COMPARITHL): {
        if (ArithNumeric(arg3, STK(arg1), STK(arg1), STK(arg2))) {
          TARGET = STK(arg1);
          NEXT;
        }
        SQObjectPtr r, a = STK(arg1), b = STK(arg2);
        if (!ArithOpFn(arg3, r, a, b)) goto exception_trap;
        TARGET = r;
        STK(arg1) = r;
        continue;
      }
      CASE(OP_INC): CASE(OP_PINC): {
        if (SQObjectPtr* slot = FindOwnSlot(STK(arg1), STK(arg2)); slot && sqtype(*slot) == OT_INTEGER) {
          SQInteger old = _integer(*slot);
          SQInteger nv = static_cast<SQInteger>(static_cast<uint32_t>(old) +
                                                static_cast<uint32_t>(static_cast<int8_t>(arg3)));
          *slot = nv;
          TARGET = insn->op == OP_PINC ? old : nv;
          NEXT;
        }
        SQObjectPtr incr(static_cast<SQInteger>(static_cast<int8_t>(arg3))), r;
        SQObjectPtr self = STK(arg1), key = STK(arg2);
        if (!DerefInc('+', r, self, key, incr, insn->op == OP_PINC)) goto exception_trap;
        TARGET = r;
        continue;
      }
      CASE(OP_INCL): CASE(OP_PINCL): {
        SQInteger incr = static_cast<int8_t>(arg3);
        SQObjectPtr& a = STK(arg1);
        if (sqtype(a) == OT_INTEGER) {
          SQInteger old = _integer(a);
          SQInteger nv = static_cast<SQInteger>(static_cast<uint32_t>(old) + static_cast<uint32_t>(incr));
          a = nv;
          TARGET = insn->op == OP_PINCL ? old : nv;
          NEXT;
        }
        SQObjectPtr old = a, r;
        if (!ArithOpFn('+', r, old, SQObjectPtr(incr))) goto exception_trap;
        STK(arg1) = r;
        TARGET = insn->op == OP_PINCL ? old : r;
        continue;
      }
      CASE(OP_CMP): {
        const SQObjectPtr& a = STK(arg2);
        const SQObjectPtr& b = STK(arg1);
        SQInteger r;
        if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER) {
          r = static_cast<SQInteger>(static_cast<uint32_t>(_integer(a)) - static_cast<uint32_t>(_integer(b)));
        } else if ((sqtype(a) & SQOBJECT_NUMERIC) && (sqtype(b) & SQOBJECT_NUMERIC)) {
          // As ObjCmp: floats with the same bits are equal (NaN included), otherwise less or
          // greater; an integer against a float compares as floats.
          if (sqtype(a) == sqtype(b)) {
            r = _rawval(a) == _rawval(b) ? 0 : (_float(a) < _float(b) ? -1 : 1);
          } else {
            SQFloat fa = tofloat(a), fb = tofloat(b);
            r = fa == fb ? 0 : (fa < fb ? -1 : 1);
          }
        } else {
          SQObjectPtr x = a, y = b, res;
          if (!CMP_OP(static_cast<uint8_t>(arg3), x, y, res)) goto exception_trap;
          TARGET = res;
          continue;
        }
        bool res;
        switch (arg3) {
          case CMP_G: res = r > 0; break;
          case CMP_GE: res = r >= 0; break;
          case CMP_L: res = r < 0; break;
          case CMP_LE: res = r <= 0; break;
          default: Raise_Error("invalid compare op"); goto exception_trap;
        }
        TARGET = res;
        // A loop's condition: the jump on the result that follows is taken here, without its own
        // dispatch (the code always ends with a return, so there is a next instruction).
        if (ip->op == OP_JZ && ip->_arg0 == insn->_arg0) {
          const SQInteger offset = res ? 0 : static_cast<SQInteger>(ip->_arg1);
          JUMP(1 + offset);
          if (offset < 0 && Interrupted()) goto interrupted;
        }
        NEXT;
      }
      CASE(OP_EXISTS): {
        if (sqtype(STK(arg1)) == OT_TABLE && sqtype(STK(arg2)) != OT_NULL) {
          SQTable* t = _table(STK(arg1));
          if (t->_Get(STK(arg2), HashObj(STK(arg2)))) {
            TARGET = true;
            NEXT;
          }
          if (!t->_delegate) {
            TARGET = false;
            NEXT;
          }
        }
        SQObjectPtr o = STK(arg1), k = STK(arg2), tmp;
        TARGET = Get(o, k, tmp, true, false);
        continue;
      }
      CASE(OP_INSTANCEOF): {
        if (sqtype(STK(arg1)) != OT_CLASS || sqtype(STK(arg2)) != OT_INSTANCE) {
          Raise_Error("cannot apply instanceof between a %s and a %s", GetTypeName(STK(arg1)), GetTypeName(STK(arg2)));
          goto exception_trap;
        }
        TARGET = _instance(STK(arg2))->InstanceOf(_class(STK(arg1)));
        NEXT;
      }
      CASE(OP_AND):
        if (IsFalse(STK(arg2))) { TARGET = STK(arg2); JUMP(arg1); }
        NEXT;
      CASE(OP_OR):
        if (!IsFalse(STK(arg2))) { TARGET = STK(arg2); JUMP(arg1); }
        NEXT;
      CASE(OP_NEG): {
        SQObjectPtr o = STK(arg1), r;
        if (!NEG_OP(r, o)) goto exception_trap;
        TARGET = r;
        continue;
      }
      CASE(OP_NOT): TARGET = IsFalse(STK(arg1)); NEXT;
      CASE(OP_BWNOT):
        if (sqtype(STK(arg1)) == OT_INTEGER) { TARGET = ~_integer(STK(arg1)); NEXT; }
        Raise_Error("attempt to perform a bitwise op on a %s", GetTypeName(STK(arg1)));
        goto exception_trap;
      CASE(OP_CLOSURE): {
        SQFunctionProto* fp = _closure(ci->_closure)->Proto();
        SQObjectPtr r;
        if (!CLOSURE_OP(r, _funcproto(fp->_functions[arg1]))) goto exception_trap;
        TARGET = r;
        continue;
      }
      CASE(OP_YIELD): {
        if (!ci->_generator) {
          Raise_Error("trying to yield a '%s',only genenerator can be yielded", GetTypeName(ci->_closure));
          goto exception_trap;
        }
        SQObjectPtr ret;
        if (arg0 != 0xFF) ret = STK(arg1);
        SQGenerator* gen = ci->_generator;
        SQObjectPtr hold(gen);
        if (!gen->Yield(this)) goto exception_trap;
        bool root = ci->_root;
        SQInteger tgt = ci->_target;
        LeaveFrame();
        if (root) {
          outres = ret;
          return true;
        }
        if (tgt != -1) _stack[_stackbase + tgt] = ret;
        continue;
      }
      CASE(OP_RESUME): {
        if (sqtype(STK(arg1)) != OT_GENERATOR) {
          Raise_Error("trying to resume a '%s',only genenerator can be resumed", GetTypeName(STK(arg1)));
          goto exception_trap;
        }
        SQObjectPtr gen = STK(arg1);
        if (!_generator(gen)->Resume(this, arg0)) goto exception_trap;
        continue;
      }
      CASE(OP_FOREACH): {
        // Arrays and tables step here; the other containers go through FOREACH_OP.
        const SQObjectPtr& c = STK(arg0);
        SQObjectPtr& itr = STK(arg2 + 2);
        if (sqtype(itr) == OT_NULL || sqtype(itr) == OT_INTEGER) {
          SQInteger idx = sqtype(itr) == OT_NULL ? 0 : _integer(itr);
          if (sqtype(c) == OT_ARRAY) {
            SQArray* a = _array(c);
            if (idx >= 0 && idx < a->Size()) {
              STK(arg2) = idx;
              const SQObjectPtr& o = a->_values[idx];
              if (sqtype(o) == OT_WEAKREF) STK(arg2 + 1) = _weakref(o)->_obj;
              else STK(arg2 + 1) = o;
              STK(arg2 + 2) = idx + 1;
              JUMP(1);
            } else {
              JUMP(arg1);
            }
            NEXT;
          }
          if (sqtype(c) == OT_TABLE) {
            SQInteger next = _table(c)->Next(idx, STK(arg2), STK(arg2 + 1));
            if (next == -1) {
              JUMP(arg1);
            } else {
              STK(arg2 + 2) = next;
              JUMP(1);
            }
            NEXT;
          }
          if (sqtype(c) == OT_GENERATOR && _generator(c)->_state != SQGenerator::eRunning) {
            // A generator: the loop body runs once it yields (POSTFOREACH sees whether it died).
            if (_generator(c)->_state == SQGenerator::eDead) {
              JUMP(arg1);
              NEXT;
            }
            SQInteger n = sqtype(itr) == OT_INTEGER ? _integer(itr) + 1 : 0;
            STK(arg2) = n;
            STK(arg2 + 2) = n;
            if (!_generator(STK(arg0))->Resume(this, arg2 + 1)) goto exception_trap;
            NEXT_IN_FRAME;
          }
        }
        int jump;
        SQObjectPtr cont = STK(arg0);
        if (!FOREACH_OP(cont, arg2, STK(arg2 + 1), STK(arg2 + 2), arg2, static_cast<int>(arg1), jump))
          goto exception_trap;
        if (jump) {
          // The generator case has switched frames; others continue here.
          ci->_ip += jump;  // the loop's head reads it again
        }
        continue;
      }
      CASE(OP_POSTFOREACH):
        if (sqtype(STK(arg0)) == OT_GENERATOR && _generator(STK(arg0))->_state == SQGenerator::eDead)
          JUMP(arg1 - 1);
        NEXT;
      CASE(OP_DELEGATE): {
        if (sqtype(STK(arg1)) != OT_TABLE) {
          Raise_Error("delegating a '%s'", GetTypeName(STK(arg1)));
          goto exception_trap;
        }
        switch (sqtype(STK(arg2))) {
          case OT_TABLE:
            if (!_table(STK(arg1))->SetDelegate(_table(STK(arg2)))) {
              Raise_Error("delegate cycle detected");
              goto exception_trap;
            }
            break;
          case OT_NULL: _table(STK(arg1))->SetDelegate(nullptr); break;
          default:
            Raise_Error("using '%s' as delegate", GetTypeName(STK(arg2)));
            goto exception_trap;
        }
        TARGET = STK(arg1);
        NEXT;
      }
      CASE(OP_CLONE): {
        SQObjectPtr o = STK(arg1), r;
        if (!Clone(o, r)) goto exception_trap;
        TARGET = r;
        continue;
      }
      CASE(OP_TYPEOF): {
        SQObjectPtr o = STK(arg1), r;
        if (!Typeof(o, r)) goto exception_trap;
        TARGET = r;
        continue;
      }
      CASE(OP_PUSHTRAP):
        _etraps.push_back({_stackbase, _top, ci->_ip + arg1, arg0});
        ci->_etraps++;
        NEXT;
      CASE(OP_POPTRAP):
        for (SQInteger i = 0; i < arg0 && ci->_etraps > 0; i++) {
          _etraps.pop_back();
          ci->_etraps--;
        }
        NEXT;
      CASE(OP_THROW):
        Raise_Error(SQObjectPtr(STK(arg0)));
        goto exception_trap;
      CASE(OP_CLASS): {
        SQObjectPtr r;
        if (!CLASS_OP(r, arg1, arg2)) goto exception_trap;
        TARGET = r;
        continue;
      }
      CASE(OP_NEWSLOTA): {
        SQObjectPtr self = STK(arg1), key = STK(arg2), val = STK(arg3), attrs;
        if (arg0 & NEWSLOTA_ATTRIBUTES) attrs = STK(arg2 - 1);
        if (sqtype(self) == OT_CLASS && sqtype(_class(self)->_metamethods[MT_NEWMEMBER]) != OT_NULL) {
          SQObjectPtr mm = _class(self)->_metamethods[MT_NEWMEMBER], r;
          Push(self); Push(key); Push(val); Push(attrs);
          if (CallMetaMethod(mm, 4, r)) continue;
        }
        if (!NewSlot(self, key, val, (arg0 & NEWSLOTA_STATIC) != 0)) goto exception_trap;
        if ((arg0 & NEWSLOTA_ATTRIBUTES) && sqtype(self) == OT_CLASS) _class(self)->SetAttributes(key, attrs);
        continue;
      }
      default:
#if defined(__GNUC__) && !defined(SQ_NO_THREADED)
      L_invalid:
#endif
        Raise_Error("internal vm error: invalid opcode");
        goto exception_trap;
    }
    interrupted:
      // A backward jump when the program is ending: the error is raised at the jump's target.
      ci->_ip = ip;
      Raise_Error("%s", kInterruptedMessage);
      goto exception_trap;
    } catch (const std::bad_alloc&) {
      Raise_OutOfMemory();
    }

  exception_trap : {
    SQObjectPtr currerror = _lasterror;
    if (_sharedstate->_notifyallexceptions && !_notifiedErrors) {
      _notifiedErrors = 1;
      CallErrorHandler(currerror);
    }
    bool hastrap = false;
    for (SQInteger i = static_cast<SQInteger>(_callsstack.size()) - 1; i >= 0; i--) {
      const SQCallInfo& c = _callsstack[i];
      if (c._etraps > 0) { hastrap = true; break; }
      if (c._root) break;
    }
    if (hastrap) {
      for (;;) {
        if (ci->_etraps > 0) {
          SQExceptionTrap et2 = _etraps.back();
          _etraps.pop_back();
          ci->_etraps--;
          SQInteger last_top = _top;
          ci->_ip = et2._ip;
          _top = et2._stacksize;
          _stackbase = et2._stackbase;
          _stack[_stackbase + et2._extarget] = currerror;
          while (last_top > _top) _stack[--last_top].Null();
          break;
        }
        if (ci->_generator) ci->_generator->Kill();
        LeaveFrame();
      }
      continue;
    }
    if (raiseerror && !_sharedstate->_notifyallexceptions) CallErrorHandler(currerror);
    if (!_errorposnoted) {
      _errorposnoted = true;
      _lasterrorsource.Null();
      _lasterrorline = -1;
      if (ci && sqtype(ci->_closure) == OT_CLOSURE) {
        SQFunctionProto* func = _closure(ci->_closure)->Proto();
        _lasterrorsource = func->_sourcename;
        _lasterrorline = func->GetLine(ci->_ip);
      }
    }
    while (ci) {
      bool root = ci->_root;
      if (ci->_generator) ci->_generator->Kill();
      for (SQInteger k = 0; k < ci->_etraps; k++) _etraps.pop_back();
      ci->_etraps = 0;
      LeaveFrame(root);
      if (root) break;
    }
    _lasterror = currerror;
    return false;
  }
  }
}

#undef STK
#undef CASE
#undef NEXT
#undef NEXT_IN_FRAME
#undef JUMP
#undef arg0
#undef arg1
#undef arg2
#undef arg3
