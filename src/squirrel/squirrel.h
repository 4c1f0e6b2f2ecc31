#pragma once
// The C API of our Squirrel 2.2 VM: 32-bit integers, 32-bit floats, 8-bit chars. Stack indices
// > 0 count from the current frame base (in a native, 1 is `this`), < 0 from the top (-1 = top).
#include <cstddef>
#include <cstdint>

#define SQUIRREL_VERSION "Squirrel 2.2.2 stable"

typedef int32_t SQInteger;
typedef uint32_t SQUnsignedInteger;
typedef uint32_t SQHash;
typedef int32_t SQInt32;
typedef float SQFloat;
typedef char SQChar;
typedef SQUnsignedInteger SQBool;
typedef SQInteger SQRESULT;
typedef void* SQUserPointer;
typedef int32_t SQRawObjectVal;

#define SQTrue (1)
#define SQFalse (0)
#define _SC(a) a

#define SQ_OK (0)
#define SQ_ERROR (-1)
#define SQ_SUSPEND_FLAG (-666)
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)

#define SQ_VMSTATE_IDLE 0
#define SQ_VMSTATE_RUNNING 1
#define SQ_VMSTATE_SUSPENDED 2

#define SQ_BYTECODE_STREAM_TAG 0xFAFA
#define SQ_MATCHTYPEMASKSTRING (-99999)

// Sizes a script can ask for are limited: beyond these a script gets an error ("not enough
// memory") instead of exhausting the process.
#define SQ_MAX_STRING_LENGTH (1 << 28)
#define SQ_MAX_ARRAY_LENGTH (1 << 26)
// Slots of one table (its nodes take about as much memory as the longest array).
#define SQ_MAX_TABLE_LENGTH (1 << 24)
#define SQ_MAX_BLOB_SIZE (1 << 30)

// Type tag bits.
#define SQOBJECT_REF_COUNTED 0x08000000
#define SQOBJECT_NUMERIC 0x04000000
#define SQOBJECT_DELEGABLE 0x02000000
#define SQOBJECT_CANBEFALSE 0x01000000

// Raw type bits; also the bits of native parameter type masks.
#define _RT_MASK 0x00FFFFFF
#define _RAW_TYPE(type) ((type) & _RT_MASK)
#define _RT_NULL 0x00000001
#define _RT_INTEGER 0x00000002
#define _RT_FLOAT 0x00000004
#define _RT_BOOL 0x00000008
#define _RT_STRING 0x00000010
#define _RT_TABLE 0x00000020
#define _RT_ARRAY 0x00000040
#define _RT_USERDATA 0x00000080
#define _RT_CLOSURE 0x00000100
#define _RT_NATIVECLOSURE 0x00000200
#define _RT_GENERATOR 0x00000400
#define _RT_USERPOINTER 0x00000800
#define _RT_THREAD 0x00001000
#define _RT_FUNCPROTO 0x00002000
#define _RT_CLASS 0x00004000
#define _RT_INSTANCE 0x00008000
#define _RT_WEAKREF 0x00010000

