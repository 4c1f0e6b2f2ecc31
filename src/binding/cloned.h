#pragma once
// Script copies (`clone`) of bound value classes: the copy gets an engine object of its own,
// made by the class's copy operation, instead of an instance with no object behind it.
#include "binding/sqrat_class.h"

namespace Sqrat {

template <typename C>
SQInteger ClonedThunk(HSQUIRRELVM vm) {
  // 1: the new copy, 2: the original.
  bool refused = false;
  C* original = detail::ReadInstance<C>(vm, 2, refused);
  const ClassTypeFields& d = ClassType<C>::Data();
  if (original && d.copyFunc) {
    HSQOBJECT copy;
    sq_getstackobj(vm, 1, &copy);
    d.copyFunc(vm, copy, original);
  }
  return 0;
}

template <typename C, typename A>
void BindCloned(Class<C, A>& cls) {
  HSQUIRRELVM vm = cls.GetVM();
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, cls.GetObject());
  sq_pushstring(vm, "_cloned", -1);
  sq_newclosure(vm, &ClonedThunk<C>, 0);
  sq_newslot(vm, -3, SQFalse);
  sq_settop(vm, top);
}

}  // namespace Sqrat
