// The host C API over the VM.
#include <algorithm>
#include <cstdio>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/proto/sqbytecode.h"
#include "squirrel/proto/sqopcodes.h"
#include "squirrel/sqfuncproto.h"
#include "squirrel/sqvm.h"


// Returns SQ_ERROR after raising, so that a caller can report the failure and leave in one return
// statement.
static SQRESULT sq_aux_invalidtype(HSQUIRRELVM v, SQObjectType type) {
  v->Raise_Error("unexpected type %s", IdType2Name(type));
  return SQ_ERROR;
}

// Gives the caller a pointer to the stack slot itself, not a copy, so later writes to that slot
// show through it. The pointer is set even when the type check fails.
static SQRESULT sq_aux_gettypedarg(HSQUIRRELVM v, SQInteger idx, SQObjectType type, SQObjectPtr** o) {
  *o = &StackGet(v, idx);
  if (sqtype(**o) != type) {
    // The printable form is held in a local so that its characters stay alive while the message is
    // built; the message shows at most 50 of them.
    SQObjectPtr oval = v->PrintObjVal(**o);
    v->Raise_Error("wrong argument type, expected '%s' got '%.50s'", IdType2Name(type), _stringval(oval));
    return SQ_ERROR;
  }
  return SQ_OK;
}

// Leaves the enclosing function with SQ_ERROR on a type mismatch, so it fits only in functions
// returning SQRESULT, and ahead of any change that would have to be undone. After it, o points to
// a slot of the wanted type.
#define _GETSAFE_OBJ(v, idx, type, o) \
  { if (SQ_FAILED(sq_aux_gettypedarg(v, idx, type, &o))) return SQ_ERROR; }

// ---------------------------------------------------------------------------------------------
// VM

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
  // The order matters. The VM needs the state to be constructed, the state is then initialised
  // with that VM as its root, and the default delegates are built before the VM itself is
  // initialised. The count is raised before all of these, so a temporary reference dropped on the
  // way cannot free the VM. sq_close gives that count back.
  SQSharedState* ss = new SQSharedState();
  SQVM* v = new SQVM(ss);
  v->_uiRef++;  // held by the state
  ss->Init(v);
  sq_init_default_delegates(ss, v);
  v->Init(nullptr, initialstacksize);
  return v;
}

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
  SQVM* v = new SQVM(friendvm->_sharedstate);
  // Keeps the new thread alive through Init. Afterwards the friend VM's stack holds the reference,
  // so the returned pointer stays valid only while that slot or another reference exists.
  SQObjectPtr hold(v);
  v->Init(friendvm, initialstacksize);
  friendvm->Push(hold);
  return v;
}

SQInteger sq_getvmstate(HSQUIRRELVM v) {
  // Suspension is tested first, so a suspended VM reports it whatever its call stack holds.
  if (v->_suspended) return SQ_VMSTATE_SUSPENDED;
  return v->_callsstack.empty() ? SQ_VMSTATE_IDLE : SQ_VMSTATE_RUNNING;
}

// Takes the handler from the top of the stack and pops it. Null is accepted and leaves no handler.
// A value of another type is ignored: nothing is popped and the old handler stays.
void sq_seterrorhandler(HSQUIRRELVM v) {
  SQObjectPtr& o = StackGet(v, -1);
  if (sqtype(o) == OT_CLOSURE || sqtype(o) == OT_NATIVECLOSURE || sqtype(o) == OT_NULL) {
    v->_errorhandler = o;
    v->Pop();
  }
}

void sq_setdebughook(HSQUIRRELVM v) {
  SQObjectPtr& o = StackGet(v, -1);
  if (sqtype(o) == OT_CLOSURE || sqtype(o) == OT_NATIVECLOSURE || sqtype(o) == OT_NULL) {
    v->_debughook = o;
    v->Pop();
  }
}

// Tears down in stages: mark the state as closing, pin every collectable object, finalize them
// all, clear the state's own references, then unpin. The closing flag comes first because
// sq_addref, sq_release and sq_newinstanceobject test it and leave the counts alone from then on.
void sq_close(HSQUIRRELVM v) {
  SQSharedState* ss = v->_sharedstate;
  SQVM* root = ss->_rootvm;
  ss->_closing = true;
  // Break every cycle, then let reference counting free what is left.
  std::vector<SQCollectable*> all;
  // The chain is copied to a vector because finalizing and releasing objects can unlink them,
  // which would break a walk along _gcnext.
  for (SQCollectable* c = ss->_gcchain; c; c = c->_gcnext) all.push_back(c);
  for (SQCollectable* c : all) {
    // The extra count keeps each object in the vector valid while others are finalized and drop
    // their references to it.
    c->_uiRef++;
    // The host's references go with the state (the count raised above keeps the object to the end).
    if (c->_hostrefs) {
      c->_hostrefs = 0;
      // However many references the host took, they add just one to _uiRef (see sq_addref), so one
      // is taken off.
      c->_uiRef--;
    }
  }
  for (SQCollectable* c : all) c->Finalize();
  ss->_registry.Null();
  ss->_consts.Null();
  ss->_refstable.Null();
  for (auto& m : ss->_metamethodnames) m.Null();
  ss->_constructoridx.Null();
  for (SQObjectPtr* d : {&ss->_table_default_delegate, &ss->_array_default_delegate, &ss->_string_default_delegate,
                         &ss->_number_default_delegate, &ss->_generator_default_delegate,
                         &ss->_closure_default_delegate, &ss->_thread_default_delegate,
                         &ss->_class_default_delegate, &ss->_instance_default_delegate,
                         &ss->_weakref_default_delegate})
    d->Null();
  // Gives back the count raised for pinning; objects with no other owner are freed here.
  for (SQCollectable* c : all) {
    SQObjectValue val; val.pRefCounted = c;
    ReleaseObj(c->GetType(), val);
  }
  // Gives back the count that sq_open took for the root VM. The pointer was saved at the top of
  // the function.
  if (root) {
    SQObjectValue val; val.pRefCounted = root;
    ReleaseObj(OT_THREAD, val);
  }
  // Whatever is still referenced from outside is detached from the state.
  for (SQCollectable* c = ss->_gcchain; c;) {
    // The next link is read before the links are cleared. Survivors lose their pointer to the
    // state because the state is deleted below and they may be released later.
    SQCollectable* n = c->_gcnext;
    c->_gcnext = c->_gcprev = nullptr;
    c->_sharedstate = nullptr;
    c = n;
  }
  ss->_gcchain = nullptr;
  ss->_threads.clear();
  delete ss;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->_foreignptr; }
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc) { v->_sharedstate->_printfunc = printfunc; }
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->_sharedstate->_printfunc; }

SQRESULT sq_suspendvm(HSQUIRRELVM v) {
  // Nothing is returned but an error if the VM refuses to suspend; otherwise the flag value is
  // meant to be returned by the native function to the interpreter.
  if (!v->Suspend()) return SQ_ERROR;
  return SQ_SUSPEND_FLAG;
}

// Continues a suspended VM. With wakeupret the value on top of the stack becomes the result of the
// call that suspended; without it that result is null. With retval, what the resumed code returns
// is pushed.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror) {
  SQObjectPtr ret;
  if (!v->_suspended) return v->Raise_Error("cannot resume a vm that is not running any code"), SQ_ERROR;
  if (wakeupret) {
    // Copied before the pop, since popping gives up the slot. The value is popped even when the
    // suspended call has no target for it.
    SQObjectPtr val = v->Top();
    v->Pop();
    // The target is a slot relative to the frame's base; -1 means that the call's result is not
    // wanted.
    if (v->_suspended_target != -1) v->GetAt(v->_stackbase + v->_suspended_target) = val;
  } else if (v->_suspended_target != -1) {
    v->GetAt(v->_stackbase + v->_suspended_target).Null();
  }
  SQObjectPtr dummy;
  if (!v->Execute(dummy, -1, -1, -1, ret, raiseerror != 0, SQVM::ET_RESUME_VM)) return SQ_ERROR;
  // A thread that finished keeps what its host pushed for the call it was suspended in (the
  // function, `this` and the arguments), under the result.
  if (retval) v->Push(ret);
  return SQ_OK;
}

