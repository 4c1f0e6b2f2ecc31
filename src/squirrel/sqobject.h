#pragma once
// The VM's object model: reference-counted values with deterministic release, interned strings,
// tables, arrays, closures, classes, instances, userdata, generators and weak references.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "squirrel/squirrel.h"

struct SQSharedState;
struct SQCollectable;

enum SQMetaMethod {
  MT_ADD = 0, MT_SUB, MT_MUL, MT_DIV, MT_UNM, MT_MODULO, MT_SET, MT_GET, MT_TYPEOF, MT_NEXTI, MT_CMP,
  MT_CALL, MT_CLONED, MT_NEWSLOT, MT_DELSLOT, MT_TOSTRING, MT_NEWMEMBER, MT_INHERITED, MT_LAST
};

// Forces inlining of the small value operations the interpreter runs on every instruction (the
// interpreter function is too large for the compiler's own inlining limits).
#if defined(__GNUC__)
#define SQ_INLINE inline __attribute__((always_inline))
#else
#define SQ_INLINE inline
#endif

struct SQRefCounted {
  SQUnsignedInteger _uiRef = 0;
  SQWeakRef* _weakref = nullptr;
  virtual ~SQRefCounted();
  // Runs when the last reference goes.
  virtual void Release() = 0;
  SQWeakRef* GetWeakRef(SQObjectType type);
};

SQ_INLINE bool IsRefCounted(SQObjectType t) { return (t & SQOBJECT_REF_COUNTED) != 0; }

SQ_INLINE void AddRefObj(SQObjectType t, SQObjectValue v) {
  if (IsRefCounted(t)) v.pRefCounted->_uiRef++;
}
// Releases an object whose count reached zero; very deep chains are released iteratively.
void ReleaseRefCounted(SQRefCounted* p);
SQ_INLINE void ReleaseObj(SQObjectType t, SQObjectValue v) {
  if (IsRefCounted(t) && --v.pRefCounted->_uiRef == 0) ReleaseRefCounted(v.pRefCounted);
}

// The payload of a 32-bit value (integer, float, bool) with its upper half zero, as raw compares
// and hashes expect, written in one store.
SQ_INLINE SQUserPointer Payload32(uint32_t bits) { return reinterpret_cast<SQUserPointer>(static_cast<uintptr_t>(bits)); }

// A value that holds one reference to its object.
struct SQObjectPtr : SQObject {
  SQ_INLINE SQObjectPtr() { _type = OT_NULL; _unVal.pUserPointer = nullptr; }
  SQ_INLINE SQObjectPtr(const SQObjectPtr& o) { _type = o._type; _unVal = o._unVal; AddRefObj(_type, _unVal); }
  SQ_INLINE SQObjectPtr(SQObjectPtr&& o) noexcept {
    _type = o._type; _unVal = o._unVal;
    o._type = OT_NULL; o._unVal.pUserPointer = nullptr;
  }
  SQ_INLINE SQObjectPtr(const SQObject& o) { _type = o._type; _unVal = o._unVal; AddRefObj(_type, _unVal); }
  SQ_INLINE SQObjectPtr(SQObjectType t, SQRefCounted* p) { _type = t; _unVal.pRefCounted = p; AddRefObj(_type, _unVal); }
  SQ_INLINE SQObjectPtr(SQTable* p) : SQObjectPtr(OT_TABLE, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQArray* p) : SQObjectPtr(OT_ARRAY, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQString* p) : SQObjectPtr(OT_STRING, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQClosure* p) : SQObjectPtr(OT_CLOSURE, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQNativeClosure* p) : SQObjectPtr(OT_NATIVECLOSURE, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQGenerator* p) : SQObjectPtr(OT_GENERATOR, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQUserData* p) : SQObjectPtr(OT_USERDATA, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQFunctionProto* p) : SQObjectPtr(OT_FUNCPROTO, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQClass* p) : SQObjectPtr(OT_CLASS, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQInstance* p) : SQObjectPtr(OT_INSTANCE, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQWeakRef* p) : SQObjectPtr(OT_WEAKREF, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQVM* p) : SQObjectPtr(OT_THREAD, reinterpret_cast<SQRefCounted*>(p)) {}
  SQ_INLINE SQObjectPtr(SQInteger n) { _type = OT_INTEGER; _unVal.pUserPointer = Payload32(static_cast<uint32_t>(n)); }
  SQ_INLINE SQObjectPtr(SQFloat f) { _type = OT_FLOAT; _unVal.pUserPointer = Payload32(std::bit_cast<uint32_t>(f)); }
  SQ_INLINE SQObjectPtr(bool b) { _type = OT_BOOL; _unVal.pUserPointer = Payload32(b ? 1u : 0u); }
  SQ_INLINE SQObjectPtr(SQUserPointer p) { _type = OT_USERPOINTER; _unVal.pUserPointer = p; }
  SQ_INLINE ~SQObjectPtr() { ReleaseObj(_type, _unVal); }

