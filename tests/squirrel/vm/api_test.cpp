// The C API as the binding layer uses it: stack discipline, calls re-entered from natives,
// instances with user pointers and release hooks, classes with _get/_set natives, weak
// references and host-held references.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "squirrel/vm/vm_fixture.h"

namespace {

void SetRootNative(HSQUIRRELVM v, const char* name, SQFUNCTION f, SQInteger nfree = 0) {
  // Free variables must already be on the stack; the root table goes below them.
  sq_newclosure(v, f, static_cast<SQUnsignedInteger>(nfree));
  sq_setnativeclosurename(v, -1, name);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 2);
}

// Pushes the root table and the value of its slot `name` above it.
bool PushRootSlot(HSQUIRRELVM v, const char* name) {
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  return SQ_SUCCEEDED(sq_get(v, -2));
}

TEST(SquirrelApi, StackOperationsKeepTheirCounts) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  SQInteger base = sq_gettop(v);
  sq_pushinteger(v, 1);
  sq_pushstring(v, "two", -1);
  sq_pushfloat(v, 3.5f);
  EXPECT_EQ(sq_gettop(v), base + 3);
  sq_remove(v, -2);
  EXPECT_EQ(sq_gettype(v, -1), OT_FLOAT);
  EXPECT_EQ(sq_gettype(v, -2), OT_INTEGER);
  sq_settop(v, base + 5);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_pop(v, 5);
  EXPECT_EQ(sq_gettop(v), base);
  sq_pushstring(v, nullptr, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_pushstring(v, "abc\0def", 7);
  EXPECT_EQ(sq_getsize(v, -1), 7);
  sq_settop(v, base);
}

// Numbers pushed in place and through the stack's growth read back as they were pushed.
TEST(SquirrelApi, PushedNumbersReadBackExactly) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  const SQInteger base = sq_gettop(v);
  const SQInteger n = 3000;  // past the first stack size
  for (SQInteger i = 0; i < n; i++) {
    switch (i % 3) {
      case 0: sq_pushinteger(v, i % 2 ? -i : INT32_MIN + i); break;
      case 1: sq_pushfloat(v, i % 2 ? -0.5f * static_cast<SQFloat>(i) : -0.0f); break;
      default: sq_pushbool(v, i % 2 ? SQTrue : SQFalse); break;
    }
  }
  ASSERT_EQ(sq_gettop(v), base + n);
  for (SQInteger i = 0; i < n; i++) {
    const SQInteger idx = base + 1 + i;
    SQInteger got = 0;
    SQFloat fl = 1.0f;
    SQBool b = SQFalse;
    switch (i % 3) {
      case 0:
        ASSERT_EQ(sq_gettype(v, idx), OT_INTEGER);
        sq_getinteger(v, idx, &got);
        EXPECT_EQ(got, i % 2 ? -i : INT32_MIN + i);
        break;
      case 1:
        ASSERT_EQ(sq_gettype(v, idx), OT_FLOAT);
        sq_getfloat(v, idx, &fl);
        EXPECT_EQ(std::bit_cast<uint32_t>(fl), std::bit_cast<uint32_t>(i % 2 ? -0.5f * static_cast<SQFloat>(i) : -0.0f));
        break;
      default:
        ASSERT_EQ(sq_gettype(v, idx), OT_BOOL);
        sq_getbool(v, idx, &b);
        EXPECT_EQ(b != SQFalse, i % 2 == 1);
        break;
    }
  }
  sq_settop(v, base);
}

// The value stack never moves, whatever its first size: the interpreter keeps pointers into it
// across calls.
TEST(SquirrelApi, TheStackGrowsInPlaceFromAnySize) {
  for (SQInteger initial : {1024, 3000}) {
    HSQUIRRELVM v = sq_open(initial);
    SQInteger count = 0;
    const HSQOBJECT* before = sq_getframevalues(v, &count);
    sq_reservestack(v, 1600000);
    EXPECT_EQ(sq_getframevalues(v, &count), before) << initial;
    sq_close(v);
  }
}

TEST(SquirrelApi, CallLeavesTheClosureAndRestoresTheTopOnFailure) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  ASSERT_TRUE(f.Run("function add(a, b) { return a + b; } function bad() { throw \"no\"; }"));
  SQInteger top = sq_gettop(v);
  ASSERT_TRUE(PushRootSlot(v, "add"));
  sq_pushroottable(v);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 40);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
  SQInteger r = 0;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &r)));
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sq_gettype(v, -2), OT_CLOSURE);  // the closure stays for the caller to pop
  sq_pop(v, 3);
  EXPECT_EQ(sq_gettop(v), top);

  sq_pushroottable(v);
  sq_pushstring(v, "bad", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)));
  EXPECT_EQ(f.LastError(), "no");
  EXPECT_EQ(sq_gettop(v), top + 2);
  sq_pop(v, 2);

  // A missing slot: sq_get pops the key and fails.
  sq_pushroottable(v);
  sq_pushstring(v, "missing", -1);
  EXPECT_TRUE(SQ_FAILED(sq_get(v, -2)));
  EXPECT_EQ(sq_gettop(v), top + 1);
  sq_pop(v, 1);
}

// twice(f, x): calls the script function f twice from native code.
SQInteger NativeTwice(HSQUIRRELVM v) {
  SQInteger x = 0;
  sq_getinteger(v, 3, &x);
  for (int i = 0; i < 2; i++) {
    sq_push(v, 2);
    sq_pushroottable(v);
    sq_pushinteger(v, x);
    if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) return SQ_ERROR;
    sq_getinteger(v, -1, &x);
    sq_pop(v, 2);
  }
  sq_pushinteger(v, x);
  return 1;
}