// ---------------------------------------------------------------------------------------------
// Compiler

namespace {
// The VM's constant table seen by the compiler.
class CConstTableView : public sqproto::IConstTable {
 public:
  explicit CConstTableView(HSQUIRRELVM v) : vm(v) {}
  // The lookup shared by the three readers below. False means that there is no constant table or
  // no such name. The key is built with its explicit length, so a name is not cut at a NUL byte.
  bool Find(const std::string& name, SQObjectPtr& val) {
    if (sqtype(vm->_sharedstate->_consts) != OT_TABLE) return false;
    return _table(vm->_sharedstate->_consts)->Get(SQObjectPtr(SQStr(vm, name.data(), static_cast<SQInteger>(name.size()))), val);
  }
  bool Lookup(const std::string& name, sqproto::ConstValue& out) override {
    SQObjectPtr val;
    if (!Find(name, val)) return false;
    out = sqproto::ConstValue();
    // An enum is stored as a table inside the constant table, and that is how it is told from a
    // plain constant.
    if (sqtype(val) == OT_TABLE) {
      out.isEnum = true;
      SQObjectPtr k, e;
      SQInteger idx = 0;
      // Next takes the previous position and returns the following one, with -1 at the end, so idx
      // must be fed back unchanged.
      while ((idx = _table(val)->Next(idx, k, e)) != -1) {
        // Members are named by strings; entries with other keys are left out of the list.
        if (sqtype(k) != OT_STRING) continue;
        out.members.emplace_back(std::string(_stringval(k), static_cast<size_t>(_string(k)->_len)), ToValue(e));
      }
      return true;
    }
    out.scalar = ToValue(val);
    return true;
  }
  // Overrides the default, which would copy all members of an enum just to learn that it is one.
  bool LookupHead(const std::string& name, sqproto::ConstValue& out) override {
    SQObjectPtr val;
    if (!Find(name, val)) return false;
    out = sqproto::ConstValue();
    if (sqtype(val) == OT_TABLE) out.isEnum = true;
    else out.scalar = ToValue(val);
    return true;
  }
  // Finds the member by key in the enum's table instead of copying and scanning a list. A plain
  // constant of that name gives false, as does a missing member.
  bool LookupMember(const std::string& name, const std::string& member, sqproto::Value& out) override {
    SQObjectPtr e, val;
    if (!Find(name, e) || sqtype(e) != OT_TABLE) return false;
    if (!_table(e)->Get(SQObjectPtr(SQStr(vm, member.data(), static_cast<SQInteger>(member.size()))), val)) return false;
    out = ToValue(val);
    return true;
  }
  // Without a constant table the definition is dropped silently. An enum is built as a complete
  // table first and only then stored under its name.
  void Define(const std::string& name, const sqproto::ConstValue& value) override {
    if (sqtype(vm->_sharedstate->_consts) != OT_TABLE) return;
    SQObjectPtr key(SQStr(vm, name.data(), static_cast<SQInteger>(name.size())));
    if (value.isEnum) {
      SQObjectPtr t(SQTable::Create(vm->_sharedstate, 0));
      for (auto& m : value.members)
        _table(t)->NewSlot(SQObjectPtr(SQStr(vm, m.first.data(), static_cast<SQInteger>(m.first.size()))),
                           FromProtoValue(vm, m.second));
      _table(vm->_sharedstate->_consts)->NewSlot(key, t);
    } else {
      _table(vm->_sharedstate->_consts)->NewSlot(key, FromProtoValue(vm, value.scalar));
    }
  }

 private:
  // Value has no boolean kind, so true and false reach the compiler as integers taken from the
  // stored value. Tables, closures and other types become null.
  static sqproto::Value ToValue(const SQObjectPtr& o) {
    switch (sqtype(o)) {
      case OT_INTEGER: return sqproto::Value::Int(_integer(o));
      case OT_FLOAT: return sqproto::Value::Float(_float(o));
      case OT_STRING: return sqproto::Value::Str(std::string(_stringval(o), static_cast<size_t>(_string(o)->_len)));
      case OT_BOOL: return sqproto::Value::Int(_integer(o));
      default: return sqproto::Value::Null();
    }
  }
  HSQUIRRELVM vm;
};
}  // namespace

// Common end of both compile entry points: source to plain prototype, prototype to closure,
// closure to stack. The stack grows by one on success and by nothing on failure.
static SQRESULT CompileText(HSQUIRRELVM v, const char* text, size_t size, const SQChar* sourcename, SQBool raiseerror) {
  sqproto::FunctionProto proto;
  sqcompiler::CompileError err;
  CConstTableView consts(v);
  std::string src = sourcename ? sourcename : "";
  if (!sqcompiler::Compile(text, size, src, v->_sharedstate->_debuginfo, &consts, proto, err)) {
    // raiseerror governs only the host's compiler callback. The VM's last error is set below in
    // either case.
    if (raiseerror && v->_sharedstate->_compilererrorhandler)
      v->_sharedstate->_compilererrorhandler(v, err.message.c_str(), err.source.c_str(), err.line, err.column);
    // Raised as a string object, not as a format, so percent signs taken from the source text are
    // not interpreted.
    v->Raise_Error(SQObjectPtr(SQStr(v, err.message.data(), static_cast<SQInteger>(err.message.size()))));
    return SQ_ERROR;
  }
  SQObjectPtr closure;
  std::string verr;
  if (!MakeMainClosure(v, proto, closure, verr)) {
    // The message goes through "%s" for the same reason: it must not act as a format itself.
    v->Raise_Error("%s", verr.c_str());
    return SQ_ERROR;
  }
  v->Push(closure);
  return SQ_OK;
}

// Pulls characters from the callback until it returns 0, so the whole source is in memory before
// compiling begins.
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename, SQBool raiseerror) {
  std::string text;
  for (;;) {
    SQInteger c = read(p);
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return CompileText(v, text.data(), text.size(), sourcename, raiseerror);
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename, SQBool raiseerror) {
  // A negative size counts as empty; it would turn into a huge unsigned limit in the scan below.
  if (size < 0) size = 0;
  // A NUL byte ends the source.
  size_t n = 0;
  while (n < static_cast<size_t>(size) && s[n]) n++;
  return CompileText(v, s, n, sourcename, raiseerror);
}

// The setting belongs to the shared state, so it covers all threads of this VM. CompileText reads
// it on each call, so closures that already exist are not affected.
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { v->_sharedstate->_debuginfo = enable != 0; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) { v->_sharedstate->_notifyallexceptions = enable != 0; }
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->_sharedstate->_compilererrorhandler = f; }

// ---------------------------------------------------------------------------------------------
// Stack

void sq_push(HSQUIRRELVM v, SQInteger idx) {
  v->GrowStack(v->_top + 1 + MIN_STACK_OVERHEAD);  // first, so that the slot read stays where it is
  v->PushObject(StackGet(v, idx));
}
void sq_pop(HSQUIRRELVM v, SQInteger n) { v->Pop(n); }
void sq_poptop(HSQUIRRELVM v) { v->Pop(); }
void sq_remove(HSQUIRRELVM v, SQInteger idx) { v->Remove(idx); }
// Counted from the current frame's base, so a native function sees its own values and not those of
// its caller.
SQInteger sq_gettop(HSQUIRRELVM v) { return v->_top - v->_stackbase; }

// Shrinks with one pop or grows by pushing nulls. From 2 to 4 the loop pushes twice and stops once
// top reaches 4.
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  SQInteger top = sq_gettop(v);
  if (top > newtop) v->Pop(top - newtop);
  else
    while (top++ < newtop) sq_pushnull(v);
}

// Grows the capacity without moving the top. The headroom used for pushes is added, and a request
// above the maximum is cut to it without an error.
void sq_reservestack(HSQUIRRELVM v, SQInteger nsize) {
  if (nsize < 0) return;
  SQInteger need = v->_top + nsize + MIN_STACK_OVERHEAD;
  if (need > MAX_STACK_SLOTS) need = MAX_STACK_SLOTS;
  v->GrowStack(need);
}