  SQ_INLINE SQObjectPtr& operator=(const SQObjectPtr& o) { return Assign(o); }
  SQ_INLINE SQObjectPtr& operator=(const SQObject& o) { return Assign(o); }
  SQ_INLINE SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
    if (this != &o) {
      SQObjectType t = _type; SQObjectValue v = _unVal;
      _type = o._type; _unVal = o._unVal;
      o._type = OT_NULL; o._unVal.pUserPointer = nullptr;
      ReleaseObj(t, v);
    }
    return *this;
  }
  SQ_INLINE SQObjectPtr& operator=(SQInteger n) { SQObjectType t = _type; SQObjectValue v = _unVal; _type = OT_INTEGER; _unVal.pUserPointer = Payload32(static_cast<uint32_t>(n)); ReleaseObj(t, v); return *this; }
  SQ_INLINE SQObjectPtr& operator=(SQFloat f) { SQObjectType t = _type; SQObjectValue v = _unVal; _type = OT_FLOAT; _unVal.pUserPointer = Payload32(std::bit_cast<uint32_t>(f)); ReleaseObj(t, v); return *this; }
  SQ_INLINE SQObjectPtr& operator=(bool b) { SQObjectType t = _type; SQObjectValue v = _unVal; _type = OT_BOOL; _unVal.pUserPointer = Payload32(b ? 1u : 0u); ReleaseObj(t, v); return *this; }
  template <class T> SQ_INLINE SQObjectPtr& operator=(T* p) { return Assign(SQObjectPtr(p)); }

  SQ_INLINE void Null() {
    SQObjectType t = _type; SQObjectValue v = _unVal;
    _type = OT_NULL; _unVal.pUserPointer = nullptr;
    ReleaseObj(t, v);
  }

 private:
  SQ_INLINE SQObjectPtr& Assign(const SQObject& o) {
    SQObjectType t = _type; SQObjectValue v = _unVal;
    _type = o._type; _unVal = o._unVal;
    AddRefObj(_type, _unVal);
    ReleaseObj(t, v);
    return *this;
  }
};

#define sqtype(obj) ((obj)._type)
#define is_delegable(t) (sqtype(t) & SQOBJECT_DELEGABLE)
#define raw_type(obj) _RAW_TYPE((obj)._type)
#define _integer(obj) ((obj)._unVal.nInteger)
#define _float(obj) ((obj)._unVal.fFloat)
#define _string(obj) ((obj)._unVal.pString)
#define _table(obj) ((obj)._unVal.pTable)
#define _array(obj) ((obj)._unVal.pArray)
#define _closure(obj) ((obj)._unVal.pClosure)
#define _generator(obj) ((obj)._unVal.pGenerator)
#define _nativeclosure(obj) ((obj)._unVal.pNativeClosure)
#define _userdata(obj) ((obj)._unVal.pUserData)
#define _userpointer(obj) ((obj)._unVal.pUserPointer)
#define _thread(obj) ((obj)._unVal.pThread)
#define _funcproto(obj) ((obj)._unVal.pFunctionProto)
#define _class(obj) ((obj)._unVal.pClass)
#define _instance(obj) ((obj)._unVal.pInstance)
#define _delegable(obj) ((obj)._unVal.pDelegable)
#define _weakref(obj) ((obj)._unVal.pWeakRef)
#define _refcounted(obj) ((obj)._unVal.pRefCounted)
#define _rawval(obj) ((obj)._unVal.raw)
#define _stringval(obj) (obj)._unVal.pString->_val