TEST(SquirrelApi, NativesReenterTheVm) {
  VmFixture f;
  SetRootNative(f.v, "twice", NativeTwice);
  EXPECT_EQ(f.Output("print(twice(function(x) { return x * 3; }, 2));"), "18");
  // Nested: the callback calls the native again.
  EXPECT_EQ(f.Output("print(twice(function(x) { return twice(function(y) { return y + 1; }, x); }, 0));"), "4");
  // An error inside the callback propagates through the native to a script catch.
  EXPECT_EQ(f.Output("try { twice(function(x) { throw \"inner\"; }, 0); } catch (e) { print(\"caught \" + e); }"),
            "caught inner");
  EXPECT_EQ(f.Output("local t = 0; for (local i = 0; i < 50; i++) t += twice(function(x) { return x + 1; }, i); print(t);"),
            "1325");
}

int g_released = 0;
void* g_releasedPtr = nullptr;
SQInteger CountRelease(SQUserPointer p, SQInteger) {
  g_released++;
  g_releasedPtr = p;
  return 1;
}

// A bound class: the constructor sets a user pointer and a release hook on the instance.
SQInteger ThingConstructor(HSQUIRRELVM v) {
  static int storage[4];
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  sq_setinstanceup(v, 1, &storage[n & 3]);
  sq_setreleasehook(v, 1, CountRelease);
  return 0;
}

SQInteger ThingSlot(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, reinterpret_cast<SQUserPointer>(0x1234)))) return SQ_ERROR;
  sq_pushinteger(v, p ? 1 : 0);
  return 1;
}

void BindThing(HSQUIRRELVM v) {
  sq_pushroottable(v);
  sq_pushstring(v, "Thing", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(v, SQFalse)));
  sq_settypetag(v, -1, reinterpret_cast<SQUserPointer>(0x1234));
  sq_pushstring(v, "constructor", -1);
  sq_newclosure(v, ThingConstructor, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "hasptr", -1);
  sq_newclosure(v, ThingSlot, 0);
  sq_newslot(v, -3, SQFalse);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

TEST(SquirrelApi, ReleaseHooksRunAtTheLastRelease) {
  VmFixture f;
  BindThing(f.v);
  g_released = 0;
  EXPECT_EQ(f.Output("local a = Thing(1); local b = a; print(a.hasptr()); a = null; print(\"|\" + b.hasptr());"), "1|1");
  EXPECT_EQ(g_released, 1);  // released when the script's frame went away
  g_released = 0;
  ASSERT_TRUE(f.Run("::keep <- Thing(2); ::keep2 <- [::keep];"));
  EXPECT_EQ(g_released, 0);
  ASSERT_TRUE(f.Run("::keep = null;"));
  EXPECT_EQ(g_released, 0);  // still in the array
  ASSERT_TRUE(f.Run("::keep2.clear();"));
  EXPECT_EQ(g_released, 1);

  // An instance made from the host without the constructor has no user pointer and no hook.
  g_released = 0;
  SQInteger top = sq_gettop(f.v);
  sq_pushroottable(f.v);
  sq_pushstring(f.v, "Thing", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(f.v, -2)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(f.v, -1)));
  SQUserPointer p = reinterpret_cast<SQUserPointer>(1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(f.v, -1, &p, nullptr)));
  EXPECT_EQ(p, nullptr);
  // A type tag that the class chain does not have is refused.
  EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(f.v, -1, &p, reinterpret_cast<SQUserPointer>(0x9999))));
  EXPECT_EQ(f.LastError(), "invalid type tag");
  sq_settop(f.v, top);
  EXPECT_EQ(g_released, 0);
}

// Natives as the call paths see them: what a frame holds, where the result goes and when what
// the frame held is released.
SQInteger NativeShape(HSQUIRRELVM v) {
  // this, the arguments, then the two free variables ("fv" and 7: sq_newclosure takes them from
  // the top down)
  std::string shape = "top=" + std::to_string(sq_gettop(v));
  for (SQInteger i = 2; i <= sq_gettop(v); i++) {
    sq_tostring(v, i);
    const SQChar* s = "";
    sq_getstring(v, -1, &s);
    shape += std::string(" ") + s;
    sq_pop(v, 1);
  }
  sq_pushstring(v, shape.c_str(), -1);
  return 1;
}
SQInteger NativeMany(HSQUIRRELVM v) {
  for (SQInteger i = 1; i <= 3; i++) sq_pushinteger(v, i);
  return 1;  // the top one
}
SQInteger NativeIdent(HSQUIRRELVM v) {
  sq_push(v, 2);
  return 1;
}
SQInteger NativeFail(HSQUIRRELVM v) { return sq_throwerror(v, "failed"); }
SQInteger NativeKept(HSQUIRRELVM v) {
  sq_push(v, -1);  // its free variable
  return 1;
}
SQInteger NativeReleased(HSQUIRRELVM v) {
  sq_pushinteger(v, g_released);
  return 1;
}