SQInteger sq_cmp(HSQUIRRELVM v) {
  SQInteger res = 0;
  // The top value is the left operand and the one below it the right. Neither is popped.
  v->ObjCmp(StackGet(v, -1), StackGet(v, -2), res);
  return res;
}

// The local copy holds its own reference before dest is touched, so dest and src may be the same
// VM. The source value is not removed.
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) { SQObjectPtr o = StackGet(src, idx); dest->Push(o); }

// ---------------------------------------------------------------------------------------------
// Object creation

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  SQUserData* ud = SQUserData::Create(v->_sharedstate, static_cast<SQInteger>(size));
  v->Push(SQObjectPtr(ud));
  // The address is that of the block inside the userdata object. It is valid as long as the object
  // is, so keep a reference before popping it.
  return ud->_val;
}

void sq_newtable(HSQUIRRELVM v) { v->Push(SQObjectPtr(SQTable::Create(v->_sharedstate, 0))); }

void sq_newarray(HSQUIRRELVM v, SQInteger size) { v->Push(SQObjectPtr(SQArray::Create(v->_sharedstate, size))); }

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
  SQNativeClosure* nc = SQNativeClosure::Create(v->_sharedstate, func);
  SQObjectPtr ncp(nc);
  // Free variables are taken from the top downwards, which reverses the push order: after pushing
  // a and then b, index 0 holds b and index 1 holds a.
  nc->_outervalues.resize(nfreevars);
  for (SQUnsignedInteger i = 0; i < nfreevars; i++) {
    nc->_outervalues[i] = v->Top();
    v->Pop();
  }
  v->Push(ncp);
}

// Turns a mask string into one bit set per parameter. Letters joined by '|' are merged, and a
// letter without a following bar closes its parameter. "x i|f." gives three entries: instance,
// integer or float, and anything. False is returned for an unknown character.
static bool CompileTypemask(std::vector<SQInteger>& res, const SQChar* typemask) {
  SQInteger i = 0, mask = 0;
  while (typemask[i] != 0) {
    switch (typemask[i]) {
      case 'o': mask |= _RT_NULL; break;
      case 'i': mask |= _RT_INTEGER; break;
      case 'f': mask |= _RT_FLOAT; break;
      case 'n': mask |= (_RT_FLOAT | _RT_INTEGER); break;
      case 's': mask |= _RT_STRING; break;
      case 't': mask |= _RT_TABLE; break;
      case 'a': mask |= _RT_ARRAY; break;
      case 'u': mask |= _RT_USERDATA; break;
      case 'c': mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE); break;
      case 'b': mask |= _RT_BOOL; break;
      case 'g': mask |= _RT_GENERATOR; break;
      case 'p': mask |= _RT_USERPOINTER; break;
      case 'v': mask |= _RT_THREAD; break;
      case 'x': mask |= _RT_INSTANCE; break;
      case 'y': mask |= _RT_CLASS; break;
      case 'r': mask |= _RT_WEAKREF; break;
      // -1 has all bits set, so each type passes. The entry is stored at once, so a '|' right
      // after the dot is met as an unknown character and fails.
      case '.': mask = -1; res.push_back(mask); i++; mask = 0; continue;
      // Spaces are skipped only between parameters or after a bar. In "i |f" the space has already
      // closed the first parameter, so the bar fails.
      case ' ': i++; continue;
      default: return false;
    }
    i++;
    if (typemask[i] == '|') {
      i++;
      // A bar must be followed by an alternative; a mask string that ends in one is refused.
      if (typemask[i] == 0) return false;
      continue;
    }
    res.push_back(mask);
    mask = 0;
  }
  return true;
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
  SQObjectPtr& o = StackGet(v, -1);
  if (sqtype(o) != OT_NATIVECLOSURE) return v->Raise_Error("native closure expected"), SQ_ERROR;
  SQNativeClosure* nc = _nativeclosure(o);
  nc->_nparamscheck = nparamscheck;
  // The mask is compiled into a local vector and assigned only when it is valid. A null typemask
  // removes the type checks.
  if (typemask) {
    std::vector<SQInteger> res;
    if (!CompileTypemask(res, typemask)) return v->Raise_Error("invalid typemask"), SQ_ERROR;
    nc->_typecheck = res;
  } else {
    nc->_typecheck.clear();
  }
  // The special count means "as many as the mask describes", so it can be resolved only after
  // _typecheck has been set.
  if (nparamscheck == SQ_MATCHTYPEMASKSTRING) nc->_nparamscheck = static_cast<SQInteger>(nc->_typecheck.size());
  return SQ_OK;
}

// Binds the environment on top of the stack to a copy of the closure at idx; the closure itself is
// unchanged. The environment is popped and the bound copy pushed. On an error the stack stays as
// it was.
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) != OT_NATIVECLOSURE && sqtype(o) != OT_CLOSURE) return v->Raise_Error("the target is not a closure"), SQ_ERROR;
  SQObjectPtr& env = StackGet(v, -1);
  if (sqtype(env) != OT_TABLE && sqtype(env) != OT_CLASS && sqtype(env) != OT_INSTANCE)
    return v->Raise_Error("invalid environment"), SQ_ERROR;
  // The environment is held through a weak reference, so a bound closure does not keep it alive,
  // and an environment that stores the closure forms no strong cycle with it.
  SQObjectPtr w(_refcounted(env)->GetWeakRef(sqtype(env)));
  SQObjectPtr ret;
  if (sqtype(o) == OT_CLOSURE) {
    SQClosure* c = _closure(o)->Clone();
    ret = c;
    c->_env = w;
  } else {
    SQNativeClosure* c = _nativeclosure(o)->Clone();
    ret = c;
    c->_env = w;
  }
  v->Pop();
  v->Push(ret);
  return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
  // A null pointer pushes null, not an empty string.
  if (s) v->Push(SQObjectPtr(SQStr(v, s, len)));
  else v->Push(SQObjectPtr());
}
// Numbers (what natives return most) are pushed in place; only a push that grows the stack
// takes the generic path, out of line.
[[gnu::noinline]] static void PushGrowing(HSQUIRRELVM v, const SQObjectPtr& o) { v->Push(o); }
template <class T>
static SQ_INLINE void PushNumber(HSQUIRRELVM v, T n) {
  // Tests the same headroom that sq_push asks for. The slot at _top may be written directly only
  // when no growth is due.
  if (v->_top + 1 + MIN_STACK_OVERHEAD > static_cast<SQInteger>(v->_stack.size())) return PushGrowing(v, SQObjectPtr(n));
  v->_stack[v->_top++] = n;  // the slot's old value is released once the number is in place
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { PushNumber(v, f); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { PushNumber(v, n); }
// The comparison makes T bool, so the slot receives a boolean and not an integer.
void sq_pushbool(HSQUIRRELVM v, SQBool b) { PushNumber(v, b != 0); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(SQObjectPtr(p)); }
void sq_pushnull(HSQUIRRELVM v) { v->Push(SQObjectPtr()); }

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return sqtype(StackGet(v, idx)); }

// Length of a string, used entries of a table, elements of an array or bytes of a userdata. Other
// types raise an error and return SQ_ERROR in place of a size.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = StackGet(v, idx);
  switch (sqtype(o)) {
    case OT_STRING: return _string(o)->_len;
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_ARRAY: return _array(o)->Size();
    case OT_USERDATA: return _userdata(o)->_size;
    default: return sq_aux_invalidtype(v, sqtype(o));
  }
}

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  if (_class(*o)->_base) v->Push(SQObjectPtr(_class(*o)->_base));
  else v->Push(SQObjectPtr());
  return SQ_OK;
}

// Expects the instance on top and the class directly below it. Both stay on the stack.
SQBool sq_instanceof(HSQUIRRELVM v) {
  SQObjectPtr& inst = StackGet(v, -1);
  SQObjectPtr& cl = StackGet(v, -2);
  if (sqtype(inst) != OT_INSTANCE || sqtype(cl) != OT_CLASS)
    return v->Raise_Error("invalid param type"), static_cast<SQBool>(SQ_ERROR);
  return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

void sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx), res;
  v->ToString(o, res);
  v->Push(res);
}