enum SQObjectType : uint32_t {
  OT_NULL = (_RT_NULL | SQOBJECT_CANBEFALSE),
  OT_INTEGER = (_RT_INTEGER | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE),
  OT_FLOAT = (_RT_FLOAT | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE),
  OT_BOOL = (_RT_BOOL | SQOBJECT_CANBEFALSE),
  OT_STRING = (_RT_STRING | SQOBJECT_REF_COUNTED),
  OT_TABLE = (_RT_TABLE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_ARRAY = (_RT_ARRAY | SQOBJECT_REF_COUNTED),
  OT_USERDATA = (_RT_USERDATA | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_CLOSURE = (_RT_CLOSURE | SQOBJECT_REF_COUNTED),
  OT_NATIVECLOSURE = (_RT_NATIVECLOSURE | SQOBJECT_REF_COUNTED),
  OT_GENERATOR = (_RT_GENERATOR | SQOBJECT_REF_COUNTED),
  OT_USERPOINTER = _RT_USERPOINTER,
  OT_THREAD = (_RT_THREAD | SQOBJECT_REF_COUNTED),
  OT_FUNCPROTO = (_RT_FUNCPROTO | SQOBJECT_REF_COUNTED),
  OT_CLASS = (_RT_CLASS | SQOBJECT_REF_COUNTED),
  OT_INSTANCE = (_RT_INSTANCE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_WEAKREF = (_RT_WEAKREF | SQOBJECT_REF_COUNTED)
};

#define ISREFCOUNTED(t) ((t) & SQOBJECT_REF_COUNTED)

// The VM's object kinds; defined by the VM, opaque to hosts.
struct SQVM;
struct SQRefCounted;
struct SQTable;
struct SQArray;
struct SQString;
struct SQClosure;
struct SQGenerator;
struct SQNativeClosure;
struct SQUserData;
struct SQFunctionProto;
struct SQClass;
struct SQInstance;
struct SQDelegable;
struct SQWeakRef;

typedef SQVM* HSQUIRRELVM;

union SQObjectValue {
  SQTable* pTable;
  SQArray* pArray;
  SQClosure* pClosure;
  SQGenerator* pGenerator;
  SQNativeClosure* pNativeClosure;
  SQString* pString;
  SQUserData* pUserData;
  SQInteger nInteger;
  SQFloat fFloat;
  SQUserPointer pUserPointer;
  SQFunctionProto* pFunctionProto;
  SQRefCounted* pRefCounted;
  SQDelegable* pDelegable;
  SQVM* pThread;
  SQClass* pClass;
  SQInstance* pInstance;
  SQWeakRef* pWeakRef;
  SQRawObjectVal raw;
};

// A raw value handle: type tag and payload. Holding one takes no reference (see sq_addref).
struct SQObject {
  SQObjectType _type;
  SQObjectValue _unVal;
};
typedef SQObject HSQOBJECT;

struct SQStackInfos {
  const SQChar* funcname;
  const SQChar* source;
  SQInteger line;
};

typedef SQInteger (*SQFUNCTION)(HSQUIRRELVM);
typedef SQInteger (*SQRELEASEHOOK)(SQUserPointer, SQInteger size);
typedef void (*SQCOMPILERERROR)(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                                SQInteger column);
typedef void (*SQPRINTFUNCTION)(HSQUIRRELVM, const SQChar*, ...);
typedef SQInteger (*SQWRITEFUNC)(SQUserPointer up, SQUserPointer buffer, SQInteger size);
typedef SQInteger (*SQREADFUNC)(SQUserPointer up, SQUserPointer buffer, SQInteger size);
typedef SQInteger (*SQLEXREADFUNC)(SQUserPointer up);

struct SQRegFunction {
  const SQChar* name;
  SQFUNCTION f;
  SQInteger nparamscheck;
  const SQChar* typemask;
};

// VM
HSQUIRRELVM sq_open(SQInteger initialstacksize);
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize);
void sq_seterrorhandler(HSQUIRRELVM v);
void sq_close(HSQUIRRELVM v);
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQRESULT sq_suspendvm(HSQUIRRELVM v);
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror);
SQInteger sq_getvmstate(HSQUIRRELVM v);
// Stops the scripts of every VM of the process: while the request stands, entering a script
// function and jumping back in a loop raise an error, so a script that never returns ends.
// Safe from any thread (a quit request or a signal watcher sets it).
void sq_setinterrupt(SQBool on);
SQBool sq_getinterrupt();

// Compiler
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror);
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror);
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable);
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);

// Stack
void sq_push(HSQUIRRELVM v, SQInteger idx);
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
void sq_poptop(HSQUIRRELVM v);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
void sq_reservestack(HSQUIRRELVM v, SQInteger nsize);
SQInteger sq_cmp(HSQUIRRELVM v);
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx);

// Object creation and access
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size);
void sq_newtable(HSQUIRRELVM v);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask);
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx);
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_pushnull(HSQUIRRELVM v);
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx);
SQBool sq_instanceof(HSQUIRRELVM v);
void sq_tostring(HSQUIRRELVM v, SQInteger idx);
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c);
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p);
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag);
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag);
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);
SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize);
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams,
                           SQUnsignedInteger* nfreevars);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name);
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag);
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize);
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase);
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx);
// Pushes a new instance of the class held in *cls, as sq_createinstance does for a class on the
// stack (nothing is pushed when it is no class).
SQRESULT sq_pushnewinstance(HSQUIRRELVM v, const HSQOBJECT* cls);
// A new instance of the class held in *cls, straight into a handle: *out holds one host
// reference to it, as after sq_addref, and the stack is left alone. SQ_ERROR (out reset, nothing
// raised) when it is no class or the state is closing.
SQRESULT sq_newinstanceobject(HSQUIRRELVM v, const HSQOBJECT* cls, HSQOBJECT* out);
// Sets an instance value's user pointer and release hook; other values are left alone.
void sq_objsetinstanceup(const HSQOBJECT* o, SQUserPointer p, SQRELEASEHOOK hook);
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx);
void sq_weakref(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t);

// Object manipulation
void sq_pushroottable(HSQUIRRELVM v);
void sq_pushregistrytable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
SQRESULT sq_setroottable(HSQUIRRELVM v);
SQRESULT sq_setconsttable(HSQUIRRELVM v);
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize);
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx);
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos);
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx);