TEST(SquirrelApi, NativeFramesResultsAndReleases) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  BindThing(v);
  sq_pushinteger(v, 7);
  sq_pushstring(v, "fv", -1);
  SetRootNative(v, "shape", NativeShape, 2);
  SetRootNative(v, "many", NativeMany);
  SetRootNative(v, "ident", NativeIdent);
  SetRootNative(v, "fail", NativeFail);
  SetRootNative(v, "released", NativeReleased);
  sq_pushstring(v, "kept", -1);
  SetRootNative(v, "kept", NativeKept, 1);
  // The free variables follow the arguments, whatever their number.
  EXPECT_EQ(f.Output("print(shape() + \"|\" + shape(1, \"a\") + \"|\" + shape(1, 2, 3));"),
            "top=3 fv 7|top=5 1 a fv 7|top=6 1 2 3 fv 7");
  // The same frame when the host calls the native.
  SQInteger top = sq_gettop(v);
  ASSERT_TRUE(PushRootSlot(v, "shape"));
  sq_pushroottable(v);
  sq_pushinteger(v, 5);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)));
  const SQChar* s = "";
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "top=4 5 fv 7");
  sq_settop(v, top);
  // A native that pushes several values returns the top one, and the caller's locals are intact.
  EXPECT_EQ(f.Output("local a = 10; local r = many(); print(a + r); print(\" \" + (many() + many()));"), "13 6");
  struct Case {
    const char* script;
    const char* out;
  } cases[] = {
      // An argument held only by the call is released as the call returns.
      {"ident(Thing(1)); print(released());", "1"},
      // A result that holds a reference keeps it, in the target, until the target lets it go.
      {"local k = ident(Thing(1)); print(released()); k = null; print(released());", "01"},
      {"local k = [ident(Thing(1))]; print(released()); k.clear(); print(released());", "01"},
      // The target's old value is released when the result replaces it.
      {"local x = Thing(1); x = ident(5); print(released() + \" \" + x);", "1 5"},
      // `this` of a method call is released as well, once nothing else holds it.
      {"local t = Thing(1); t = t.hasptr(); print(released() + \" \" + t);", "1 1"},
      // A result taken from a free variable outlives the frame's slots.
      {"local s = kept() + kept(); print(s + released());", "keptkept0"},
      // A native that fails leaves the caller's locals as they were, the frame's values released.
      {"local a = 1; try { fail(Thing(1)); } catch (e) { print(e + a + released()); }", "failed11"},
  };
  for (const Case& c : cases) {
    g_released = 0;
    EXPECT_EQ(f.Output(c.script), c.out) << c.script;
  }
}

// sq_getnativeframe with the tag of Thing: the frame's size, whether `this` was read (and its
// user pointer set), and the free variable's data when it is a userdata.
SQInteger NativeFrameRead(HSQUIRRELVM v) {
  SQNativeFrame frame;
  const bool self = sq_getnativeframe(v, reinterpret_cast<SQUserPointer>(0x1234), &frame) != SQFalse;
  std::string r = std::to_string(frame.count) + (self ? " self" : " -") + (frame.self ? "+" : "");
  r += frame.freevar ? " fv=" + std::to_string(*static_cast<int*>(frame.freevar)) : " nofv";
  r += frame.values == nullptr || sq_gettype(v, 1) != frame.values[0]._type ? " BAD" : "";
  sq_pushstring(v, r.c_str(), -1);
  return 1;
}

TEST(SquirrelApi, NativeFrameReadInOneCall) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  BindThing(v);
  *static_cast<int*>(sq_newuserdata(v, sizeof(int))) = 42;
  SetRootNative(v, "frame", NativeFrameRead, 1);
  sq_pushinteger(v, 5);
  SetRootNative(v, "frameint", NativeFrameRead, 1);
  ASSERT_TRUE(f.Run("class Other {} class Derived extends Thing {}"));
  EXPECT_EQ(f.Output("print(frame() + \"|\" + frame.call(Thing(1), 0) + \"|\" + frame.call(Derived(1)) + \"|\" +"
                     " frame.call(Other()) + \"|\" + frame.call(Thing.instance()) + \"|\" + frameint.call(Thing(1)));"),
            "2 - fv=42|3 self+ fv=42|2 self+ fv=42|2 - fv=42|2 self fv=42|2 self+ nofv");
}

// _get/_set natives with a table as free variable, as the binding layer builds them.
SQInteger VarGet(HSQUIRRELVM v) {
  // 1 this, 2 key, 3 the table (free variable)
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawget(v, 3))) return sq_throwerror(v, "Member Variable not found");
  return 1;
}

SQInteger VarSet(HSQUIRRELVM v) {
  // 1 this, 2 key, 3 value, 4 the table
  sq_push(v, 2);
  sq_push(v, 3);
  sq_rawset(v, 4);
  return 0;
}

TEST(SquirrelApi, ClassesWithGetAndSetNatives) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  sq_pushroottable(v);
  sq_pushstring(v, "Props", -1);
  sq_newclass(v, SQFalse);
  sq_newtable(v);  // the property store shared by _get and _set
  sq_pushstring(v, "size", -1);
  sq_pushinteger(v, 10);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "_get", -1);
  sq_push(v, -2);
  sq_newclosure(v, VarGet, 1);
  sq_newslot(v, -4, SQFalse);
  sq_pushstring(v, "_set", -1);
  sq_push(v, -2);
  sq_newclosure(v, VarSet, 1);
  sq_newslot(v, -4, SQFalse);
  sq_pop(v, 1);
  sq_pushstring(v, "field", -1);
  sq_pushinteger(v, 1);
  sq_newslot(v, -3, SQFalse);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);

  EXPECT_EQ(f.Output("local p = Props(); print(p.size + \" \" + p.field);"), "10 1");
  EXPECT_EQ(f.Output("local p = Props(); p.size = 20; p.field = 5; print(Props().size + \" \" + p.field + \" \" + Props().field);"),
            "20 5 1");
  // A failing _get becomes the index error.
  EXPECT_EQ(f.Output("local p = Props(); print(p.nothing);"), "ERROR: the index 'nothing' does not exist");
  // Members cannot be added once instances exist.
  std::string err;
  EXPECT_FALSE(f.Run("Props.extra <- 1;", &err));
  EXPECT_EQ(err, "trying to modify a class that has already been instantiated");
}

TEST(SquirrelApi, WeakReferencesDieWithTheirObject) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  SQInteger top = sq_gettop(v);
  sq_newtable(v);
  sq_weakref(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_WEAKREF);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_pop(v, 1);
  sq_remove(v, -2);  // drop the only strong reference
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_settop(v, top);
  // Value types are their own weak reference.
  sq_pushinteger(v, 5);
  sq_weakref(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
  sq_settop(v, top);
}