// Float to integer as the x86 conversion does: truncation, NaN and out of range give INT_MIN.
inline SQInteger FloatToInt(SQFloat f) {
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<SQInteger>(f);
}
inline SQInteger tointeger(const SQObject& o) { return sqtype(o) == OT_FLOAT ? FloatToInt(_float(o)) : _integer(o); }
SQ_INLINE SQFloat tofloat(const SQObject& o) { return sqtype(o) == OT_INTEGER ? static_cast<SQFloat>(_integer(o)) : _float(o); }

// Same type and same payload bits (strings are interned, so identity is content).
SQ_INLINE bool RawEqual(const SQObject& a, const SQObject& b) {
  if (sqtype(a) != sqtype(b)) return false;
  switch (sqtype(a)) {
    case OT_NULL: return true;
    case OT_INTEGER: case OT_BOOL: case OT_FLOAT: return _rawval(a) == _rawval(b);
    default: return _userpointer(a) == _userpointer(b);
  }
}

// Truthiness: null, 0, false, a float equal to 0.0 and a null user pointer are false.
SQ_INLINE bool IsFalse(const SQObject& o) {
  switch (o._type) {
    case OT_NULL: return true;
    case OT_INTEGER: case OT_BOOL: return o._unVal.nInteger == 0;
    case OT_FLOAT: return o._unVal.fFloat == 0.0f;
    case OT_USERPOINTER: return o._unVal.pUserPointer == nullptr;
    default: return false;
  }
}

// Objects that can take part in reference cycles; the cycle collector walks them.
struct SQCollectable : SQRefCounted {
  SQCollectable* _gcnext = nullptr;
  SQCollectable* _gcprev = nullptr;
  SQSharedState* _sharedstate = nullptr;
  bool _marked = false;
  // References the host holds (sq_addref): together they hold one of _uiRef, and the collector
  // treats the object as a root while any is held.
  uint32_t _hostrefs = 0;
  explicit SQCollectable(SQSharedState* ss);
  ~SQCollectable() override;
  // Marks every object this one references.
  virtual void Mark(std::vector<SQCollectable*>& stack) = 0;
  // Drops every reference this one holds (breaks cycles).
  virtual void Finalize() = 0;
  virtual SQObjectType GetType() const = 0;
};

// The types whose objects are SQCollectable (cycle-collected).
SQ_INLINE bool IsCollectable(SQObjectType t) {
  constexpr SQUnsignedInteger kCollectable = _RT_TABLE | _RT_ARRAY | _RT_USERDATA | _RT_CLOSURE | _RT_NATIVECLOSURE |
                                             _RT_GENERATOR | _RT_THREAD | _RT_CLASS | _RT_INSTANCE;
  return (static_cast<SQUnsignedInteger>(t) & SQOBJECT_REF_COUNTED) && (static_cast<SQUnsignedInteger>(t) & kCollectable);
}

// Pushes an object on the marking stack when it is collectable and not yet marked.
void MarkObject(const SQObject& o, std::vector<SQCollectable*>& stack);

struct SQString : SQRefCounted {
  SQSharedState* _sharedstate;
  SQString* _nextinbucket;
  SQInteger _len;
  SQHash _hash;   // the language's string hash: decides table node positions
  SQHash _ihash;  // the intern table's hash (the language's hash for short strings)
  SQChar _val[1];
  static SQString* Create(SQSharedState* ss, const SQChar* s, SQInteger len = -1);
  void Release() override;
};

struct SQWeakRef : SQRefCounted {
  SQObject _obj;  // the referenced object, no reference held; null once it died
  void Release() override;
};

// A dying object's weak reference reads null from then on.
inline SQRefCounted::~SQRefCounted() {
  if (_weakref) {
    _weakref->_obj._type = OT_NULL;
    _weakref->_obj._unVal.pUserPointer = nullptr;
  }
}

SQHash HashString(const SQChar* s, size_t len);

