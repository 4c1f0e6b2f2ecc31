#pragma once
// Property records change the read codes of their classes when a file carries a schema table;
// each input starts again from the declared tables so that runs can be repeated.
#include "act/act_binders.h"
#include "layout2d/layout_binders.h"
#include "mesh/mesh_schemas.h"
#include "mesh/register_mesh_classes.h"
#include "fuzz_support.h"
#include "property/binder.h"
#include "property/binders.h"
#include "property/user_data.h"
#include "render/graphics_device.h"
#include "support/program_device.h"

namespace fuzzsupport {

inline void ResetReadCodes() {
  for (auto& [key, binder] : NamespaceProperty::GetBinderRegistry())
    if (auto* table = dynamic_cast<NamespaceProperty::CUserDataBase*>(binder)) table->ResetReadCodes();
  auto& s = NamespaceProperty::MeshSchemas();
  for (int i = 0; i < NamespaceProperty::kMeshSchemaVersions; ++i) {
    s.root[i].ResetReadCodes();
    s.ref[i].ResetReadCodes();
    s.mesh[i].ResetReadCodes();
    s.node[i].ResetReadCodes();
  }
  for (NamespaceProperty::CUserDataBase* table :
       std::initializer_list<NamespaceProperty::CUserDataBase*>{&s.controllerNode, &s.controller, &s.attribute, &s.attributeEarly,
                                                                &s.layer, &s.layerEarly, &s.material, &s.materialTable, &s.shape,
                                                                &s.skin, &s.skinEarly})
    table->ResetReadCodes();
}

// The binders and mesh classes registered as the program's start-up does, and the program's
// device on the recording backend, once.
inline bool MeshSetUp() {
  static const bool ready = [] {
    RegisterActBinders();
    RegisterLayoutBinders();
    RegisterMeshClasses();
    return testsupport::StartProgramDevice(false) != nullptr;
  }();
  ResetReadCodes();
  return ready;
}

// One input of a harness of a record file: written as name, read by load(name), then the
// read codes reset.
template <class Load>
int LoadRecordFile(const char* name, const uint8_t* data, size_t size, Load load) {
  if (!MeshSetUp()) return 0;
  load(WriteInput(name, data, size));
  ResetReadCodes();
  return 0;
}

}  // namespace fuzzsupport