TEST(SquirrelApi, HostReferencesKeepObjectsAlive) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  BindThing(v);
  g_released = 0;
  ASSERT_TRUE(f.Run("::t <- Thing(3);"));
  HSQOBJECT h;
  ASSERT_TRUE(PushRootSlot(v, "t"));
  sq_getstackobj(v, -1, &h);
  sq_addref(v, &h);
  sq_addref(v, &h);
  sq_pop(v, 2);
  ASSERT_TRUE(f.Run("::t = null;"));
  EXPECT_EQ(g_released, 0);
  EXPECT_FALSE(sq_release(v, &h));
  EXPECT_EQ(g_released, 0);
  EXPECT_TRUE(sq_release(v, &h));
  EXPECT_EQ(g_released, 1);

  // A host reference is a root for the cycle collector: a cycle it holds survives a collection
  // and goes with the next one once released.
  g_released = 0;
  std::string err;
  ASSERT_TRUE(f.Run("::cyc <- {}\n::cyc.t <- Thing(1); ::cyc.self <- ::cyc;", &err)) << err;
  ASSERT_TRUE(PushRootSlot(v, "cyc"));
  sq_getstackobj(v, -1, &h);
  sq_addref(v, &h);
  sq_pop(v, 2);
  ASSERT_TRUE(f.Run("::cyc = null;"));
  sq_collectgarbage(v);
  EXPECT_EQ(g_released, 0);
  sq_pushobject(v, h);
  sq_pushstring(v, "self", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_pop(v, 2);
  EXPECT_TRUE(sq_release(v, &h));
  EXPECT_EQ(g_released, 0);  // still in its cycle
  EXPECT_GE(sq_collectgarbage(v), 1);
  EXPECT_EQ(g_released, 1);

  // Strings are counted the same way.
  sq_pushstring(v, "held text", -1);
  sq_getstackobj(v, -1, &h);
  sq_addref(v, &h);
  sq_addref(v, &h);
  sq_pop(v, 1);
  EXPECT_FALSE(sq_release(v, &h));
  EXPECT_STREQ(sq_objtostring(&h), "held text");
  EXPECT_TRUE(sq_release(v, &h));
}

// A release hook that drops a host reference, as a bound object's destructor does.
HSQUIRRELVM g_hookVm = nullptr;
HSQOBJECT g_hookHeld;
SQInteger ReleaseHeldOnRelease(SQUserPointer, SQInteger) {
  g_released++;
  sq_release(g_hookVm, &g_hookHeld);
  return 1;
}

TEST(SquirrelApi, ClosingDropsHostReferencesAndHooksMayStillReleaseThem) {
  g_released = 0;
  HSQUIRRELVM v = sq_open(1024);
  g_hookVm = v;
  // The instance made first, then the table its hook releases: the table is freed first when
  // the VM closes, before the instance's hook runs.
  sq_newclass(v, SQFalse);
  sq_createinstance(v, -1);
  sq_setreleasehook(v, -1, ReleaseHeldOnRelease);
  HSQOBJECT inst;
  sq_getstackobj(v, -1, &inst);
  sq_addref(v, &inst);
  sq_newtable(v);
  sq_getstackobj(v, -1, &g_hookHeld);
  sq_addref(v, &g_hookHeld);
  sq_pop(v, 3);
  sq_close(v);  // both still held by the host
  EXPECT_EQ(g_released, 1);
  g_hookVm = nullptr;
}

// The root table's value of `name` as a raw handle (no reference taken).
HSQOBJECT RootValue(HSQUIRRELVM v, const char* name) {
  HSQOBJECT o;
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  sq_get(v, -2);
  sq_getstackobj(v, -1, &o);
  sq_pop(v, 2);
  return o;
}

HSQOBJECT IntegerValue(SQInteger n) {
  HSQOBJECT o;
  o._type = OT_INTEGER;
  o._unVal.pUserPointer = nullptr;
  o._unVal.nInteger = n;
  return o;
}

// A call made from handles in one go: whatever happens, the stack is as before (the result
// pushed over the function when asked for), the error of a failed call is the last error, and a
// value that cannot be called fails without touching it.
TEST(SquirrelApi, CallingFromHandlesLeavesTheStackAsItWas) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  ASSERT_TRUE(f.Run("sum <- 0; function add(a, b) { ::sum += a + b; return a * b; }\n"
                    "function bad(a, b) { throw \"no \" + a; }\nnative <- print;"));
  sq_pushroottable(v);
  HSQOBJECT env;
  sq_getstackobj(v, -1, &env);
  sq_pop(v, 1);
  const SQInteger top = sq_gettop(v);

  HSQOBJECT call[4] = {RootValue(v, "add"), env, IntegerValue(6), IntegerValue(7)};
  ASSERT_TRUE(SQ_SUCCEEDED(sq_callobjects(v, call, 4, SQFalse, SQFalse)));
  EXPECT_EQ(sq_gettop(v), top);
  HSQOBJECT sum = RootValue(v, "sum");
  EXPECT_EQ(sq_objtointeger(&sum), 13);

  call[0] = RootValue(v, "add");
  ASSERT_TRUE(SQ_SUCCEEDED(sq_callobjects(v, call, 4, SQTrue, SQFalse)));
  ASSERT_EQ(sq_gettop(v), top + 2);
  SQInteger product = 0;
  sq_getinteger(v, -1, &product);
  EXPECT_EQ(product, 42);
  EXPECT_EQ(sq_gettype(v, -2), OT_CLOSURE);
  sq_settop(v, top);

  struct Failure {
    const char* function;
    SQInteger count;
    const char* error;
  } failures[] = {
      {"bad", 4, "no 6"},
      {"add", 3, "wrong number of parameters"},
      {"sum", 4, "wrong number of parameters"},  // not callable: the last error stays
  };
  for (const Failure& c : failures) {
    call[0] = RootValue(v, c.function);
    for (SQBool retval : {SQFalse, SQTrue}) {
      EXPECT_TRUE(SQ_FAILED(sq_callobjects(v, call, c.count, retval, SQFalse))) << c.function;
      EXPECT_EQ(sq_gettop(v), top) << c.function;
      EXPECT_EQ(f.LastError(), c.error) << c.function;
    }
  }
  // A native is called too.
  HSQOBJECT text;
  sq_pushstring(v, "from a native", -1);
  sq_getstackobj(v, -1, &text);
  HSQOBJECT printing[3] = {RootValue(v, "native"), env, text};
  f.out.clear();
  EXPECT_TRUE(SQ_SUCCEEDED(sq_callobjects(v, printing, 3, SQFalse, SQFalse)));
  EXPECT_EQ(f.out, "from a native");
  sq_pop(v, 1);
  EXPECT_EQ(sq_gettop(v), top);
}