SQ_INLINE SQHash HashObj(const SQObject& key) {
  switch (sqtype(key)) {
    case OT_STRING: return _string(key)->_hash;
    case OT_FLOAT: return static_cast<SQHash>(FloatToInt(_float(key)));
    case OT_BOOL: case OT_INTEGER: return static_cast<SQHash>(_integer(key));
    default: return static_cast<SQHash>(reinterpret_cast<uintptr_t>(_refcounted(key)) >> 3);
  }
}

struct SQDelegable : SQCollectable {
  SQTable* _delegate = nullptr;
  using SQCollectable::SQCollectable;
  bool SetDelegate(SQTable* t);
  bool GetMetaMethod(SQVM* v, SQMetaMethod mm, SQObjectPtr& res);
};

// Hash table with the node layout, collision handling and growth of the original, so that
// iteration order matches.
struct SQTable : SQDelegable {
  struct HashNode {
    SQObjectPtr val;
    SQObjectPtr key;
    HashNode* next = nullptr;
  };
  HashNode* _nodes = nullptr;
  SQInteger _numofnodes = 0;
  HashNode* _firstfree = nullptr;
  SQInteger _usednodes = 0;

  static SQTable* Create(SQSharedState* ss, SQInteger ninitialsize);
  SQTable(SQSharedState* ss, SQInteger ninitialsize);
  ~SQTable() override;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& stack) override;
  void Finalize() override;
  SQObjectType GetType() const override { return OT_TABLE; }

  HashNode* _Get(const SQObject& key, SQHash hash) const {
    HashNode* n = &_nodes[hash & (_numofnodes - 1)];
    do {
      if (RawEqual(n->key, key)) return n;
    } while ((n = n->next));
    return nullptr;
  }
  bool Get(const SQObject& key, SQObjectPtr& val) const {
    if (sqtype(key) == OT_NULL) return false;
    HashNode* n = _Get(key, HashObj(key));
    if (n) { val = n->val; return true; }
    return false;
  }
  bool Exists(const SQObject& key) const { return sqtype(key) != OT_NULL && _Get(key, HashObj(key)) != nullptr; }
  // Creates or overwrites; returns true when the key was new.
  bool NewSlot(const SQObjectPtr& key, const SQObjectPtr& val);
  // Whether key would be a new slot past the table's size limit.
  bool RefusesNewKey(const SQObject& key) const { return _usednodes >= SQ_MAX_TABLE_LENGTH && !Exists(key); }
  // Overwrites an existing key only.
  bool Set(const SQObject& key, const SQObjectPtr& val) {
    HashNode* n = sqtype(key) == OT_NULL ? nullptr : _Get(key, HashObj(key));
    if (n) { n->val = val; return true; }
    return false;
  }
  void Remove(const SQObject& key);
  // Iteration: returns the next position, or -1 at the end.
  SQInteger Next(SQInteger refpos, SQObjectPtr& outkey, SQObjectPtr& outval) const;
  SQInteger CountUsed() const { return _usednodes; }
  void Clear();
  SQTable* Clone();
  // Inserts a key known to be absent (its hash given).
  void InsertNew(const SQObjectPtr& key, const SQObjectPtr& val, SQHash hash);

 private:
  void EmptyNodes();
  void AllocNodes(SQInteger nsize);
  void Rehash(bool force);
};

struct SQArray : SQCollectable {
  std::vector<SQObjectPtr> _values;
  static SQArray* Create(SQSharedState* ss, SQInteger nsize);
  using SQCollectable::SQCollectable;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& stack) override;
  void Finalize() override { _values.clear(); }
  SQObjectType GetType() const override { return OT_ARRAY; }
  SQInteger Size() const { return static_cast<SQInteger>(_values.size()); }
  bool Get(SQInteger i, SQObjectPtr& val) const {
    if (i >= 0 && i < Size()) { val = _values[i]; return true; }
    return false;
  }
  bool Set(SQInteger i, const SQObjectPtr& val) {
    if (i >= 0 && i < Size()) { _values[i] = val; return true; }
    return false;
  }
  SQInteger Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
  SQArray* Clone();
};

