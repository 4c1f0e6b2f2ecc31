#pragma once
// Publishing a layer layout to its layer's script: the class is registered in the layer's VM
// the first time, and the layout is set as `layout` in the layer's instance and in its script
// table (the instance's `script` slot, when that is a table).
#include "act/act_layer.h"
#include "act/script_instances.h"
#include "platform/win_types.h"
#include "binding/sqrat_class.h"

template <class T>
platform::HRESULT PublishLayout(CActLayer* layer, T* layout, const char* className, bool (*bind)(HSQUIRRELVM)) {
  if (!layer || layer->scriptInstance.IsNull()) return platform::E_FAIL;
  HSQUIRRELVM vm = layer->scriptInstance.GetVM();
  if (!vm) return platform::E_INVALIDARG;
  if (Sqrat::RootTable(vm).GetSlot(className).IsNull() && !bind(vm)) return platform::E_FAIL;
  Sqrat::ClassTypeScope<T> scope(vm);
  // The instances go empty with the layout (a later stage, a deleted layer).
  layer->scriptInstance.RawSetValue("layout", NewTrackedInstance(vm, layout, layout->scriptInstances));
  Sqrat::Object table = layer->scriptInstance.GetSlot("script");
  if (table.GetType() == OT_TABLE)
    Sqrat::TableBase(table.GetObject(), vm).Bind("layout", NewTrackedInstance(vm, layout, layout->scriptInstances));
  return platform::S_OK;
}