// Instances made straight into a handle hold the one host reference they are made with: a
// collection keeps them, the script may keep them longer, and the hook runs at the last release.
TEST(SquirrelApi, InstancesMadeIntoHandles) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  BindThing(v);
  g_released = 0;
  const HSQOBJECT thing = RootValue(v, "Thing");
  const SQInteger top = sq_gettop(v);
  static int storage = 0;

  HSQOBJECT a;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newinstanceobject(v, &thing, &a)));
  EXPECT_EQ(sq_gettop(v), top);
  sq_objsetinstanceup(&a, &storage, CountRelease);
  SQUserPointer p = nullptr;
  EXPECT_TRUE(sq_objinstanceup(&a, &p, reinterpret_cast<SQUserPointer>(0x1234)));
  EXPECT_EQ(p, &storage);
  sq_collectgarbage(v);
  EXPECT_EQ(g_released, 0);
  // The script keeps it past the handle.
  sq_pushroottable(v);
  sq_pushstring(v, "kept", -1);
  sq_pushobject(v, a);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  EXPECT_EQ(f.Output("print(kept.hasptr());"), "1");
  EXPECT_TRUE(sq_release(v, &a));
  EXPECT_EQ(g_released, 0);
  ASSERT_TRUE(f.Run("kept = null;"));
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(g_releasedPtr, &storage);

  // Released by the host alone: freed there.
  HSQOBJECT b;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newinstanceobject(v, &thing, &b)));
  sq_objsetinstanceup(&b, &storage, CountRelease);
  EXPECT_TRUE(sq_release(v, &b));
  EXPECT_EQ(g_released, 2);

  // Refused for anything but a class, without an error; setting a pointer on a non-instance
  // does nothing.
  sq_reseterror(v);
  HSQOBJECT refused = thing;
  const HSQOBJECT five = IntegerValue(5);
  EXPECT_TRUE(SQ_FAILED(sq_newinstanceobject(v, &five, &refused)));
  EXPECT_EQ(refused._type, OT_NULL);
  sq_getlasterror(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_pop(v, 1);
  sq_objsetinstanceup(&five, &storage, CountRelease);
  EXPECT_EQ(sq_gettop(v), top);
}

// Popping slots hands each value back after its slot has left the stack: a release hook that
// looks at the stack sees it without the slot being released.
SQInteger g_topSeenByHook = -1;
SQInteger RecordTopOnRelease(SQUserPointer, SQInteger) {
  g_topSeenByHook = sq_gettop(g_hookVm);
  return 1;
}

TEST(SquirrelApi, PoppedValuesAreReleasedOffTheStack) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  g_hookVm = v;
  BindThing(v);
  const HSQOBJECT thing = RootValue(v, "Thing");
  const SQInteger top = sq_gettop(v);
  for (SQInteger below : {0, 1, 2}) {
    for (SQInteger i = 0; i < below; i++) sq_pushinteger(v, i);
    sq_pushnewinstance(v, &thing);
    sq_setreleasehook(v, -1, RecordTopOnRelease);
    sq_pushinteger(v, 99);
    g_topSeenByHook = -1;
    sq_pop(v, 2 + below);
    EXPECT_EQ(g_topSeenByHook, top + below) << below;
    EXPECT_EQ(sq_gettop(v), top);
  }
  g_hookVm = nullptr;
}

TEST(SquirrelApi, ParamChecksAndTypeMasks) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  sq_pushroottable(v);
  sq_pushstring(v, "nat", -1);
  sq_newclosure(v, [](HSQUIRRELVM) -> SQInteger { return 0; }, 0);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, -2, ".n|bs")));
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  EXPECT_EQ(f.Output("nat(1, \"x\"); nat(true); print(\"ok\");"), "ok");
  EXPECT_EQ(f.Output("nat();"), "ERROR: wrong number of parameters");
  EXPECT_EQ(f.Output("nat(\"s\");"), "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float|bool'");
  sq_newclosure(v, [](HSQUIRRELVM) -> SQInteger { return 0; }, 0);
  EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 1, "q")));
  EXPECT_EQ(f.LastError(), "invalid typemask");
  sq_pop(v, 1);
}

SQInteger NativeYield(HSQUIRRELVM v) {
  sq_pushinteger(v, 7);
  return sq_suspendvm(v);
}

TEST(SquirrelApi, ThreadsSuspendAndWakeUpFromTheHost) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  SetRootNative(v, "pause", NativeYield);
  ASSERT_TRUE(f.Run("function worker(a) { local r = pause(); print(\"woke \" + r + \" \"); return a + r; }"));
  SQInteger top = sq_gettop(v);
  HSQUIRRELVM th = sq_newthread(v, 64);
  sq_pushroottable(th);
  sq_pushstring(th, "worker", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(th, -2)));
  sq_pushroottable(th);
  sq_pushinteger(th, 100);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(th, 2, SQTrue, SQFalse)));
  EXPECT_EQ(sq_getvmstate(th), SQ_VMSTATE_SUSPENDED);
  SQInteger r = 0;
  sq_getinteger(th, -1, &r);
  EXPECT_EQ(r, 7);
  sq_pop(th, 1);
  sq_pushinteger(th, 5);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(th, SQTrue, SQTrue, SQFalse)));
  sq_getinteger(th, -1, &r);
  EXPECT_EQ(r, 105);
  // Woken to its end, the thread keeps what the host pushed for the call, then the result.
  EXPECT_EQ(sq_gettop(th), 5);
  EXPECT_EQ(sq_gettype(th, 2), OT_CLOSURE);
  EXPECT_EQ(f.out, "woke 5 ");
  EXPECT_EQ(sq_getvmstate(th), SQ_VMSTATE_IDLE);
  EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(th, SQFalse, SQFalse, SQFalse)));
  sq_settop(v, top);
}