// Applies the VM's truth test to a value of whatever type, unlike sq_getbool, which accepts only
// booleans.
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) { *b = IsFalse(StackGet(v, idx)) ? SQFalse : SQTrue; }

// Accepts both number types and converts a float. On another type *i keeps its value and no error
// is raised; only the return value shows the failure. sq_getfloat works the same way.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) & SQOBJECT_NUMERIC) { *i = tointeger(o); return SQ_OK; }
  return SQ_ERROR;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) & SQOBJECT_NUMERIC) { *f = tofloat(o); return SQ_OK; }
  return SQ_ERROR;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) == OT_BOOL) { *b = _integer(o) ? SQTrue : SQFalse; return SQ_OK; }
  return SQ_ERROR;
}

// The pointer leads into the string object, so it must not be freed and is good only while that
// string is referenced. A wrong type raises an error here, unlike in the number getters.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_STRING, o);
  *c = _stringval(*o);
  return SQ_OK;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_THREAD, o);
  *thread = _thread(*o);
  return SQ_OK;
}

// The source is copied to a local, so it stays referenced through the clone, which can run script
// code. It remains on the stack under the result.
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx), res;
  if (!v->Clone(o, res)) return sq_aux_invalidtype(v, sqtype(o));
  v->Push(res);
  return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_USERPOINTER, o);
  *p = _userpointer(*o);
  return SQ_OK;
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_USERDATA, o);
  *p = _userdata(*o)->_val;
  // The tag is optional: pass null when only the block is wanted.
  if (typetag) *typetag = _userdata(*o)->_typetag;
  return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  SQObjectPtr& o = StackGet(v, idx);
  // Only userdata and classes carry a tag of their own. Instances are refused because theirs is
  // read from their class.
  switch (sqtype(o)) {
    case OT_USERDATA: _userdata(o)->_typetag = typetag; return SQ_OK;
    case OT_CLASS: _class(o)->_typetag = typetag; return SQ_OK;
    default: return v->Raise_Error("invalid object type"), SQ_ERROR;
  }
}

// Works on a bare object without a VM, so a failure is only returned. sq_gettypetag adds the error
// message for stack values.
SQRESULT sq_getobjtypetag(HSQOBJECT* o, SQUserPointer* typetag) {
  switch (sqtype(*o)) {
    case OT_INSTANCE: *typetag = _instance(*o)->_class->_typetag; return SQ_OK;
    case OT_USERDATA: *typetag = _userdata(*o)->_typetag; return SQ_OK;
    case OT_CLASS: *typetag = _class(*o)->_typetag; return SQ_OK;
    default: return SQ_ERROR;
  }
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
  SQObjectPtr& o = StackGet(v, idx);
  if (SQ_FAILED(sq_getobjtypetag(&o, typetag))) return v->Raise_Error("invalid object type"), SQ_ERROR;
  return SQ_OK;
}

// Hooks are stored per object: setting one on a class does not write to instances that exist
// already. Other types, and an empty frame, are ignored without an error.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  if (sq_gettop(v) >= 1) {
    SQObjectPtr& ud = StackGet(v, idx);
    switch (sqtype(ud)) {
      case OT_USERDATA: _userdata(ud)->_hook = hook; break;
      case OT_INSTANCE: _instance(ud)->_hook = hook; break;
      case OT_CLASS: _class(ud)->_hook = hook; break;
      default: break;
    }
  }
}

SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) { return v->_sharedstate->GetScratchPad(minsize); }

// Answers for script closures only; a native closure gives the error. The parameter count includes
// "this", which comes first in the parameter list.
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams, SQUnsignedInteger* nfreevars) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) == OT_CLOSURE) {
    SQFunctionProto* p = _closure(o)->Proto();
    *nparams = static_cast<SQUnsignedInteger>(p->_parameters.size());
    *nfreevars = static_cast<SQUnsignedInteger>(p->_outervalues.size());
    return SQ_OK;
  }
  return v->Raise_Error("the object is not a closure"), SQ_ERROR;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) == OT_NATIVECLOSURE) {
    _nativeclosure(o)->_name = SQObjectPtr(SQStr(v, name));
    return SQ_OK;
  }
  return v->Raise_Error("the object is not a nativeclosure"), SQ_ERROR;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) != OT_INSTANCE) return v->Raise_Error("the object is not a class instance"), SQ_ERROR;
  _instance(o)->_userpointer = p;
  return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) != OT_CLASS) return v->Raise_Error("the object is not a class"), SQ_ERROR;
  // The size has to be set before the class is locked; after that the request is refused.
  if (_class(o)->_locked) return v->Raise_Error("the class is locked"), SQ_ERROR;
  _class(o)->_udsize = udsize;
  return SQ_OK;
}

// Gives direct access to the current frame, with element 0 as its first value. The pointer
// describes the frame at this moment, so fetch it again after calls that push, pop or run script.
const HSQOBJECT* sq_getframevalues(HSQUIRRELVM v, SQInteger* count) {
  *count = v->_top - v->_stackbase;
  return v->_stack.data() + v->_stackbase;
}

SQUserPointer sq_objuserdata(const HSQOBJECT* o) {
  return sqtype(*o) == OT_USERDATA ? _userdata(*o)->_val : nullptr;
}

// Reads an instance's user pointer, optionally checking the type. *p is written only on success,
// and no error is raised, so callers can use it as a plain test.
static SQ_INLINE SQBool ObjInstanceUp(const SQObject& o, SQUserPointer* p, SQUserPointer typetag) {
  if (sqtype(o) != OT_INSTANCE) return SQFalse;
  SQInstance* instance = _instance(o);
  if (typetag) {
    // Walks up the base classes, so an instance of a derived class also passes when the tag asked
    // for is that of an ancestor.
    const SQClass* cl = instance->_class;
    while (cl && cl->_typetag != typetag) cl = cl->_base;
    if (!cl) return SQFalse;
  }
  *p = instance->_userpointer;
  return SQTrue;
}

SQBool sq_objinstanceup(const HSQOBJECT* o, SQUserPointer* p, SQUserPointer typetag) {
  return ObjInstanceUp(*o, p, typetag);
}

// Collects in one call what a bound native needs: the frame, the user pointer of its first value
// and the data block of a userdata in last place. All fields are filled even when the result is
// false; the result tells only whether self is an instance matching the tag.
SQBool sq_getnativeframe(HSQUIRRELVM v, SQUserPointer typetag, SQNativeFrame* frame) {
  const SQInteger count = v->_top - v->_stackbase;
  const SQObjectPtr* values = v->_stack.data() + v->_stackbase;
  frame->values = values;
  frame->count = count;
  // The count is tested first, because an empty frame has no last element to read.
  frame->freevar = count > 0 && sqtype(values[count - 1]) == OT_USERDATA ? _userdata(values[count - 1])->_val : nullptr;
  frame->self = nullptr;
  return count > 0 && ObjInstanceUp(values[0], &frame->self, typetag);
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) != OT_INSTANCE) return v->Raise_Error("the object is not a class instance"), SQ_ERROR;
  *p = _instance(o)->_userpointer;
  // *p has already been written here, so the return value alone tells whether the tag matched. The
  // loop accepts the tag of the class or of one of its bases.
  if (typetag != nullptr) {
    for (SQClass* cl = _instance(o)->_class; cl; cl = cl->_base)
      if (cl->_typetag == typetag) return SQ_OK;
    return v->Raise_Error("invalid type tag"), SQ_ERROR;
  }
  return SQ_OK;
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  SQClass* baseclass = nullptr;
  SQObjectPtr base;
  if (hasbase) {
    // The local reference keeps the base class alive after its slot is popped below. With a wrong
    // type nothing is popped.
    base = StackGet(v, -1);
    if (sqtype(base) != OT_CLASS) return v->Raise_Error("invalid base type"), SQ_ERROR;
    baseclass = _class(base);
  }
  SQObjectPtr newclass(SQClass::Create(v->_sharedstate, baseclass));
  if (baseclass) v->Pop();
  v->Push(newclass);
  return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) != OT_CLASS) return v->Raise_Error("the object is not a class"), SQ_ERROR;
  v->Push(SQObjectPtr(_class(o)->CreateInstance()));
  return SQ_OK;
}

