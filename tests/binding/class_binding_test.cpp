/*
 * Binds a few small structs to script classes with BindAll, runs scripts against them and compares
 * the printed text with the expected one. The structs cover pooled, derived, default-built and
 * never-built instances, and values are followed both ways: member access, method arguments and
 * results, and copies handed to a script callback. Classes have to be bound anew in each test,
 * since the fixture opens a new VM for it. Refused accesses are counted through a message box
 * recorder.
 */
#include <cmath>
#include <string>

#include "binding_fixture.h"
#include "platform/system.h"

namespace {

using bindingtest::BindingTest;

struct Vec {
  float x = 0, y = 0, z = 0;
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  void Scale(float f) {
    x *= f;
    y *= f;
    z *= f;
  }
  Vec Added(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
};

struct Hit : Vec {
  int32_t part = 3;
};

// level and touched are not bound as variables: scripts reach level through the GetLevel/SetLevel
// property, and touched changes in Touch alone.
struct Thing {
  int32_t count = 0;
  float speed = 1.5f;
  bool active = false;
  std::string name = "n";
  int16_t small = 7;

  int32_t GetLevel() const { return level; }
  void SetLevel(int32_t v) { level = v; }
  int32_t Fixed() const { return 42; }
  Thing* Self() { return this; }
  int32_t Sum3(int32_t a, int32_t b, int32_t c) { return a + b + c; }
  // The float is cut to its first three characters: 2 becomes "2.000000" and then "2.0".
  std::string Describe(const char* prefix, float f, bool b) { return std::string(prefix) + ":" + std::to_string(f).substr(0, 3) + (b ? "T" : "F"); }
  float Dot(const Vec* v) { return v ? v->x + v->y + v->z : -1.0f; }
  void Touch() { ++touched; }
  int32_t level = 1;
  int32_t touched = 0;
};

// Parameters of each scalar kind, read back: what the thunks make of any script value.
struct Conversions {
  int32_t Int(int32_t v) { return v; }
  float Float(float v) { return v; }
  bool Bool(bool v) { return v; }
  int16_t Short(int16_t v) { return v; }
  static int32_t Twice(int32_t v) { return 2 * v; }
};

// Bound with NoConstructor, so a script instance has no C++ object behind it; pokes is static so
// that a test can read it without one.
struct Unbuildable {
  int32_t value = 5;
  void Poke() { ++pokes; }
  static inline int pokes = 0;
};

void BindAll(HSQUIRRELVM vm) {
  Sqrat::RootTable root(vm);
  Sqrat::Class<Vec, Sqrat::BoostAllocator<Vec>> vec(vm);
  vec.Var("x", &Vec::x).Var("y", &Vec::y).Var("z", &Vec::z).Func("Length", &Vec::Length).Func("Scale", &Vec::Scale)
      .Func("Added", &Vec::Added);
  root.Bind("Vec", vec);
  // Hit comes after Vec because its script class extends Vec's and takes over the members bound
  // there.
  Sqrat::DerivedClass<Hit, Vec, Sqrat::BoostAllocator<Hit>> hit(vm);
  hit.Var("part", &Hit::part);
  root.Bind("Hit", hit);
  Sqrat::Class<Thing> thing(vm);
  thing.Var("count", &Thing::count)
      .Var("speed", &Thing::speed)
      .Var("active", &Thing::active)
      .Var("stName", &Thing::name)
      .Var("small", &Thing::small)
      .Prop("level", &Thing::GetLevel, &Thing::SetLevel)
      .Prop("fixed", &Thing::Fixed)
      .Func("Self", &Thing::Self)
      .Func("Sum3", &Thing::Sum3)
      .Func("Describe", &Thing::Describe)
      .Func("Dot", &Thing::Dot)
      .Func("Touch", &Thing::Touch);
  root.Bind("Thing", thing);
  Sqrat::Class<Unbuildable, Sqrat::NoConstructor<Unbuildable>> unbuildable(vm);
  unbuildable.Var("value", &Unbuildable::value).Func("Poke", &Unbuildable::Poke);
  root.Bind("Unbuildable", unbuildable);
  Sqrat::Class<Conversions> conversions(vm);
  conversions.Func("Int", &Conversions::Int)
      .Func("Float", &Conversions::Float)
      .Func("Bool", &Conversions::Bool)
      .Func("Short", &Conversions::Short)
      .StaticFunc("Twice", &Conversions::Twice);
  root.Bind("Conversions", conversions);
}

TEST_F(BindingTest, MembersAndPropertiesReadAndWrite) {
  BindAll(vm);
  ASSERT_TRUE(Run(R"(
    local t = Thing();
    print(t.count + " " + t.speed + " " + t.active + " " + t.stName + " " + t.small + " " + t.level + " " + t.fixed + "\n");
    t.count = 2.9; t.speed = 3; t.active = 1; t.stName = 55; t.small = 70000; t.level = 9;
    print(t.count + " " + t.speed + " " + t.active + " " + t.stName + " " + t.small + " " + t.level + " " + t._get2("level") + "\n");
  )")) << lastError;
  // Writes convert to the member's type: 2.9 is cut to 2, 1 becomes true, 55 becomes text, and
  // 70000 keeps its low 16 bits, 70000 - 65536 = 4464. The final 9 is level read by name through
  // _get2.
  EXPECT_EQ(Out(), "0 1.5 false n 7 1 42\n2 3 true 55 4464 9 9\n");
}

TEST_F(BindingTest, MethodsTakeAndReturnValuesAndPointers) {
  BindAll(vm);
  ASSERT_TRUE(Run(R"(
    local t = Thing();
    print(t.Sum3(1, 2, 3) + " " + t.Describe(42, 2, "") + "\n");
    local a = t.Self(); local b = t.Self();
    a.count = 5;
    print((a == b) + " " + b.count + " " + t.count + "\n");
    local v = Vec(1, 2, 3);          // constructor arguments are ignored
    print(v.x + " " + v.Length() + "\n");
    v.x = 3; v.y = 4;
    print(v.Length() + " " + t.Dot(v) + " " + t.Dot(null) + "\n");
    local w = v.Added(v);            // a value result is a new instance owning a copy
    w.x = 100;
    print(w.x + " " + v.x + " " + (w instanceof Vec) + "\n");
  )")) << lastError;
  // Self gives a new script instance each time, so a == b is false although both reach the same
  // Thing and see count 5. After x = 3 and y = 4 the length is 5 and Dot sums to 7, while a script
  // null reaches C++ as a null pointer and gives -1.
  EXPECT_EQ(Out(), "6 42:2.0T\nfalse 5 5\n0 0\n5 7 -1\n100 3 true\n");
}

TEST_F(BindingTest, DerivedClassSharesBaseMembers) {
  BindAll(vm);
  ASSERT_TRUE(Run(R"(
    local h = Hit();
    h.x = 1; h.y = 2; h.z = 2; h.part = 8;
    print(h.x + " " + h.part + " " + h.Length() + " " + (h instanceof Vec) + " " + (h instanceof Hit) + "\n");
    print(Thing().Dot(h) + "\n");     // a derived instance passes where the base is expected
  )")) << lastError;
  // Length is the square root of 1 + 4 + 4, and Dot adds 1 + 2 + 2 through a Vec pointer to the
  // Hit.
  EXPECT_EQ(Out(), "1 8 3 true true\n5\n");
}

TEST_F(BindingTest, ClassIsCreatedOnce) {
  Sqrat::Class<Thing> a(vm);
  Sqrat::Class<Thing, Sqrat::NoConstructor<Thing>> b(vm);  // the first handle decides the allocator
  EXPECT_EQ(a.GetObject()._unVal.pClass, b.GetObject()._unVal.pClass);
  EXPECT_EQ(a.GetObject()._type, OT_CLASS);
}

TEST_F(BindingTest, MemberErrorsGoThroughTheCallStackBox) {
  BindAll(vm);
  platform::ScopedMessageBoxRecorder boxes;
  EXPECT_FALSE(Run("local t = Thing(); local x = t.missing;"));
  EXPECT_EQ(boxes.Count(), 0u) << "a read of a missing member shows no box";

  EXPECT_FALSE(Run("local t = Thing(); t.missing = 1;"));
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Records()[0].title, "CallStack");

  EXPECT_FALSE(Run("local t = Thing(); t.fixed = 1;")) << "a property without a setter is read-only";
  // The recorder keeps its records until cleared, so this count includes the box from the earlier
  // write.
  EXPECT_EQ(boxes.Count(), 2u);

  // The accessors' own error texts (the VM reports a failed member access as a missing index).
  boxes.Clear();
  ASSERT_TRUE(Run("probe <- Thing();"));
  // Calls an accessor directly, with its member table as the closure's one free variable, the
  // instance as this, then the member name and, for the setter, one value. The root table is on
  // the stack just to look up probe and is removed again, which leaves 2 + extra arguments for
  // sq_call.
  auto callAccessor = [&](SQFUNCTION f, const HSQOBJECT& table, int extra) {
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, table);
    sq_newclosure(vm, f, 1);
    sq_pushroottable(vm);
    sq_pushstring(vm, "probe", -1);
    sq_get(vm, -2);
    sq_remove(vm, -2);
    sq_pushstring(vm, "missing", -1);
    for (int i = 0; i < extra; ++i) sq_pushinteger(vm, 1);
    EXPECT_TRUE(SQ_FAILED(sq_call(vm, 2 + extra, SQFalse, SQFalse)));
    std::string error = Sqrat::LastErrorString(vm);
    sq_settop(vm, top);
    return error;
  };
  EXPECT_EQ(callAccessor(&Sqrat::sqVarGet, Sqrat::ClassType<Thing>::Data().getTable, 0), "sqVarGet:: Member Variable not found");
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(callAccessor(&Sqrat::sqVarSet, Sqrat::ClassType<Thing>::Data().setTable, 1), "sqVarSet:: Member Variable not found");
  EXPECT_EQ(boxes.Count(), 1u);

  // An instance without an engine object: accessors show the box and read null, methods do not run.
  boxes.Clear();
  ASSERT_TRUE(Run("local u = Unbuildable(); print(typeof u.value + \"\\n\"); u.value = 3; u.Poke();")) << lastError;
  EXPECT_EQ(Out(), "null\n");
  // One box each for the read, the write and the method call.
  EXPECT_EQ(boxes.Count(), 3u);
  EXPECT_EQ(Unbuildable::pokes, 0);
}

TEST_F(BindingTest, ScalarParametersConvertAnyValue) {
  BindAll(vm);
  // Each value as an integer, a float, a bool and a 16-bit integer parameter; numbers convert,
  // other values read as 0 (a float out of range or NaN as the x86 conversion gives it), and
  // bools follow the VM's truth test.
  ASSERT_TRUE(Run(R"(
    local c = Conversions();
    foreach (v in [2.9, -2.9, 3, 0, 0.0, 10000000000.0, 70000, true, false, null, "", "0", [], c])
      print(c.Int(v) + " " + c.Float(v) + " " + c.Bool(v) + " " + c.Short(v) + "\n");
    print(c.Int() + " " + c.Float() + " " + c.Bool() + " " + Conversions.Twice(21) + " " + Conversions.Twice(2.5) + "\n");
  )")) << lastError;
  // Rows follow the list in the script. 10000000000.0 does not fit 32 bits and gives -2147483648,
  // whose low 16 bits are the 0 in the last column. A script true reads as 0 for the number types,
  // although it passes as a bool. The last row holds the calls without arguments, then 2 * 21 and
  // 2 * 2.
  EXPECT_EQ(Out(),
            "2 2.9 true 2\n-2 -2.9 true -2\n3 3 true 3\n0 0 false 0\n0 0 false 0\n"
            "-2147483648 1e+010 true 0\n70000 70000 true 4464\n"
            "0 0 true 0\n0 0 false 0\n0 0 false 0\n0 0 true 0\n0 0 true 0\n0 0 true 0\n0 0 true 0\n"
            "0 0 false 42 4\n");
}

TEST_F(BindingTest, WrongInstancesAndMissingArguments) {
  BindAll(vm);
  platform::ScopedMessageBoxRecorder boxes;
  // A Thing given where a Vec is expected is refused instead of being read as one.
  ASSERT_TRUE(Run("local t = Thing(); print(typeof t.Dot(Thing()) + \"\\n\");")) << lastError;
  // The refused call does not reach Dot, whose answer to a null pointer would be the number -1;
  // the script gets null instead.
  EXPECT_EQ(Out(), "null\n");
  EXPECT_EQ(boxes.Count(), 1u);
  // A method called with another class's instance as `this` is refused too.
  ASSERT_TRUE(Run("local t = Thing(); t.Touch.call(Vec());"));
  EXPECT_EQ(boxes.Count(), 2u);
  // Missing arguments read as null converts: 0 for integers.
  bindingtest::Printed().clear();
  ASSERT_TRUE(Run("local t = Thing(); print(t.Sum3(4) + \"\\n\");")) << lastError;
  EXPECT_EQ(Out(), "4\n");
}

TEST_F(BindingTest, PooledInstancesReuseChunks) {
  BindAll(vm);
  // Warms the pool up: each v is dropped before the next is made, so freed chunks can serve the
  // following rounds. Growth would raise the next size, and ten times as many rounds must leave it
  // unchanged.
  ASSERT_TRUE(Run("for (local i = 0; i < 100; i++) { local v = Vec(); v.x = i; }")) << lastError;
  size_t next = Sqrat::BoostAllocator<Vec>::Pool().get_next_size();
  ASSERT_TRUE(Run("for (local i = 0; i < 1000; i++) { local v = Vec(); v.x = i; }")) << lastError;
  EXPECT_EQ(Sqrat::BoostAllocator<Vec>::Pool().get_next_size(), next) << "the pool must not grow";
  EXPECT_LE(next, 64u);
}

// Values the engine hands to a callback, as the worlds report a hit: each copy is an instance
// owning its value, which the script may keep after the engine's handle is gone.
TEST_F(BindingTest, CopiesHandedToACallbackOwnTheirValues) {
  const Sqrat::Object early = Sqrat::detail::NewCopy(vm, Vec{1, 2, 3});
  EXPECT_TRUE(early.IsNull()) << "no class bound yet";
  EXPECT_EQ(early.GetVM(), vm);
  BindAll(vm);
  ASSERT_TRUE(Run("function OnHit(self, other, kind, index, where) {\n"
                  "  print(self.count + \" \" + other.count + \" \" + kind + \" \" + index + \" \" + where.x + \" \" + where.z + \"\\n\");\n"
                  "  ::kept <- where;\n}")) << lastError;
  Thing a, b;
  a.count = 1;
  b.count = 2;
  // These wrap the addresses of a and b, unlike NewCopy, whose instance owns its value, so both
  // locals have to outlive the calls that use them.
  const Sqrat::Object self(&a, vm), other(&b, vm);
  Sqrat::Function onHit = Sqrat::RootTable(vm).GetFunction("OnHit");
  const SQInteger top = sq_gettop(vm);
  void* chunk = nullptr;
  {
    // This handle lives just for the block, so afterwards the script's kept slot is the last
    // holder of the copy; chunk remembers its address for the reuse check.
    const Sqrat::Object where = Sqrat::detail::NewCopy(vm, Vec{1.5f, 2, 3.5f});
    chunk = where.GetInstance();
    ASSERT_NE(chunk, nullptr);
    onHit.ExecuteOrThrow(self, other, 7, 8, where);
  }
  EXPECT_EQ(Out(), "1 2 7 8 1.5 3.5\n");
  EXPECT_EQ(sq_gettop(vm), top);
  bindingtest::Printed().clear();
  // Reading y shows that the copy survived the handle; setting kept to null drops the last
  // reference and frees the copy.
  ASSERT_TRUE(Run("print(kept.y + \"\\n\"); kept = null;")) << lastError;
  EXPECT_EQ(Out(), "2\n");
  // Its chunk went back to the pool, the first one handed out again.
  EXPECT_EQ(Sqrat::detail::NewCopy(vm, Vec{}).GetInstance(), chunk);

  Hit hit;
  hit.x = 4;
  hit.part = 9;
  // The copy gets the script class of its C++ type, Hit, so the script finds both the inherited x
  // and part.
  Sqrat::RootTable(vm).Bind("h", Sqrat::detail::NewCopy(vm, hit));
  bindingtest::Printed().clear();
  ASSERT_TRUE(Run("print((h instanceof Vec) + \" \" + h.x + \" \" + h.part + \"\\n\");")) << lastError;
  EXPECT_EQ(Out(), "true 4 9\n");
}

}  // namespace