// The thread's stack after sq_wakeupvm, slot by slot.
std::string StackOf(HSQUIRRELVM v) {
  std::string s = "top=" + std::to_string(sq_gettop(v)) + " [";
  for (SQInteger i = 1; i <= sq_gettop(v); ++i) {
    if (i > 1) s += ", ";
    const SQChar* text = "";
    SQInteger n = 0;
    switch (sq_gettype(v, i)) {
      case OT_NULL: s += "null"; break;
      case OT_INTEGER: sq_getinteger(v, i, &n); s += "int:" + std::to_string(n); break;
      case OT_STRING: sq_getstring(v, i, &text); s += std::string("str:\"") + text + "\""; break;
      case OT_TABLE: s += "roottable"; break;
      case OT_CLOSURE: s += "closure"; break;
      default: s += "other"; break;
    }
  }
  return s + "]";
}

// A thread woken to its end, or into an error, keeps the slots its host pushed for the call it
// was suspended in (the function, `this`, the arguments) as they were, the result above them;
// a wakeup of the idle thread afterwards fails and changes nothing.
TEST(SquirrelApi, WakingAThreadLeavesTheSlotsOfItsCall) {
  struct Case {
    const char* function;
    bool withArgument, wakeupValue;
    bool succeeds;
    const char* stack;
  };
  const Case cases[] = {
      {"ends", true, true, true, "top=4 [closure, roottable, int:5, str:\"done 5\"]"},
      {"throws", false, true, false, "top=2 [closure, roottable]"},
      {"bare", false, false, true, "top=3 [closure, roottable, str:\"bare got null\"]"},
  };
  for (const Case& c : cases) {
    VmFixture f;
    HSQUIRRELVM v = f.v;
    ASSERT_TRUE(f.Run("function ends(n) { local r = suspend(\"s\"); return \"done \" + r; }\n"
                      "function throws() { local r = suspend(\"s\"); throw \"boom\"; }\n"
                      "function bare() { local r = suspend(\"s\"); return \"bare got \" + (r == null ? \"null\" : r); }\n"));
    HSQUIRRELVM th = sq_newthread(v, 64);
    sq_pushroottable(th);
    sq_pushstring(th, c.function, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(th, -2)));
    sq_remove(th, -2);
    sq_pushroottable(th);
    if (c.withArgument) sq_pushinteger(th, 5);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(th, c.withArgument ? 2 : 1, SQTrue, SQFalse))) << c.function;
    ASSERT_EQ(sq_getvmstate(th), SQ_VMSTATE_SUSPENDED) << c.function;
    sq_pop(th, 1);  // the value suspend() was given
    if (c.wakeupValue) sq_pushinteger(th, 5);
    EXPECT_EQ(SQ_SUCCEEDED(sq_wakeupvm(th, c.wakeupValue, c.succeeds, SQFalse)), c.succeeds) << c.function;
    EXPECT_EQ(StackOf(th), c.stack) << c.function;
    EXPECT_EQ(sq_getvmstate(th), SQ_VMSTATE_IDLE) << c.function;
    EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(th, SQFalse, SQTrue, SQFalse))) << c.function;
    EXPECT_EQ(StackOf(th), c.stack) << c.function << " after a wakeup of the idle thread";
    sq_pop(v, 1);
  }
}

TEST(SquirrelApi, SuspendingThroughANativeCallIsAnError) {
  VmFixture f;
  SetRootNative(f.v, "twice", NativeTwice);
  EXPECT_EQ(f.Output("local t = newthread(function() { return twice(function(x) { suspend(1); return x; }, 1); });"
                     " try { t.call(); } catch (e) { print(e); }"),
            "cannot suspend through native calls/metamethods");
}

TEST(SquirrelApi, CycleCollectorFreesWhatCountingCannot) {
  VmFixture f;
  BindThing(f.v);
  g_released = 0;
  ASSERT_TRUE(f.Run("::w <- null; function mk() { local a = {}; local b = { a = a, t = Thing(0) }; a.b <- b; ::w = b.weakref(); } mk();"));
  EXPECT_EQ(g_released, 0);
  EXPECT_EQ(f.Output("print(typeof ::w);"), "table");  // weakrefs in slots read as their object
  SQInteger n = sq_collectgarbage(f.v);
  EXPECT_GE(n, 2);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(f.Output("print(typeof ::w);"), "null");
  // Cycles through instances, closures, generators, suspended threads and classes.
  ASSERT_TRUE(f.Run(
      "class Node { next = null; data = null; constructor() { data = [this]; } }\n"
      "function mk2() {\n"
      "  local a = Node(); local b = Node(); a.next = b; b.next = a;\n"
      "  local t = {}; t.self <- t; t.f <- function() : (t) { return t; };\n"
      "  local g = (function() { yield 1; })(); local arr = [g]; arr.append(arr);\n"
      "  local th = newthread(function(x) { local q = {}; q.q <- q; suspend(q); return 1; }); th.call(1);\n"
      "  local c = class { static me = []; }; c.me.append(c); a.data.append(th);\n"
      "}\n"
      "for (local i = 0; i < 20; i++) mk2();"));
  EXPECT_GT(sq_collectgarbage(f.v), 100);
  EXPECT_EQ(sq_collectgarbage(f.v), 0);
  // Reachable objects survive.
  EXPECT_EQ(f.Output("::keep <- {}\n::keep.self <- ::keep; collectgarbage(); print(::keep.self == ::keep);"), "true");
}