SQRESULT sq_pushnewinstance(HSQUIRRELVM v, const HSQOBJECT* cls) {
  if (sqtype(*cls) != OT_CLASS) return v->Raise_Error("the object is not a class"), SQ_ERROR;
  // The new instance goes straight into its slot, which takes its one count.
  SQObject instance;
  // A plain SQObject does no counting when it is built or goes out of scope, so the type and
  // pointer are filled in by hand.
  instance._type = OT_INSTANCE;
  instance._unVal.pInstance = _class(*cls)->CreateInstance();
  v->PushObject(instance);
  return SQ_OK;
}

SQRESULT sq_newinstanceobject(HSQUIRRELVM v, const HSQOBJECT* cls, HSQOBJECT* out) {
  // The output is null before anything can fail, so the host never sees an unset handle.
  out->_type = OT_NULL;
  out->_unVal.pUserPointer = nullptr;
  // No new instance is made while the state closes, because sq_close has already collected the
  // objects it will finalize.
  if (sqtype(*cls) != OT_CLASS || v->_sharedstate->_closing) return SQ_ERROR;
  SQInstance* instance = _class(*cls)->CreateInstance();
  // The one reference the host's handle holds (see sq_addref).
  instance->_hostrefs = 1;
  // The pair of counts equals what a first sq_addref leaves on an otherwise unreferenced object,
  // so one sq_release frees the instance.
  instance->_uiRef = 1;
  out->_type = OT_INSTANCE;
  out->_unVal.pInstance = instance;
  return SQ_OK;
}

void sq_objsetinstanceup(const HSQOBJECT* o, SQUserPointer p, SQRELEASEHOOK hook) {
  if (sqtype(*o) != OT_INSTANCE) return;
  _instance(*o)->_userpointer = p;
  _instance(*o)->_hook = hook;
}

// Takes the key and the new value from the top of the stack and leaves the previous attributes in
// their place. A null key addresses the class itself. For an unknown member both inputs stay on
// the stack.
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  // Copies are needed since the two slots are popped before the result is pushed.
  SQObjectPtr key = StackGet(v, -2), val = StackGet(v, -1), attrs;
  if (sqtype(key) == OT_NULL) {
    attrs = _class(*o)->_attributes;
    _class(*o)->_attributes = val;
    v->Pop(2);
    v->Push(attrs);
    return SQ_OK;
  }
  if (_class(*o)->GetAttributes(key, attrs)) {
    _class(*o)->SetAttributes(key, val);
    v->Pop(2);
    v->Push(attrs);
    return SQ_OK;
  }
  return v->Raise_Error("wrong index"), SQ_ERROR;
}

// The key on top is replaced by the attributes found; a null key reads those of the class. If the
// member does not exist, the key stays.
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  SQObjectPtr key = StackGet(v, -1), attrs;
  if (sqtype(key) == OT_NULL) {
    attrs = _class(*o)->_attributes;
    v->Pop();
    v->Push(attrs);
    return SQ_OK;
  }
  if (_class(*o)->GetAttributes(key, attrs)) {
    v->Pop();
    v->Push(attrs);
    return SQ_OK;
  }
  return v->Raise_Error("wrong index"), SQ_ERROR;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_INSTANCE, o);
  v->Push(SQObjectPtr(_instance(*o)->_class));
  return SQ_OK;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx);
  // Values without a reference count have nothing to point at weakly, so the value itself is
  // pushed. Callers cannot assume that the result is a weak reference.
  if (IsRefCounted(sqtype(o))) {
    v->Push(SQObjectPtr(_refcounted(o)->GetWeakRef(sqtype(o))));
    return;
  }
  v->Push(o);
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = StackGet(v, idx);
  if (sqtype(o) != OT_WEAKREF) return v->Raise_Error("the object must be a weakref"), SQ_ERROR;
  // Held in a local before the push, since o refers to a stack slot.
  SQObjectPtr r = _weakref(o)->_obj;
  v->Push(r);
  return SQ_OK;
}

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
  SQSharedState* ss = v->_sharedstate;
  switch (t) {
    case OT_TABLE: v->Push(ss->_table_default_delegate); break;
    case OT_ARRAY: v->Push(ss->_array_default_delegate); break;
    case OT_STRING: v->Push(ss->_string_default_delegate); break;
    // Integers and floats share one delegate, and so do script and native closures below.
    case OT_INTEGER: case OT_FLOAT: v->Push(ss->_number_default_delegate); break;
    case OT_GENERATOR: v->Push(ss->_generator_default_delegate); break;
    case OT_CLOSURE: case OT_NATIVECLOSURE: v->Push(ss->_closure_default_delegate); break;
    case OT_THREAD: v->Push(ss->_thread_default_delegate); break;
    case OT_CLASS: v->Push(ss->_class_default_delegate); break;
    case OT_INSTANCE: v->Push(ss->_instance_default_delegate); break;
    case OT_WEAKREF: v->Push(ss->_weakref_default_delegate); break;
    default: return v->Raise_Error("the type doesn't have a default delegate"), SQ_ERROR;
  }
  return SQ_OK;
}

// ---------------------------------------------------------------------------------------------
// Object manipulation

void sq_pushroottable(HSQUIRRELVM v) { v->Push(v->_roottable); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(v->_sharedstate->_registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(v->_sharedstate->_consts); }

SQRESULT sq_setroottable(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, -1);
  // Null is allowed here, unlike in sq_setconsttable, which insists on a table.
  if (sqtype(o) == OT_TABLE || sqtype(o) == OT_NULL) {
    v->_roottable = o;
    v->Pop();
    return SQ_OK;
  }
  return v->Raise_Error("ivalid type"), SQ_ERROR;
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, -1);
  if (sqtype(o) == OT_TABLE) {
    v->_sharedstate->_consts = o;
    v->Pop();
    return SQ_OK;
  }
  return v->Raise_Error("ivalid type, expected table"), SQ_ERROR;
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  if (sq_gettop(v) < 3) return v->Raise_Error("not enough params in the stack"), SQ_ERROR;
  SQObjectPtr self = StackGet(v, idx);
  // The key and value are popped only for a table or a class. For another type the call returns
  // SQ_OK and both remain on the stack.
  if (sqtype(self) == OT_TABLE || sqtype(self) == OT_CLASS) {
    SQObjectPtr key = v->GetUp(-2), val = v->GetUp(-1);
    if (sqtype(key) == OT_NULL) return v->Raise_Error("null is not a valid key"), SQ_ERROR;
    v->NewSlot(self, key, val, bstatic != 0);
    v->Pop(2);
  }
  return SQ_OK;
}

// The key on top is either overwritten by the removed value or popped, so the depth is unchanged
// with pushval and one less without it. On failure the key stays.
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_TABLE, o);
  SQObjectPtr self = *o, key = v->GetUp(-1), res;
  if (sqtype(key) == OT_NULL) return v->Raise_Error("null is not a valid key"), SQ_ERROR;
  if (!v->DeleteSlot(self, key, res)) return SQ_ERROR;
  if (pushval) v->GetUp(-1) = res;
  else v->Pop();
  return SQ_OK;
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  // All three are copied because setting a value can run script code that uses the stack.
  SQObjectPtr self = StackGet(v, idx), key = v->GetUp(-2), val = v->GetUp(-1);
  if (v->Set(self, key, val, false)) {
    // Only success removes the key and value. After an error the caller still has both to pop.
    v->Pop(2);
    return SQ_OK;
  }
  v->Raise_IdxError(key);
  return SQ_ERROR;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = StackGet(v, idx), key = v->GetUp(-2), val = v->GetUp(-1);
  if (sqtype(key) == OT_NULL) return v->Raise_Error("null key"), SQ_ERROR;  // key and value stay
  switch (sqtype(self)) {
    case OT_TABLE:
      // Checked before inserting, so a table that cannot take another key reports out of memory
      // and keeps its contents.
      if (_table(self)->RefusesNewKey(key)) return v->Raise_OutOfMemory(), SQ_ERROR;
      _table(self)->NewSlot(key, val);
      v->Pop(2);
      return SQ_OK;
    case OT_CLASS:
      // A class that already has instances ignores the new member; the call still succeeds.
      _class(self)->NewSlot(v->_sharedstate, key, val, false);
      v->Pop(2);
      return SQ_OK;
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val)) {
        v->Pop(2);
        return SQ_OK;
      }
      break;
    case OT_ARRAY:
      if (v->Set(self, key, val, false)) {
        v->Pop(2);
        return SQ_OK;
      }
      break;
    default:
      // An unsupported target drops the key and value, whereas the failed index below leaves them
      // in place.
      v->Pop(2);
      return v->Raise_Error("rawset works only on array/table/class and instance"), SQ_ERROR;
  }
  v->Raise_IdxError(key);
  return SQ_ERROR;
}

