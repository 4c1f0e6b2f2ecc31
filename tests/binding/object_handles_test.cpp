/*
 * Exercises the C++ handles for script values: tables, arrays, functions and plain objects, plus
 * the call stack report. Scripts define functions or slots in the root table, C++ fetches them
 * through the handles, and effects are read back from slots or printed text. Many checks compare
 * sq_gettop with a value taken at the start, since a handle call that left something behind would
 * shift the VM stack for its caller.
 */
#include <string>

#include "binding_fixture.h"
#include "platform/system.h"

namespace {

using bindingtest::BindingTest;

SQInteger NativeNoop(HSQUIRRELVM) { return 0; }

TEST_F(BindingTest, SlotsFunctionsAndStackDiscipline) {
  ASSERT_TRUE(Run(R"(
    counter <- 0;
    function Bump() { ::counter += 1; }
    function Fail() { throw "boom"; }
    function RetZero() { return 0; }
    function RetZeroText() { return "0"; }
    function RetNothing() {}
    function Add(a, b) { ::counter += a + b; }
  )")) << lastError;
  Sqrat::RootTable root(vm);
  SQInteger top = sq_gettop(vm);

  EXPECT_TRUE(root.GetSlot("nothing_here").IsNull());
  EXPECT_EQ(sq_gettop(vm), top);

  Sqrat::Function bump = root.GetFunction("Bump");
  ASSERT_FALSE(bump.IsNull());
  bump.Execute();
  bump.ExecuteIfSet();
  Sqrat::Function copy(bump);
  bump.Release();
  copy.Execute();  // a copy keeps calling after the original is released
  EXPECT_EQ(sq_gettop(vm), top);
  // Three calls have run: two through bump and one through the copy.
  EXPECT_EQ(sq_objtointeger(&root.GetSlot("counter").GetObject()), 3);

  Sqrat::Function add = root.GetFunction("Add");
  Sqrat::Table args(vm);
  sq_pushinteger(vm, 5);
  // The handle takes its own reference to the value in the stack slot, so the slot can be popped
  // right after.
  Sqrat::Object five(vm, -1);
  sq_pop(vm, 1);
  add.Execute(five, five);
  // The 3 from before plus 5 + 5.
  EXPECT_EQ(sq_objtointeger(&root.GetSlot("counter").GetObject()), 13);

  struct Case {
    const char* name;
    bool expected;
  } evaluations[] = {{"RetZero", false}, {"RetZeroText", true}, {"RetNothing", false}, {"Fail", false}};
  // The text "0" counts as true, while the number 0, a function that returns nothing and a thrown
  // error give false.
  for (const auto& c : evaluations) {
    EXPECT_EQ(root.GetFunction(c.name).Evaluate(), c.expected) << c.name;
    EXPECT_EQ(sq_gettop(vm), top) << c.name;
  }

  Sqrat::Function fail = root.GetFunction("Fail");
  fail.Execute();  // silent
  EXPECT_EQ(sq_gettop(vm), top);
  // ExecuteOrThrow turns the script's failure into a C++ exception of type int; the stack has to
  // be restored before it leaves, with arguments or without.
  EXPECT_THROW(fail.ExecuteOrThrow(five), int);
  EXPECT_EQ(sq_gettop(vm), top);
  EXPECT_THROW(fail.ExecuteOrThrow(), int);
  EXPECT_EQ(sq_gettop(vm), top);

  Sqrat::Function unset;
  unset.Execute();
  unset.ExecuteIfSet();
  EXPECT_FALSE(unset.Evaluate());
  EXPECT_EQ(sq_gettop(vm), top);
}

TEST_F(BindingTest, AssignTakesOnlyScriptClosures) {
  ASSERT_TRUE(Run("function F() { ::hit <- true; }"));
  Sqrat::RootTable root(vm);
  // A native closure can be called by the VM, but Assign refuses it and leaves f unset, so the
  // ExecuteIfSet below has nothing to run.
  sq_newclosure(vm, &NativeNoop, 0);
  Sqrat::Object native(vm, -1);
  sq_pop(vm, 1);
  Sqrat::Function f;
  f.Assign(root, native);
  EXPECT_TRUE(f.IsNull());
  f.ExecuteIfSet();
  f.Assign(Sqrat::Object(), root.GetSlot("F"));
  EXPECT_TRUE(f.IsNull()) << "a null environment";
  f.Assign(root, root.GetSlot("F"));
  ASSERT_FALSE(f.IsNull());
  f.Execute();
  EXPECT_FALSE(root.GetSlot("hit").IsNull());
}

TEST_F(BindingTest, ArraysTablesAndRawSet) {
  SQInteger top = sq_gettop(vm);
  Sqrat::Array array(vm, 0);
  sq_pushinteger(vm, 1);
  Sqrat::Object one(vm, -1);
  sq_pop(vm, 1);
  for (int i = 0; i < 3; ++i) array.Append(one);
  EXPECT_EQ(array.Size(), 3);
  EXPECT_EQ(sq_gettop(vm), top);

  Sqrat::RootTable root(vm);
  root.SetValue("isActiveWindow", true);
  root.Bind("list", array);
  ASSERT_TRUE(Run("print(isActiveWindow + \" \" + list.len() + \"\\n\");")) << lastError;
  EXPECT_EQ(Out(), "true 3\n");

  ASSERT_TRUE(Run("class K { a = 1; } k <- K();")) << lastError;
  Sqrat::Object k = root.GetSlot("k");
  EXPECT_TRUE(k.RawSetValue("a", one));
  EXPECT_FALSE(k.RawSetValue("b", one)) << "not a member of the class";
  EXPECT_EQ(k.GetInstance(), nullptr) << "a script class's instance has no engine object";
  EXPECT_EQ(sq_gettop(vm), top);
}

TEST_F(BindingTest, CallStackReport) {
  platform::ScopedMessageBoxRecorder boxes;
  ASSERT_TRUE(Run(R"(
    debug_call_stack_name <- ["A", "B", "C"];
    debug_call_stack_line <- [1, 2];
    debug_call_stack_file <- ["x.nut", "y.nut", "z.nut"];
  )"));
  std::string text;
  Sqrat::BuildCallStackText(vm, text);
  // The three arrays are read in step up to the shortest: there are two line numbers, so C and
  // z.nut are left out.
  EXPECT_EQ(text, "================\nCallStack\nFunc=A : Line=1 : File=x.nut\nFunc=B : Line=2 : File=y.nut\n================\n");
  // Without the name array the heading and the entries are skipped and one rule line remains.
  ASSERT_TRUE(Run("delete debug_call_stack_name;"));
  text.clear();
  Sqrat::BuildCallStackText(vm, text);
  EXPECT_EQ(text, "================\n");
  Sqrat::ShowCallStack(vm);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_TRUE(boxes.Contains("CallStack", "================\n"));
}

}  // namespace