// Bytecode streams in memory: the closure at the top written out, a stream read back.
bool WriteTopClosure(HSQUIRRELVM v, std::string& bytes) {
  return SQ_SUCCEEDED(sq_writeclosure(
      v, [](SQUserPointer up, SQUserPointer buf, SQInteger size) -> SQInteger {
        static_cast<std::string*>(up)->append(static_cast<const char*>(buf), static_cast<size_t>(size));
        return size;
      },
      &bytes));
}

bool ReadClosure(HSQUIRRELVM v, const std::string& bytes) {
  struct Reader { const std::string* s; size_t pos; } r{&bytes, 0};
  return SQ_SUCCEEDED(sq_readclosure(
      v,
      [](SQUserPointer up, SQUserPointer buf, SQInteger size) -> SQInteger {
        auto* rd = static_cast<Reader*>(up);
        size_t n = std::min(static_cast<size_t>(size), rd->s->size() - rd->pos);
        memcpy(buf, rd->s->data() + rd->pos, n);
        rd->pos += n;
        return static_cast<SQInteger>(n);
      },
      &r));
}

TEST(SquirrelApi, BytecodeRoundTripThroughTheStream) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  const char* src = "local s = 0; foreach (i, x in [1, 2, 3]) s += i * x; print(s);";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, static_cast<SQInteger>(strlen(src)), "rt", SQFalse)));
  std::string bytes;
  ASSERT_TRUE(WriteTopClosure(v, bytes));
  sq_pop(v, 1);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFA);
  ASSERT_TRUE(ReadClosure(v, bytes));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
  sq_pop(v, 1);
  EXPECT_EQ(f.out, "8");
  // Without the 0xFAFA tag the reader refuses the stream.
  EXPECT_FALSE(ReadClosure(v, bytes.substr(2)));
  EXPECT_EQ(f.LastError(), "invalid stream");
}

// A closure written with free variables or default parameters loads without their values, as
// its stream carries none: the parts that do not need them run, reading one is an error.
TEST(SquirrelApi, ClosuresWrittenWithFreeVariablesLoadWithoutTheirValues) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  ASSERT_TRUE(f.Run("local x = 5;\n"
                    "::uses <- function(a) : (x) { return a + x; };\n"
                    "::ignores <- function(a) : (x) { return a * 2; };\n"
                    "::nested <- function() : (x) { local h = function() : (x) { return x; }; return h(); };\n"
                    "::defaults <- function(a, b = 3) { return a + b; };"));
  auto roundTrip = [&](const char* name, const char* args) {
    std::string bytes;
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_get(v, -2);
    EXPECT_TRUE(WriteTopClosure(v, bytes));
    sq_pop(v, 2);
    EXPECT_TRUE(ReadClosure(v, bytes)) << f.LastError();
    sq_pushroottable(v);
    sq_pushstring(v, "loaded", -1);
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 2);
    return f.Output(std::string("print(loaded(") + args + "));");
  };
  EXPECT_EQ(roundTrip("uses", "1"), "ERROR: the free variable 'x' has no value (the closure was loaded without it)");
  EXPECT_EQ(roundTrip("ignores", "4"), "8");
  EXPECT_EQ(roundTrip("nested", ""), "ERROR: the free variable 'x' has no value (the closure was loaded without it)");
  EXPECT_EQ(roundTrip("defaults", "1"), "ERROR: wrong number of parameters");
  EXPECT_EQ(roundTrip("defaults", "1, 1"), "2");
}

}  // namespace

namespace {

int g_handled = 0;
std::string g_lastHandled;
SQInteger CountingHandler(HSQUIRRELVM v) {
  g_handled++;
  const SQChar* s = nullptr;
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &s))) g_lastHandled = s;
  return 0;
}

int g_compileErrors = 0;
std::string g_compileError;
void CompileErrorRecorder(HSQUIRRELVM, const SQChar* desc, const SQChar* src, SQInteger line, SQInteger col) {
  g_compileErrors++;
  g_compileError = std::string(src) + ":" + std::to_string(line) + ":" + std::to_string(col) + " " + desc;
}

TEST(SquirrelApi, ErrorHandlerRules) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  sq_newclosure(v, CountingHandler, 0);
  sq_seterrorhandler(v);
  ASSERT_TRUE(f.Run("function bad() { throw \"oops\"; }"));
  auto call = [&](const char* fn, SQBool raise) {
    sq_pushroottable(v);
    sq_pushstring(v, fn, -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, raise));
    sq_pop(v, 2);
    return ok;
  };
  g_handled = 0;
  EXPECT_FALSE(call("bad", SQFalse));
  EXPECT_EQ(g_handled, 0);
  EXPECT_FALSE(call("bad", SQTrue));
  EXPECT_EQ(g_handled, 1);
  EXPECT_EQ(g_lastHandled, "oops");
  // Caught errors reach the handler only with notify-all.
  ASSERT_TRUE(f.Run("function caught() { try { bad(); } catch (e) {} }"));
  g_handled = 0;
  EXPECT_TRUE(call("caught", SQTrue));
  EXPECT_EQ(g_handled, 0);
  sq_notifyallexceptions(v, SQTrue);
  EXPECT_TRUE(call("caught", SQTrue));
  EXPECT_EQ(g_handled, 1);
  sq_notifyallexceptions(v, SQFalse);

  // Compile errors go to the compiler-error callback only when raising errors.
  sq_setcompilererrorhandler(v, CompileErrorRecorder);
  g_compileErrors = 0;
  const char* src = "local x = ;";
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, src, 11, "snippet", SQFalse)));
  EXPECT_EQ(g_compileErrors, 0);
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, src, 11, "snippet", SQTrue)));
  EXPECT_EQ(g_compileErrors, 1);
  EXPECT_EQ(g_compileError.substr(0, 10), "snippet:1:");
  EXPECT_EQ(f.LastError(), "expression expected");

  // The handler runs with the failing frames still there, with room to report their overflow,
  // also when it is a script function calling others.
  ASSERT_TRUE(f.Run("function deep(n = 0) { return 1 + deep(n + 1); }"));
  g_handled = 0;
  EXPECT_FALSE(call("deep", SQTrue));
  EXPECT_EQ(g_handled, 1);
  EXPECT_EQ(g_lastHandled, "stack overflow");
  ASSERT_TRUE(f.Run("seterrorhandler(function(e) { print(\"handled \" + e); });"));
  f.out.clear();
  EXPECT_FALSE(call("deep", SQTrue));
  EXPECT_EQ(f.out, "handled stack overflow");
}

