#pragma once
// A VM (and thread): its value stack, call frames and the interpreter.
#include <algorithm>
#include <vector>

#include "squirrel/sqobject.h"

constexpr SQInteger MIN_STACK_OVERHEAD = 10;
constexpr SQInteger MAX_NATIVE_CALLS = 100;
// C stack kept free below the deepest call into the VM (sanitizer builds have larger frames).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kCStackReserve = 1024 * 1024;
#else
constexpr size_t kCStackReserve = 256 * 1024;
#endif
// Deep script recursion stops with an error long before memory runs out.
constexpr SQInteger MAX_STACK_SLOTS = 1 << 21;
constexpr SQInteger MAX_CALL_FRAMES = 1 << 18;
// Room the error handler has beyond those limits, to report the overflow that called it.
constexpr SQInteger ERROR_HANDLER_FRAMES = 64;
constexpr SQInteger ERROR_HANDLER_SLOTS = 768;
// Lookups follow delegate chains recursively; longer chains than this read as missing keys.
constexpr SQInteger MAX_DELEGATE_DEPTH = 1024;

struct SQVM : SQCollectable {
  enum ExecutionType { ET_CALL, ET_RESUME_GENERATOR, ET_RESUME_VM };
  enum ArithOp : uint8_t { OP_ADD = '+', OP_SUB = '-', OP_MUL = '*', OP_DIV = '/', OP_MOD = '%' };

  explicit SQVM(SQSharedState* ss);
  ~SQVM() override;
  bool Init(SQVM* friendvm, SQInteger stacksize);
  void Release() override;
  void Mark(std::vector<SQCollectable*>& stack) override;
  void Finalize() override;
  SQObjectType GetType() const override { return OT_THREAD; }