struct SQUserData : SQDelegable {
  SQInteger _size = 0;
  SQRELEASEHOOK _hook = nullptr;
  SQUserPointer _typetag = nullptr;
  SQChar* _val = nullptr;
  static SQUserData* Create(SQSharedState* ss, SQInteger size);
  using SQDelegable::SQDelegable;
  ~SQUserData() override;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& stack) override;
  void Finalize() override;
  SQObjectType GetType() const override { return OT_USERDATA; }
};

// Runtime prototype: the plain-data prototype with literals turned into VM values.
struct SQInstruction {
  SQInt32 _arg1;
  uint8_t op;
  uint8_t _arg0;
  uint8_t _arg2;
  uint8_t _arg3;
};

struct SQOuterVar {
  uint32_t _type;  // 0 local, 1 symbol, 2 outer
  SQObjectPtr _src;
  SQObjectPtr _name;
};

struct SQLocalVarInfo {
  SQObjectPtr _name;
  SQUnsignedInteger _start_op = 0;
  SQUnsignedInteger _end_op = 0;
  SQUnsignedInteger _pos = 0;
};

struct SQLineInfo {
  SQInteger _line;
  SQInteger _op;
};

struct SQFunctionProto : SQRefCounted {
  SQObjectPtr _sourcename;
  SQObjectPtr _name;
  std::vector<SQObjectPtr> _literals;
  std::vector<SQObjectPtr> _parameters;
  std::vector<SQOuterVar> _outervalues;
  std::vector<SQLocalVarInfo> _localvarinfos;
  std::vector<SQLineInfo> _lineinfos;
  std::vector<SQInteger> _defaultparams;
  std::vector<SQInstruction> _instructions;
  std::vector<SQObjectPtr> _functions;
  SQInteger _stacksize = 0;
  bool _bgenerator = false;
  bool _varparams = false;
  void Release() override;
  // The source line of a frame whose next instruction is ip: that of the instruction that ran
  // last (or is running a call), the first line when none has run yet.
  SQInteger GetLine(const SQInstruction* ip) const;
};

struct SQClosure : SQCollectable {
  SQObjectPtr _function;  // the prototype
  std::vector<SQObjectPtr> _outervalues;
  std::vector<SQObjectPtr> _defaultparams;
  SQObjectPtr _env;  // weak reference to the bound environment, or null
  static SQClosure* Create(SQSharedState* ss, SQFunctionProto* func);
  using SQCollectable::SQCollectable;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& stack) override;
  void Finalize() override;
  SQObjectType GetType() const override { return OT_CLOSURE; }
  SQClosure* Clone();
  SQFunctionProto* Proto() const { return _funcproto(_function); }
};

struct SQNativeClosure : SQCollectable {
  SQFUNCTION _function = nullptr;
  std::vector<SQObjectPtr> _outervalues;
  SQInteger _nparamscheck = 0;
  std::vector<SQInteger> _typecheck;
  SQObjectPtr _name;
  SQObjectPtr _env;
  static SQNativeClosure* Create(SQSharedState* ss, SQFUNCTION func);
  using SQCollectable::SQCollectable;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& stack) override;
  void Finalize() override;
  SQObjectType GetType() const override { return OT_NATIVECLOSURE; }
  SQNativeClosure* Clone();
};

struct SQExceptionTrap {
  SQInteger _stackbase;
  SQInteger _stacksize;
  const SQInstruction* _ip;
  SQInteger _extarget;
};

struct SQCallInfo {
  const SQInstruction* _ip = nullptr;
  SQObjectPtr* _literals = nullptr;
  SQObjectPtr _closure;
  SQGenerator* _generator = nullptr;
  SQInteger _etraps = 0;
  SQInteger _prevstkbase = 0;
  SQInteger _prevtop = 0;
  SQInteger _target = -1;
  SQInteger _ncalls = 1;
  SQInteger _vargs_size = 0;
  SQInteger _vargs_base = 0;
  bool _root = false;
};

