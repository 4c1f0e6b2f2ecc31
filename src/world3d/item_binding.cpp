// The script face of the world's items: "Item", whose instances the world makes.
#include "binding/sqrat_class.h"
#include "world3d/item.h"
#include "world3d/world.h"

void BindItem() {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  Sqrat::Class<Item, Sqrat::NoConstructor<Item>> item(vm);
  item.Func("Release", &Item::Release)
      .Var("x", &Item::x)
      .Var("y", &Item::y)
      .Var("z", &Item::z)
      .Var("id", &Item::id)
      .Var("type", &Item::type)
      .Var("life", &Item::life)
      .Var("lifeMax", &Item::lifeMax)
      .Var("atk", &Item::atk)
      .Var("def", &Item::def)
      .Var("breakRate", &Item::breakRate)
      .Var("seType", &Item::seType)
      .Var("hitCount", &Item::hitCount)
      .Var("name", &Item::name)
      .Var("iconImageName", &Item::iconImageName)
      .Var("isVisible", &Item::isVisible)
      .Var("forceEquip", &Item::forceEquip)
      .Var("carry", &Item::carry);
  item.ErrorOnEmptyInstances("Item");
  // A member scripts may use; the engine never reads or writes it.
  Sqrat::Object::RawSetNull(item, "owner");
  Sqrat::RootTable(vm).Bind("Item", item);
}