  // Calls `closure` with `nparams` arguments at `stackbase`; the result goes to `outres`.
  bool Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
            bool raiseerror);
  bool Execute(const SQObjectPtr& func, SQInteger target, SQInteger nargs, SQInteger stackbase,
               SQObjectPtr& outres, bool raiseerror, ExecutionType et = ET_CALL);
  // Calls a native with `nargs` arguments at `stackbase`; its result (or the value it suspends
  // the VM with) goes to `target` once its frame is left.
  bool CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& target,
                  bool& suspend);
  enum NativeCallEnd { kNativeFailed, kNativeReturned, kNativeSuspended };
  template <bool kFromLoop>
  NativeCallEnd CallNativeIn(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& target,
                             SQObjectPtr& suspended);
  bool CheckNativeParamTypes(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase);
  bool StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall);
  bool CallMetaMethod(SQDelegable* del, SQMetaMethod mm, SQInteger nparams, SQObjectPtr& outres);
  bool CallMetaMethod(const SQObjectPtr& closure, SQInteger nparams, SQObjectPtr& outres);
  void CallErrorHandler(const SQObjectPtr& error);
  void CallDebugHook(SQInteger type, SQInteger forcedline = 0);
  bool CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor);

  // Generic operations.
  bool Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool fetchroot);
  bool FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw);
  const SQObjectPtr* FindFallback(const SQObjectPtr& o, const SQObjectPtr& key, const SQObjectPtr& self);
  bool Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool fetchroot);
  bool NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
  bool DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res);
  bool Clone(const SQObjectPtr& self, SQObjectPtr& target);
  bool ObjCmp(const SQObjectPtr& o1, const SQObjectPtr& o2, SQInteger& res);
  bool CMP_OP(uint8_t op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res);
  bool IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2) const;
  bool ToString(const SQObjectPtr& o, SQObjectPtr& res);
  // The text `+` concatenates for a value: integers are formatted in place, without making a
  // string object for them.
  struct ConcatText {
    const SQChar* s = nullptr;
    SQInteger len = 0;
    SQObjectPtr hold;
    SQChar buf[12];
  };
  bool GetConcatText(const SQObjectPtr& o, ConcatText& t);
  SQString* PrintObjVal(const SQObject& o);
  bool ArithOpFn(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
  bool BW_OP(SQUnsignedInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
  bool NEG_OP(SQObjectPtr& trg, const SQObjectPtr& o1);
  bool Typeof(const SQObjectPtr& obj1, SQObjectPtr& dest);
  bool FOREACH_OP(SQObjectPtr& o1, SQInteger o2idx, SQObjectPtr& o3, SQObjectPtr& o4, SQInteger arg_2,
                  int exitpos, int& jump);
  bool DerefInc(SQInteger op, SQObjectPtr& target, const SQObjectPtr& self, const SQObjectPtr& key,
                const SQObjectPtr& incr, bool postfix);
  bool CLOSURE_OP(SQObjectPtr& target, SQFunctionProto* func);
  bool CLASS_OP(SQObjectPtr& target, SQInteger base, SQInteger attrs);
  bool GETVARGV_OP(SQObjectPtr& target, const SQObjectPtr& idx, const SQCallInfo* ci);
  bool EnterFrame(SQInteger newbase, SQInteger newtop, bool tailcall, bool slotsReady = false);
  void LeaveFrame(bool keepCallerSlots = false);
  bool Suspend();
  bool CheckNativeNesting();
  // Counts one execution loop or native call, in this VM and in its shared state.
  struct NativeNesting {
    SQVM* v;
    explicit NativeNesting(SQVM* vm) : v(vm) { v->_nnativecalls++; v->_sharedstate->_nativenesting++; }
    ~NativeNesting() { v->_nnativecalls--; v->_sharedstate->_nativenesting--; }
    NativeNesting(const NativeNesting&) = delete;
    NativeNesting& operator=(const NativeNesting&) = delete;
  };

  // Errors: each sets the last error and returns false.
  bool Raise_Error(const SQChar* fmt, ...);
  bool Raise_Error(const SQObjectPtr& desc);
  // The error of an allocation that failed; raising it takes no memory.
  bool Raise_OutOfMemory() { return Raise_Error(_sharedstate->_outofmemory); }
  bool Raise_IdxError(const SQObject& o);
  bool Raise_MissingOuter(SQInteger idx);
  bool Raise_CompareError(const SQObject& o1, const SQObject& o2);
  bool Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);

  // Stack.
  // The check is inline, the growing (rare) out of line, so that pushes stay small.
  void GrowStack(SQInteger needed) {
    if (needed > static_cast<SQInteger>(_stack.size())) ResizeStack(needed);
  }
  [[gnu::noinline]] void ResizeStack(SQInteger needed) {
    SQInteger n = static_cast<SQInteger>(_stack.size());
    while (n < needed) n = n ? n * 2 : 16;
    // Doubling from a size that is no power of two would pass the reservation and move the
    // stack, which the interpreter keeps pointers into.
    if (n > MAX_STACK_SLOTS) n = std::max(needed, MAX_STACK_SLOTS);
    _stack.resize(n);
  }
  void Push(const SQObjectPtr& o) { GrowStack(_top + 1 + MIN_STACK_OVERHEAD); _stack[_top++] = o; }
  // A raw value pushed with the one reference the slot takes (no temporary handle).
  void PushObject(const SQObject& o) { GrowStack(_top + 1 + MIN_STACK_OVERHEAD); _stack[_top++] = o; }
  void Pop() { _stack[--_top].Null(); }
  // Each slot leaves the stack before its value is released (a release hook sees the stack
  // without it).
  void Pop(SQInteger n) {
    SQObjectPtr* const slots = _stack.data();
    for (SQInteger t = _top; n > 0; n--) {
      _top = --t;
      slots[t].Null();
    }
  }
  void Remove(SQInteger n);
  SQObjectPtr& Top() { return _stack[_top - 1]; }
  SQObjectPtr& PopGet() { return _stack[--_top]; }
  SQObjectPtr& GetUp(SQInteger n) { return _stack[_top + n]; }
  SQObjectPtr& GetAt(SQInteger n) { return _stack[n]; }

  std::vector<SQObjectPtr> _stack;
  std::vector<SQObjectPtr> _vargsstack;
  SQInteger _top = 0;
  SQInteger _stackbase = 0;
  std::vector<SQCallInfo> _callsstack;
  SQCallInfo* ci = nullptr;
  std::vector<SQExceptionTrap> _etraps;
  SQObjectPtr _roottable;
  SQObjectPtr _lasterror;
  SQObjectPtr _errorhandler;
  SQObjectPtr _debughook;
  bool _debughookactive = false;
  SQObjectPtr temp_reg;
  SQInteger _nnativecalls = 0;  // this VM's nesting: suspend() needs to be called from the base loop
  bool _suspended = false;
  bool _suspended_root = false;
  SQInteger _suspended_target = -1;
  SQInteger _suspended_traps = 0;
  SQUserPointer _foreignptr = nullptr;
  bool _errorHandlerActive = false;
  SQInteger FrameLimit() const { return MAX_CALL_FRAMES + (_errorHandlerActive ? ERROR_HANDLER_FRAMES : 0); }
  SQInteger SlotLimit() const { return MAX_STACK_SLOTS - 1024 + (_errorHandlerActive ? ERROR_HANDLER_SLOTS : 0); }
  SQInteger _delegatedepth = 0;  // nesting of lookups through delegate chains
  SQInteger _notifiedErrors = 0;
  // Where the last error that left a call from the host was raised: the innermost script
  // frame of that call (sq_getlasterrorpos).
  SQObjectPtr _lasterrorsource;
  SQInteger _lasterrorline = -1;
  bool _errorposnoted = false;
};

inline SQSharedState* _ss(HSQUIRRELVM v) { return v->_sharedstate; }

// The value at an API stack index: > 0 from the frame base (1 = this), < 0 from the top.
inline SQObjectPtr& StackGet(HSQUIRRELVM v, SQInteger idx) {
  return idx >= 0 ? v->GetAt(idx + v->_stackbase - 1) : v->GetUp(idx);
}

// The metamethod of a table, userdata or instance, when it has one.
inline bool GetMM(SQVM* v, const SQObject& o, SQMetaMethod mm, SQObjectPtr& res) {
  switch (o._type) {
    case OT_TABLE: case OT_USERDATA: return _delegable(o)->GetMetaMethod(v, mm, res);
    case OT_INSTANCE: return _instance(o)->GetMetaMethod(mm, res);
    default: return false;
  }
}

SQString* SQStr(HSQUIRRELVM v, const SQChar* s, SQInteger len = -1);
// Float formatting of tostring (%g, with the exponent style of the original's runtime).
void FormatFloatG(SQChar* buf, size_t size, SQFloat f);
// Error-message form of a float (%.14g).
void FormatFloatErr(SQChar* buf, size_t size, SQFloat f);
// Registers the base library into the root table and builds the default delegates.
void sq_base_register(HSQUIRRELVM v);
void sq_init_default_delegates(SQSharedState* ss, HSQUIRRELVM v);