struct SQGenerator : SQCollectable {
  enum State { eRunning, eSuspended, eDead };
  SQObjectPtr _closure;
  std::vector<SQObjectPtr> _stack;
  std::vector<SQObjectPtr> _vargsstack;
  SQCallInfo _ci;
  std::vector<SQExceptionTrap> _etraps;
  State _state = eRunning;
  static SQGenerator* Create(SQSharedState* ss, SQClosure* closure);
  using SQCollectable::SQCollectable;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& stack) override;
  void Finalize() override;
  SQObjectType GetType() const override { return OT_GENERATOR; }
  void Kill() {
    _state = eDead;
    _stack.clear();
    _vargsstack.clear();
    _etraps.clear();
    _closure.Null();
  }
  bool Yield(SQVM* v);
  bool Resume(SQVM* v, SQInteger target);
};

constexpr SQInteger MEMBER_TYPE_METHOD = 0x01000000;
constexpr SQInteger MEMBER_TYPE_FIELD = 0x02000000;
inline bool IsMethodIdx(SQInteger i) { return (i & MEMBER_TYPE_METHOD) != 0; }
inline bool IsFieldIdx(SQInteger i) { return (i & MEMBER_TYPE_FIELD) != 0; }
inline SQInteger MemberIdx(SQInteger i) { return i & 0x00FFFFFF; }

struct SQClassMember {
  SQObjectPtr val;
  SQObjectPtr attrs;
};

struct SQClass : SQCollectable {
  SQClass* _base = nullptr;
  SQTable* _members = nullptr;
  std::vector<SQClassMember> _defaultvalues;
  std::vector<SQClassMember> _methods;
  SQObjectPtr _metamethods[MT_LAST];
  SQObjectPtr _attributes;
  SQUserPointer _typetag = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  bool _locked = false;
  SQInteger _udsize = 0;
  static SQClass* Create(SQSharedState* ss, SQClass* base);
  SQClass(SQSharedState* ss, SQClass* base);
  ~SQClass() override;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& stack) override;
  void Finalize() override;
  SQObjectType GetType() const override { return OT_CLASS; }
  bool NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
  void AddMember(std::vector<SQClassMember>& members, SQInteger type, const SQObjectPtr& key, const SQObjectPtr& val);
  bool Get(const SQObject& key, SQObjectPtr& val) const {
    if (sqtype(key) == OT_NULL) return false;
    if (const SQTable::HashNode* n = _members->_Get(key, HashObj(key))) {
      SQInteger i = _integer(n->val);
      const SQObjectPtr& o = IsFieldIdx(i) ? _defaultvalues[MemberIdx(i)].val : _methods[MemberIdx(i)].val;
      if (sqtype(o) == OT_WEAKREF) val = _weakref(o)->_obj;
      else val = o;
      return true;
    }
    return false;
  }
  bool SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val);
  bool GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval);
  void Lock() {
    for (SQClass* c = this; c; c = c->_base) c->_locked = true;
  }
  SQInstance* CreateInstance();
  SQInteger Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
};

struct SQInstance final : SQDelegable {
  SQClass* _class = nullptr;
  SQUserPointer _userpointer = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  std::vector<SQObjectPtr> _values;
  std::vector<char> _userdata;  // extra memory sized by the class
  SQInstance(SQSharedState* ss, SQClass* c);
  ~SQInstance() override;
  // Instance memory is recycled per thread: value classes (vectors, hit reports) make and free
  // one for every call that hands one over.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size) noexcept;
  void Release() override;
  void Mark(std::vector<SQCollectable*>& stack) override;
  void Finalize() override;
  SQObjectType GetType() const override { return OT_INSTANCE; }
  bool Get(const SQObject& key, SQObjectPtr& val) const {
    if (sqtype(key) == OT_NULL) return false;
    if (const SQTable::HashNode* n = _class->_members->_Get(key, HashObj(key))) {
      SQInteger i = _integer(n->val);
      const SQObjectPtr& o = IsFieldIdx(i) ? _values[MemberIdx(i)] : _class->_methods[MemberIdx(i)].val;
      if (sqtype(o) == OT_WEAKREF) val = _weakref(o)->_obj;
      else val = o;
      return true;
    }
    return false;
  }
  bool Set(const SQObject& key, const SQObjectPtr& val) {
    if (sqtype(key) == OT_NULL) return false;
    const SQTable::HashNode* n = _class->_members->_Get(key, HashObj(key));
    if (n && IsFieldIdx(_integer(n->val))) {
      _values[MemberIdx(_integer(n->val))] = val;
      return true;
    }
    return false;
  }
  bool InstanceOf(SQClass* trg) const {
    for (SQClass* p = _class; p; p = p->_base)
      if (p == trg) return true;
    return false;
  }
  SQInstance* Clone(SQSharedState* ss);
  bool GetMetaMethod(SQMetaMethod mm, SQObjectPtr& res) const {
    if (sqtype(_class->_metamethods[mm]) != OT_NULL) { res = _class->_metamethods[mm]; return true; }
    return false;
  }
};

