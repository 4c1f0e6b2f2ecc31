/*
 * Checks a class binding that is made once per VM inside a nestable scope and stays usable after
 * the scope closes. BindLayer opens the scope, creates the class handle and fills it on the first
 * call; the test then puts a C++ Layer into script slots and has a script read and write through
 * its pointer members.
 */
#include <string>

#include "binding_fixture.h"

namespace {

using bindingtest::BindingTest;

struct Layer {
  int32_t order = 4;
  int32_t* width = nullptr;
  std::string* label = nullptr;
  int32_t Order() const { return order; }
};

// Binds Layer in a VM the way the act code does: inside a scope, once per VM.
void BindLayer(HSQUIRRELVM vm) {
  Sqrat::ClassTypeScope<Layer> scope(vm);
  Sqrat::FlexibleClass<Layer> cls(vm);
  // The root slot marks that this VM has the class already, so a second call does not add the
  // members again.
  if (Sqrat::RootTable(vm).GetSlot("CActLayer").IsNull()) {
    cls.Func("Order", &Layer::Order).PtrVar("width", &Layer::width).PtrVar("label", &Layer::label);
    Sqrat::RootTable(vm).Bind("CActLayer", cls);
  }
}

TEST_F(BindingTest, FlexibleClassIsMadeOncePerVm) {
  BindLayer(vm);
  HSQOBJECT first = Sqrat::ClassType<Layer>::Data().classObject;
  BindLayer(vm);
  EXPECT_EQ(Sqrat::ClassType<Layer>::Data().classObject._unVal.pClass, first._unVal.pClass);

  {
    Sqrat::ClassTypeScope<Layer> outer(vm);
    // Depth counts the open scopes for this VM; those of BindLayer have closed, so the outer one
    // makes it 1.
    EXPECT_EQ(Sqrat::ClassTypeData<Layer>::Get(vm).depth, 1);
    {
      Sqrat::ClassTypeScope<Layer> inner(vm);
      EXPECT_EQ(Sqrat::ClassTypeData<Layer>::Get(vm).depth, 2);
    }
    EXPECT_EQ(Sqrat::ClassTypeData<Layer>::Get(vm).depth, 1);
  }
  EXPECT_EQ(Sqrat::ClassTypeData<Layer>::Get(vm).depth, 0);
  EXPECT_TRUE(Sqrat::ClassType<Layer>::Data().initialized) << "the VM's class stays current after the scope";

  // Instances pushed after the scope still use the class made in this VM.
  Layer layer;
  int32_t width = 640;
  std::string label = "bg";
  // label stays unset: the script reads a null pointer member as null and its assignment is
  // dropped, while a write to width goes through to the local, 640 to 320.
  layer.width = &width;
  ASSERT_TRUE(Run("holder <- { layer = null };"));
  Sqrat::Object holder = Sqrat::RootTable(vm).GetSlot("holder");
  EXPECT_TRUE(Sqrat::Object::RawSetInstance(holder, "layer", &layer));
  ASSERT_TRUE(Run(R"(
    local l = holder.layer;
    print(l.Order() + " " + l.width + " " + typeof l.label + " " + (l instanceof CActLayer) + "\n");
    l.width = 320; l.label = "ignored";
  )")) << lastError;
  EXPECT_EQ(Out(), "4 640 null true\n");
  EXPECT_EQ(width, 320);
  EXPECT_TRUE(label == "bg");
  EXPECT_TRUE(Sqrat::Object::RawSetNull(holder, "layer"));

  Sqrat::RootTable(vm).SetInstance("layer2", &layer);
  ASSERT_TRUE(Run("print(layer2.Order() + \"\\n\");")) << lastError;
}

}  // namespace