// Success puts the value in the key's slot, so the depth stays the same. Failure pops the key,
// which leaves the stack one shorter.
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = StackGet(v, idx), key = v->GetUp(-1), res;
  if (v->Get(self, key, res, false, false)) {
    v->GetUp(-1) = res;
    return SQ_OK;
  }
  v->Pop();
  return v->Raise_Error("the index doesn't exist"), SQ_ERROR;
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = StackGet(v, idx), key = v->GetUp(-1), res;
  bool ok = false;
  switch (sqtype(self)) {
    case OT_TABLE: ok = _table(self)->Get(key, res); break;
    case OT_CLASS: ok = _class(self)->Get(key, res); break;
    case OT_INSTANCE: ok = _instance(self)->Get(key, res); break;
    // The key type is tested first, so a non-numeric key counts as a missing index and is not
    // converted.
    case OT_ARRAY: ok = (sqtype(key) & SQOBJECT_NUMERIC) && _array(self)->Get(tointeger(key), res); break;
    default:
      v->Pop();
      return v->Raise_Error("rawget works only on array/table/instance and class"), SQ_ERROR;
  }
  if (ok) {
    // A weak reference stored in a container is read through: the caller gets what it refers to.
    if (sqtype(res) == OT_WEAKREF) res = _weakref(res)->_obj;
    v->GetUp(-1) = res;
    return SQ_OK;
  }
  v->Pop();
  return v->Raise_Error("the index doesn't exist"), SQ_ERROR;
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_TABLE, o);
  SQObjectPtr self = *o, key = v->GetUp(-1), t;
  // The old value is fetched before removal. If the key is absent, t stays null and the call still
  // succeeds.
  if (_table(self)->Get(key, t)) _table(self)->Remove(key);
  // The key is replaced by the old value, or, without pushval, left on the stack: binding code
  // written for the library pops it itself.
  if (pushval) v->GetUp(-1) = t;
  return SQ_OK;
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, o);
  SQObjectPtr arr = *o;
  // At the length limit the value is still popped, so this function takes one value off the stack
  // whether or not the append succeeds.
  if (_array(arr)->Size() >= SQ_MAX_ARRAY_LENGTH) {
    v->Pop();
    return v->Raise_OutOfMemory(), SQ_ERROR;
  }
  _array(arr)->_values.push_back(v->GetUp(-1));
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, o);
  SQObjectPtr arr = *o;
  if (_array(arr)->Size() > 0) {
    // Copied first, so the element survives its removal from the vector.
    SQObjectPtr last = _array(arr)->_values.back();
    _array(arr)->_values.pop_back();
    if (pushval) v->Push(last);
    return SQ_OK;
  }
  return v->Raise_Error("empty array"), SQ_ERROR;
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, o);
  if (newsize < 0) return v->Raise_Error("negative size"), SQ_ERROR;
  if (newsize > SQ_MAX_ARRAY_LENGTH) return v->Raise_OutOfMemory(), SQ_ERROR;
  // Growing adds default-constructed objects, which are null; shrinking releases the elements cut
  // off.
  _array(*o)->_values.resize(static_cast<size_t>(newsize));
  return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, o);
  auto& vals = _array(*o)->_values;
  std::reverse(vals.begin(), vals.end());
  return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, o);
  auto& vals = _array(*o)->_values;
  // Valid positions are 0 to size - 1, tested before the iterator is formed.
  if (itemidx < 0 || itemidx >= static_cast<SQInteger>(vals.size())) return v->Raise_Error("index out of range"), SQ_ERROR;
  vals.erase(vals.begin() + itemidx);
  return SQ_OK;
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, o);
  SQObjectPtr arr = *o, val = v->GetUp(-1);
  // The value is popped ahead of the checks, so it is gone from the stack on the errors below as
  // well. The array is held by a local because a negative idx would name another slot from here
  // on.
  v->Pop();
  auto& vals = _array(arr)->_values;
  // The position may equal the size, which appends: with three elements, 0 to 3 are accepted.
  if (destpos < 0 || destpos > static_cast<SQInteger>(vals.size())) return v->Raise_Error("index out of range"), SQ_ERROR;
  if (static_cast<SQInteger>(vals.size()) >= SQ_MAX_ARRAY_LENGTH) return v->Raise_OutOfMemory(), SQ_ERROR;
  vals.insert(vals.begin() + destpos, val);
  return SQ_OK;
}

// Only tables and userdata take a delegate, which is a table or null to remove it. The delegate is
// popped on success and stays on the stack after an error.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = StackGet(v, idx), mt = v->GetUp(-1);
  SQObjectType type = sqtype(self);
  switch (type) {
    case OT_TABLE: case OT_USERDATA:
      if (sqtype(mt) == OT_TABLE) {
        // SetDelegate refuses a table that would make the delegate chain lead back to itself;
        // lookups along such a chain would not end.
        if (!_delegable(self)->SetDelegate(_table(mt))) return v->Raise_Error("delagate cycle"), SQ_ERROR;
        v->Pop();
      } else if (sqtype(mt) == OT_NULL) {
        _delegable(self)->SetDelegate(nullptr);
        v->Pop();
      } else {
        return sq_aux_invalidtype(v, type);
      }
      break;
    default: return sq_aux_invalidtype(v, type);
  }
  return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& self = StackGet(v, idx);
  switch (sqtype(self)) {
    case OT_TABLE: case OT_USERDATA:
      if (!_delegable(self)->_delegate) {
        v->Push(SQObjectPtr());
        break;
      }
      v->Push(SQObjectPtr(_delegable(self)->_delegate));
      break;
    default: return v->Raise_Error("wrong type"), SQ_ERROR;
  }
  return SQ_OK;
}

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr& self = StackGet(v, idx);
  switch (sqtype(self)) {
    case OT_CLOSURE:
      // The index is unsigned, so this one comparison covers the whole range. The value to store
      // is read from the top and popped only after a valid store.
      if (_closure(self)->_outervalues.size() > nval) {
        _closure(self)->_outervalues[nval] = StackGet(v, -1);
        break;
      }
      return v->Raise_Error("invalid free var index"), SQ_ERROR;
    case OT_NATIVECLOSURE:
      if (_nativeclosure(self)->_outervalues.size() > nval) {
        _nativeclosure(self)->_outervalues[nval] = StackGet(v, -1);
        break;
      }
      return v->Raise_Error("invalid free var index"), SQ_ERROR;
    default: return sq_aux_invalidtype(v, sqtype(self));
  }
  v->Pop();
  return SQ_OK;
}

// Pushes the variable's value and returns its name. A null return means that nothing was pushed,
// so pop only after a result that is not null.
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr self = StackGet(v, idx);
  switch (sqtype(self)) {
    case OT_CLOSURE: {
      SQClosure* c = _closure(self);
      SQFunctionProto* fp = c->Proto();
      // The name comes from the prototype and the value from the closure, so the index must fit
      // both lists.
      if (fp->_outervalues.size() > nval && c->_outervalues.size() > nval) {
        v->Push(c->_outervalues[nval]);
        return sqtype(fp->_outervalues[nval]._name) == OT_STRING ? _stringval(fp->_outervalues[nval]._name) : "";
      }
      return nullptr;
    }
    case OT_NATIVECLOSURE:
      if (_nativeclosure(self)->_outervalues.size() > nval) {
        v->Push(_nativeclosure(self)->_outervalues[nval]);
        // Native closures keep no names for their free variables, so all of them report this text.
        return "@NATIVE";
      }
      return nullptr;
    default: return nullptr;
  }
}