// A stop request from another thread ends scripts that never return, whatever their loop.
TEST(SquirrelApi, InterruptEndsEndlessScripts) {
  const char* scripts[] = {
      "while (true) {}",
      "for (local i = 0; ; i++) {}",
      "local i = 0; do { i++; } while (i >= 0 || true);",
      "function f(n) { return f(n + 1) + 1; } while (true) { try { f(0); } catch (e) {} }",
      "function g() { return g(); } g();",
      "local a = [1]; while (true) foreach (x in a) { try { while (true) {} } catch (e) {} }",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    VmFixture f;
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      sq_setinterrupt(SQTrue);
    });
    std::string error;
    EXPECT_FALSE(f.Run(script, &error));
    stopper.join();
    EXPECT_EQ(error, "script stopped: the program is ending");
    EXPECT_EQ(sq_getinterrupt(), SQTrue);
    sq_setinterrupt(SQFalse);
    EXPECT_TRUE(f.Run("local n = 0; for (local i = 0; i < 10; i++) n += i;"));
  }
}

}  // namespace

namespace {

std::string g_funcName = "unset";
SQInteger CallerName(HSQUIRRELVM v) {
  SQStackInfos si;
  if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &si))) g_funcName = si.funcname ? si.funcname : "(null)";
  return 0;
}

// Stack effects and results of the calls a binding layer makes, where they are easy to get
// wrong: what is left on the stack after a failure, and which failures set a message.
TEST(SquirrelApi, StackEffectsOfFailuresAndQuirks) {
  VmFixture f;
  HSQUIRRELVM v = f.v;
  SQInteger base = sq_gettop(v);

  // A call that cannot start reports to the error handler even without raiseerror, when no
  // script frame is there to do it.
  sq_newclosure(v, CountingHandler, 0);
  sq_seterrorhandler(v);
  ASSERT_TRUE(f.Run("function two(a, b) { return a + b; }"));
  g_handled = 0;
  sq_pushroottable(v);
  sq_pushstring(v, "two", -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
  EXPECT_EQ(g_handled, 1);
  EXPECT_EQ(g_lastHandled, "wrong number of parameters");
  sq_settop(v, base);

  // Calling what is not callable fails with no message and leaves the callee.
  sq_reseterror(v);
  sq_pushinteger(v, 5);
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)));
  EXPECT_EQ(sq_gettop(v), base + 1);
  sq_getlasterror(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_settop(v, base);

  // rawdeleteslot without pushval leaves the key; with pushval the key becomes the old value.
  sq_newtable(v);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 1);
  sq_rawset(v, -3);
  sq_pushstring(v, "k", -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawdeleteslot(v, -2, SQFalse)));
  EXPECT_EQ(sq_gettop(v), base + 2);
  EXPECT_EQ(sq_gettype(v, -1), OT_STRING);
  sq_pop(v, 1);
  sq_pushstring(v, "k", -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawdeleteslot(v, -2, SQTrue)));
  EXPECT_EQ(sq_gettop(v), base + 2);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_pop(v, 1);

  // rawset with a null key fails and leaves key and value.
  sq_pushnull(v);
  sq_pushinteger(v, 2);
  EXPECT_TRUE(SQ_FAILED(sq_rawset(v, -3)));
  EXPECT_EQ(f.LastError(), "null key");
  EXPECT_EQ(sq_gettop(v), base + 3);
  sq_settop(v, base);

  // rawset on a class with instances ignores the member and succeeds.
  sq_newclass(v, SQFalse);
  sq_createinstance(v, -1);
  sq_pop(v, 1);
  sq_pushstring(v, "late", -1);
  sq_pushinteger(v, 3);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawset(v, -3)));
  EXPECT_EQ(sq_gettop(v), base + 1);
  sq_pushstring(v, "late", -1);
  EXPECT_TRUE(SQ_FAILED(sq_rawget(v, -2)));
  sq_settop(v, base);

  // Cloning what cannot be cloned.
  sq_pushinteger(v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_clone(v, -1)));
  EXPECT_EQ(f.LastError(), "unexpected type integer");
  EXPECT_EQ(sq_gettop(v), base + 1);
  sq_settop(v, base);

  // A failing write.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, "return 1;", 9, "w", SQFalse)));
  EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, [](SQUserPointer, SQUserPointer, SQInteger size) -> SQInteger {
    return size == 2 ? 2 : 0;
  }, nullptr)));
  EXPECT_EQ(f.LastError(), "io error (write function failure)");
  sq_settop(v, base);

  // Unnamed functions have no name in the stack infos.
  SetRootNative(v, "callername", CallerName);
  ASSERT_TRUE(f.Run("(function() { callername(); })(); function named() { callername(); } "));
  EXPECT_EQ(g_funcName, "(null)");
  ASSERT_TRUE(f.Run("named();"));
  EXPECT_EQ(g_funcName, "named");
  EXPECT_EQ(sq_gettop(v), base);
}

}  // namespace