// Calls
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);
// A call from the host in one go: pushes objs[0..n) (the function, this and the arguments) and
// calls as sq_call with n - 1 parameters. Then the function is popped as well, unless retval asked
// for the result, which is pushed over it as sq_call leaves them. When the call fails the stack
// is as it was before.
SQRESULT sq_callobjects(HSQUIRRELVM v, const HSQOBJECT* objs, SQInteger n, SQBool retval, SQBool raiseerror);
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror);
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx);
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err);
void sq_reseterror(HSQUIRRELVM v);
void sq_getlasterror(HSQUIRRELVM v);
// The source name and line of the script frame where the last error that ended a call from
// the host was raised (the innermost frame of that call); SQ_ERROR when no script frame was.
SQRESULT sq_getlasterrorpos(HSQUIRRELVM v, const SQChar** source, SQInteger* line);

// In-place reads for natives that take many arguments (the binding's call thunks). The values
// of the running call's frame from stack index 1 (`this`), *count of them (as sq_gettop): valid
// until the stack next changes (a push or a call may move it).
const HSQOBJECT* sq_getframevalues(HSQUIRRELVM v, SQInteger* count);
// The data of a userdata value; null for other values.
SQUserPointer sq_objuserdata(const HSQOBJECT* o);
// The user pointer of an instance value when its class is, or derives from, the class tagged
// `typetag` (any class when typetag is null). False, raising nothing, for other values and
// classes (sq_getinstanceup raises the error those get).
SQBool sq_objinstanceup(const HSQOBJECT* o, SQUserPointer* p, SQUserPointer typetag);
// All a call thunk reads of the running native's frame, in one call: its values from stack index
// 1 and their count (as sq_getframevalues), the data of the last value when it is a userdata (the
// free variable of a binding closure; else null) and, when `this` is an instance read as
// sq_objinstanceup reads it with `typetag`, its user pointer. Returns whether `self` was read
// (null otherwise); the frame's pointers are valid as sq_getframevalues's are.
typedef struct tagSQNativeFrame {
  const HSQOBJECT* values;
  SQInteger count;
  SQUserPointer freevar;
  SQUserPointer self;
} SQNativeFrame;
SQBool sq_getnativeframe(HSQUIRRELVM v, SQUserPointer typetag, SQNativeFrame* frame);

// Raw object handling
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po);
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj);
void sq_addref(HSQUIRRELVM v, HSQOBJECT* po);
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po);
void sq_resetobject(HSQOBJECT* po);
const SQChar* sq_objtostring(HSQOBJECT* o);
SQBool sq_objtobool(HSQOBJECT* o);
SQInteger sq_objtointeger(HSQOBJECT* o);
SQFloat sq_objtofloat(HSQOBJECT* o);
SQRESULT sq_getobjtypetag(HSQOBJECT* o, SQUserPointer* typetag);

// Garbage collection
SQInteger sq_collectgarbage(HSQUIRRELVM v);

// Bytecode
SQRESULT sq_writeclosure(HSQUIRRELVM vm, SQWRITEFUNC writef, SQUserPointer up);
SQRESULT sq_readclosure(HSQUIRRELVM vm, SQREADFUNC readf, SQUserPointer up);

// Memory
void* sq_malloc(SQUnsignedInteger size);
void* sq_realloc(void* p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize);
void sq_free(void* p, SQUnsignedInteger size);

// Debugging
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si);
void sq_setdebughook(HSQUIRRELVM v);

// Helpers
#define sq_isnumeric(o) ((o)._type & SQOBJECT_NUMERIC)
#define sq_istable(o) ((o)._type == OT_TABLE)
#define sq_isarray(o) ((o)._type == OT_ARRAY)
#define sq_isfunction(o) ((o)._type == OT_FUNCPROTO)
#define sq_isclosure(o) ((o)._type == OT_CLOSURE)
#define sq_isgenerator(o) ((o)._type == OT_GENERATOR)
#define sq_isnativeclosure(o) ((o)._type == OT_NATIVECLOSURE)
#define sq_isstring(o) ((o)._type == OT_STRING)
#define sq_isinteger(o) ((o)._type == OT_INTEGER)
#define sq_isfloat(o) ((o)._type == OT_FLOAT)
#define sq_isuserpointer(o) ((o)._type == OT_USERPOINTER)
#define sq_isuserdata(o) ((o)._type == OT_USERDATA)
#define sq_isthread(o) ((o)._type == OT_THREAD)
#define sq_isnull(o) ((o)._type == OT_NULL)
#define sq_isclass(o) ((o)._type == OT_CLASS)
#define sq_isinstance(o) ((o)._type == OT_INSTANCE)
#define sq_isbool(o) ((o)._type == OT_BOOL)
#define sq_isweakref(o) ((o)._type == OT_WEAKREF)
#define sq_type(o) ((o)._type)