// One step of an iteration. The top of the stack holds the position, null to begin with; it is
// replaced by the next one, and the key and value are pushed above it. The caller pops those two
// before the next call.
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = StackGet(v, idx), refpos = StackGet(v, -1), realkey, val;
  if (sqtype(o) == OT_GENERATOR) return v->Raise_Error("cannot iterate a generator"), SQ_ERROR;
  SQInteger next = -1;
  switch (sqtype(o)) {
    case OT_TABLE: next = _table(o)->Next(sqtype(refpos) == OT_NULL ? 0 : tointeger(refpos), realkey, val); break;
    case OT_ARRAY: next = _array(o)->Next(refpos, realkey, val); break;
    case OT_CLASS: next = _class(o)->Next(refpos, realkey, val); break;
    case OT_STRING: {
      // For "ab" the first step gives key 0, value 97 and position 1, the second key 1, value 98
      // and position 2, and the third finds the end.
      SQInteger i = sqtype(refpos) == OT_NULL ? 0 : tointeger(refpos);
      if (i >= 0 && i < _string(o)->_len) {
        realkey = i;
        // Characters come out signed: the byte 0xE9 is returned as -23.
        val = static_cast<SQInteger>(static_cast<signed char>(_stringval(o)[i]));
        next = i + 1;
      }
      break;
    }
    default: return v->Raise_Error("cannot iterate %s", GetTypeName(o)), SQ_ERROR;
  }
  // The end of the iteration is reported as SQ_ERROR without an error message and without a change
  // to the stack.
  if (next == -1) return SQ_ERROR;
  // The position must be written before the pushes, as -1 would then name another slot.
  v->GetUp(-1) = next;
  v->Push(realkey);
  v->Push(val);
  return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = StackGet(v, idx);
  switch (sqtype(o)) {
    case OT_TABLE: _table(o)->Clear(); break;
    case OT_ARRAY: _array(o)->_values.clear(); break;
    default: return v->Raise_Error("clear only works on table and array"), SQ_ERROR;
  }
  return SQ_OK;
}

// ---------------------------------------------------------------------------------------------
// Calls

// Calls the function under the params values on top of the stack (sq_call). With dropFunction
// a call that succeeds without keeping its result pops the function's slot as well.
static SQ_INLINE SQRESULT CallTop(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror,
                                  bool dropFunction) {
  SQObjectPtr res;
  // The slot stays for the caller to pop (the value stack never moves), and the call's frame
  // holds the closure while it runs.
  const SQObjectPtr& closure = v->GetUp(-(params + 1));
  // Only functions and classes can be called from the host; anything else fails without a
  // message, leaving the last error as it was.
  if (sqtype(closure) != OT_CLOSURE && sqtype(closure) != OT_NATIVECLOSURE && sqtype(closure) != OT_CLASS) {
    // Arguments are removed on failure too, so the caller finds the function on top in both cases.
    v->Pop(params);
    return SQ_ERROR;
  }
  // A script function (the common case) goes straight to the interpreter.
  const bool ok = sqtype(closure) == OT_CLOSURE
                      ? v->Execute(closure, -1, params, v->_top - params, res, raiseerror != 0)
                      : v->Call(closure, params, v->_top - params, res, raiseerror != 0);
  if (ok) {
    // A suspended VM keeps the arguments, because its frame still uses them when it is woken. In a
    // finished call with two arguments, three values go if the function is dropped and no result
    // is kept, otherwise two.
    v->Pop((v->_suspended ? 0 : params) + (dropFunction && !retval ? 1 : 0));
    if (retval) v->Push(res);
    return SQ_OK;
  }
  v->Pop(params);
  return SQ_ERROR;
}

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  return CallTop(v, params, retval, raiseerror, false);
}

// Pushes and calls in one go: objs[0] is the function and the rest are its arguments. If the call
// fails, the stack returns to its former height. If it succeeds with retval, the function's slot
// stays below the result.
SQRESULT sq_callobjects(HSQUIRRELVM v, const HSQOBJECT* objs, SQInteger n, SQBool retval, SQBool raiseerror) {
  if (n <= 0) return SQ_ERROR;
  const SQInteger top = v->_top;
  v->GrowStack(top + n + MIN_STACK_OVERHEAD);
  // Taken after GrowStack, so the address belongs to the grown stack.
  SQObjectPtr* slots = v->_stack.data() + top;
  for (SQInteger i = 0; i < n; i++) slots[i] = objs[i];
  v->_top = top + n;
  if (SQ_SUCCEEDED(CallTop(v, n - 1, retval, raiseerror, true))) return SQ_OK;
  // CallTop has already popped the arguments on failure; this removes the function that was left.
  if (v->_top > top) v->Pop(v->_top - top);
  return SQ_ERROR;
}

SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
  SQObjectPtr res;
  SQObjectPtr gen = v->GetUp(-1);
  if (sqtype(gen) == OT_GENERATOR) {
    // The generator stays on the stack in all cases; only a requested result is added above it.
    if (!v->Execute(gen, -1, 0, v->_top, res, raiseerror != 0, SQVM::ET_RESUME_GENERATOR)) return SQ_ERROR;
    if (retval) v->Push(res);
    return SQ_OK;
  }
  return v->Raise_Error("only generators can be resumed"), SQ_ERROR;
}

// Level 0 is the innermost call. Indexes run through the function's outer values first and then
// through the local variables alive at the current instruction. The value is pushed and the name
// returned; null means that nothing was pushed, which is how a caller counting upwards finds the
// end.
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
  SQInteger cssize = static_cast<SQInteger>(v->_callsstack.size());
  if (static_cast<SQInteger>(level) >= cssize) return nullptr;
  SQInteger lvl = cssize - static_cast<SQInteger>(level) - 1;
  SQCallInfo& c = v->_callsstack[lvl];
  if (sqtype(c._closure) != OT_CLOSURE) return nullptr;
  SQClosure* cl = _closure(c._closure);
  SQFunctionProto* func = cl->Proto();
  if (func->_outervalues.size() > idx) {
    v->Push(cl->_outervalues[idx]);
    return sqtype(func->_outervalues[idx]._name) == OT_STRING ? _stringval(func->_outervalues[idx]._name) : "";
  }
  // From here idx counts locals only: with two outer values, index 3 asks for local 1.
  idx -= static_cast<SQUnsignedInteger>(func->_outervalues.size());
  SQInteger stackbase = v->_stackbase;
  // A frame records the base of the one before it. With three frames and level 1, lvl is 1 and a
  // single step reads the base from frame 2.
  for (SQInteger i = cssize - 1; i > lvl; i--) stackbase = v->_callsstack[i]._prevstkbase;
  // The instruction pointer already stands on the next instruction, so the one being executed is
  // one back.
  SQUnsignedInteger nop = static_cast<SQUnsignedInteger>(c._ip - func->_instructions.data()) - 1;
  SQUnsignedInteger n = 0;
  for (const SQLocalVarInfo& lvi : func->_localvarinfos) {
    // Both ends of the range are inclusive. Variables out of scope are not counted, because their
    // stack slot may be in use by another one.
    if (lvi._start_op <= nop && lvi._end_op >= nop) {
      if (n == idx) {
        v->Push(v->_stack[stackbase + lvi._pos]);
        return _stringval(lvi._name);
      }
      n++;
    }
  }
  return nullptr;
}

// Clears the message together with its recorded position, so that sq_getlasterrorpos does not
// report a place belonging to an earlier error.
void sq_reseterror(HSQUIRRELVM v) {
  v->_lasterror.Null();
  v->_lasterrorsource.Null();
  v->_lasterrorline = -1;
  v->_errorposnoted = false;
}
void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->_lasterror); }

SQRESULT sq_getlasterrorpos(HSQUIRRELVM v, const SQChar** source, SQInteger* line) {
  // A source that is not a string means that no position is recorded. Both outputs are optional
  // and stay untouched in that case.
  if (sqtype(v->_lasterrorsource) != OT_STRING) return SQ_ERROR;
  if (source) *source = _stringval(v->_lasterrorsource);
  if (line) *line = v->_lasterrorline;
  return SQ_OK;
}