// Inline where instances are made for every call that hands one over.
inline SQInstance* SQClass::CreateInstance() {
  if (!_locked) Lock();
  return new SQInstance(_sharedstate, this);
}

// State shared by a VM and all its threads.
struct SQSharedState {
  SQSharedState();
  ~SQSharedState();
  void Init(SQVM* rootvm);

  std::vector<SQString*> _strbuckets;
  SQInteger _strcount = 0;
  SQString* FindOrAddString(const SQChar* s, SQInteger len);
  void GrowStringBuckets();
  void RemoveString(SQString* s);

  SQCollectable* _gcchain = nullptr;
  void AddToChain(SQCollectable* c);
  void RemoveFromChain(SQCollectable* c);
  SQInteger CollectGarbage(SQVM* vm);

  SQObjectPtr _registry;
  SQObjectPtr _consts;
  SQObjectPtr _refstable;  // host-held references to strings, prototypes and weak references: object -> count
  SQObjectPtr _metamethodnames[MT_LAST];
  SQObjectPtr _constructoridx;
  SQObjectPtr _outofmemory;  // "not enough memory", made up front: raising it needs no memory
  std::vector<SQVM*> _threads;  // every VM of this state (no reference)
  SQVM* _rootvm = nullptr;

  SQObjectPtr _table_default_delegate;
  SQObjectPtr _array_default_delegate;
  SQObjectPtr _string_default_delegate;
  SQObjectPtr _number_default_delegate;
  SQObjectPtr _generator_default_delegate;
  SQObjectPtr _closure_default_delegate;
  SQObjectPtr _thread_default_delegate;
  SQObjectPtr _class_default_delegate;
  SQObjectPtr _instance_default_delegate;
  SQObjectPtr _weakref_default_delegate;

  SQCOMPILERERROR _compilererrorhandler = nullptr;
  SQPRINTFUNCTION _printfunc = nullptr;
  bool _debuginfo = false;
  bool _notifyallexceptions = false;
  std::vector<SQChar> _scratchpad;
  bool _closing = false;
  SQInteger _nativenesting = 0;  // execution loops and native calls of all its VMs, nested

  SQInteger GetMetaMethodIdxByName(const SQObject& name) const;
  SQChar* GetScratchPad(SQInteger size);
};

// Every object's creation and release links it in and out of the chain: kept inline, where the
// objects are made and freed.
SQ_INLINE void SQSharedState::AddToChain(SQCollectable* c) {
  c->_gcnext = _gcchain;
  c->_gcprev = nullptr;
  if (_gcchain) _gcchain->_gcprev = c;
  _gcchain = c;
}

SQ_INLINE void SQSharedState::RemoveFromChain(SQCollectable* c) {
  if (c->_gcprev) c->_gcprev->_gcnext = c->_gcnext;
  else if (_gcchain == c) _gcchain = c->_gcnext;
  if (c->_gcnext) c->_gcnext->_gcprev = c->_gcprev;
  c->_gcnext = c->_gcprev = nullptr;
}

inline SQCollectable::SQCollectable(SQSharedState* ss) : _sharedstate(ss) {
  if (ss) ss->AddToChain(this);
}

inline SQCollectable::~SQCollectable() {
  if (_sharedstate) _sharedstate->RemoveFromChain(this);
}

const SQChar* IdType2Name(SQObjectType type);
const SQChar* GetTypeName(const SQObject& o);