// Returns SQ_ERROR so that a native function can end with this call as its return value.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
  v->Raise_Error(SQObjectPtr(SQStr(v, err)));
  return SQ_ERROR;
}

// Level 0 is the innermost call. The name and source pointers lead into strings of the running
// function, so copy them if they must outlive it.
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
  SQInteger cssize = static_cast<SQInteger>(v->_callsstack.size());
  if (level < 0 || cssize <= level) return SQ_ERROR;
  SQCallInfo& c = v->_callsstack[cssize - level - 1];
  switch (sqtype(c._closure)) {
    case OT_CLOSURE: {
      SQFunctionProto* func = _closure(c._closure)->Proto();
      // Unnamed functions (and sourceless ones) report null; the printers show "unknown".
      si->funcname = sqtype(func->_name) == OT_STRING ? _stringval(func->_name) : nullptr;
      si->source = sqtype(func->_sourcename) == OT_STRING ? _stringval(func->_sourcename) : nullptr;
      // Script frames derive the line from the current instruction; native frames have none and
      // report -1.
      si->line = func->GetLine(c._ip);
      break;
    }
    case OT_NATIVECLOSURE: {
      SQNativeClosure* nc = _nativeclosure(c._closure);
      si->funcname = sqtype(nc->_name) == OT_STRING ? _stringval(nc->_name) : "unknown";
      si->source = "NATIVE";
      si->line = -1;
      break;
    }
    default: return SQ_ERROR;
  }
  return SQ_OK;
}

// ---------------------------------------------------------------------------------------------
// Raw objects

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
  *po = StackGet(v, idx);
  return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->PushObject(obj); }

// Collectable objects count the host's references in themselves (no lookup); the few other
// reference-counted kinds are counted in the state's reference table. A handle is released at
// most as often as it was referenced (the binding's handles reset themselves on release). While
// the state closes, references are neither taken nor dropped: closing drops them all, and the
// objects a release hook names may already be gone.
void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) {
  if (!IsRefCounted(sqtype(*po))) return;
  if (IsCollectable(sqtype(*po))) {
    if (v->_sharedstate->_closing) return;
    auto* c = static_cast<SQCollectable*>(_refcounted(*po));
    // Only the first host reference raises the object's own count: after three calls _hostrefs is
    // 3 while _uiRef has grown by one. sq_release mirrors this.
    if (c->_hostrefs++ == 0) c->_uiRef++;
    return;
  }
  SQTable* refs = _table(v->_sharedstate->_refstable);
  // The count is raised in place: one lookup, and a slot only for the first reference.
  const SQHash hash = HashObj(*po);
  if (SQTable::HashNode* n = refs->_Get(*po, hash)) {
    _integer(n->val) = _integer(n->val) + 1;
    return;
  }
  // The lookup above showed that the key is absent, so it is inserted directly with the hash
  // already computed. Holding the object as a key is what keeps it alive for the host.
  refs->InsertNew(SQObjectPtr(*po), SQObjectPtr(static_cast<SQInteger>(1)), hash);
}

// Returns true when the host holds no more references, which includes objects it never referenced,
// and false while some remain.
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) {
  if (!IsRefCounted(sqtype(*po))) return SQTrue;
  if (IsCollectable(sqtype(*po))) {
    if (v->_sharedstate->_closing) return SQTrue;
    auto* c = static_cast<SQCollectable*>(_refcounted(*po));
    if (c->_hostrefs == 0) return SQTrue;
    if (--c->_hostrefs > 0) return SQFalse;
    // The host's share goes with its last reference. The object is freed only if nothing in the VM
    // still refers to it.
    if (--c->_uiRef == 0) ReleaseRefCounted(c);
    return SQTrue;
  }
  // sq_close clears this table, so a release during closing must not rely on it.
  if (sqtype(v->_sharedstate->_refstable) != OT_TABLE) return SQTrue;
  SQTable* refs = _table(v->_sharedstate->_refstable);
  SQTable::HashNode* node = refs->_Get(*po, HashObj(*po));
  if (!node) return SQTrue;
  SQInteger n = _integer(node->val) - 1;
  if (n <= 0) {
    SQObjectPtr key(*po);  // the object outlives its removal from the table
    refs->Remove(key);
    return SQTrue;
  }
  // Updated in place, which leaves the table's structure alone; the entry goes away only with the
  // last reference.
  _integer(node->val) = n;
  return SQFalse;
}

// Sets the handle to null without giving up a reference. Release first, or the count taken by
// sq_addref stays.
void sq_resetobject(HSQOBJECT* po) {
  po->_unVal.pUserPointer = nullptr;
  po->_type = OT_NULL;
}

const SQChar* sq_objtostring(HSQOBJECT* o) { return sqtype(*o) == OT_STRING ? _stringval(*o) : nullptr; }
SQBool sq_objtobool(HSQOBJECT* o) { return sqtype(*o) == OT_BOOL && _integer(*o) ? SQTrue : SQFalse; }
// These conversions need no VM and raise nothing, so a 0 can be either the value or the answer for
// a wrong type. Check the type first where that matters.
SQInteger sq_objtointeger(HSQOBJECT* o) { return (sqtype(*o) & SQOBJECT_NUMERIC) ? tointeger(*o) : 0; }
SQFloat sq_objtofloat(HSQOBJECT* o) { return (sqtype(*o) & SQOBJECT_NUMERIC) ? tofloat(*o) : 0.0f; }

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return v->_sharedstate->CollectGarbage(v); }

// ---------------------------------------------------------------------------------------------
// Bytecode

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC writef, SQUserPointer up) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, -1, OT_CLOSURE, o);
  sqproto::FunctionProto proto;
  // The runtime prototype is copied into plain data, the form that WriteClosure takes. The
  // closure's captured values and environment are not part of it.
  ProtoToPlain(_closure(*o)->Proto(), proto);
  unsigned char tag[2] = {0xFA, 0xFA};
  // The file tag is written here because WriteClosure starts with the record itself. If a later
  // write fails, the bytes already handed to the host remain written.
  if (writef(up, tag, 2) != 2) return v->Raise_Error("io error"), SQ_ERROR;
  std::string err;
  bool ok = sqbytecode::WriteClosure(
      [&](const void* buf, int32_t size) -> int32_t {
        // The host's callback takes a non-const pointer and serves for output only, hence the
        // cast.
        return writef(up, const_cast<void*>(buf), size);
      },
      proto, err);
  if (!ok) return v->Raise_Error("%s", err.c_str()), SQ_ERROR;
  return SQ_OK;
}

// Checks the tag, reads the record into plain data, then builds the closure. Nothing is pushed
// until all three have succeeded, so an error leaves the stack unchanged, though the bytes read so
// far are consumed.
SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC readf, SQUserPointer up) {
  unsigned char tag[2] = {0, 0};
  if (readf(up, tag, 2) != 2) return v->Raise_Error("io error"), SQ_ERROR;
  if (tag[0] != 0xFA || tag[1] != 0xFA) return v->Raise_Error("invalid stream"), SQ_ERROR;
  sqproto::FunctionProto proto;
  std::string err;
  bool ok = sqbytecode::ReadClosure([&](void* buf, int32_t size) -> int32_t { return readf(up, buf, size); }, proto, err);
  if (!ok) return v->Raise_Error("%s", err.c_str()), SQ_ERROR;
  SQObjectPtr closure;
  if (!MakeMainClosure(v, proto, closure, err)) return v->Raise_Error("%s", err.c_str()), SQ_ERROR;
  v->Push(closure);
  return SQ_OK;
}

// ---------------------------------------------------------------------------------------------
// Memory

void* sq_malloc(SQUnsignedInteger size) { return std::malloc(size ? size : 1); }
// A size of 0 is raised to 1, since realloc with 0 may free the block and return null. The old
// size is not needed by the C library.
void* sq_realloc(void* p, SQUnsignedInteger, SQUnsignedInteger newsize) { return std::realloc(p, newsize ? newsize : 1); }
void sq_free(void* p, SQUnsignedInteger) { std::free(p); }
