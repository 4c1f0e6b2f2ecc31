/*
 * Keeps one process-wide table of object factories by class id and fills it with the plain mesh
 * classes on first use. Filling touches empty entries only, so a factory put in by Install stays
 * when the plain ones are registered again. The table owns its factories and deletes them when it
 * is destroyed.
 */
#include "mesh/mesh_factory.h"

#include "mesh/material.h"
#include "mesh/mesh.h"
#include "mesh/mesh_controller.h"

CMeshFactoryTable::~CMeshFactoryTable() {
  for (IFactory*& factory : entries_) {
    delete factory;
    factory = nullptr;
  }
}

void CMeshFactoryTable::Install(int classId, IFactory* factory) {
  // Ownership passes even when the id is refused, so the caller must not use the factory
  // afterwards.
  if (classId < 0 || classId >= kClsidUnknown) {
    delete factory;
    return;
  }
  delete entries_[classId];
  entries_[classId] = factory;
}

namespace {
CMeshFactoryTable& Table() {
  // Built on the first call, so it is ready even for code running during static initialisation.
  static CMeshFactoryTable table;
  return table;
}

template <class T>
void InstallIfEmpty(CMeshFactoryTable& table, int classId) {
  if (!table.Get(classId)) table.Install(classId, new TFactory<T>());
}
}  // namespace

CMeshFactoryTable& RegisterBaseMeshFactories() {
  CMeshFactoryTable& table = Table();
  InstallIfEmpty<CMeshRoot>(table, kClsidMeshRoot);
  InstallIfEmpty<CMeshRef>(table, kClsidMeshRef);
  InstallIfEmpty<CMesh>(table, kClsidMeshData);
  InstallIfEmpty<CMeshNode>(table, kClsidMeshNull);
  InstallIfEmpty<CAttribute>(table, kClsidAttr);
  InstallIfEmpty<CLayer>(table, kClsidLayer);
  InstallIfEmpty<CMaterial>(table, kClsidMaterial);
  InstallIfEmpty<CShape>(table, kClsidShape);
  InstallIfEmpty<CSkin>(table, kClsidSkin);
  InstallIfEmpty<CMeshControllerNode>(table, kClsidMeshControllerNode);
  return table;
}

CMeshFactoryTable& MeshFactories() {
  // The plain factories stand before anything of the mesh classes is made.
  static CMeshFactoryTable& table = RegisterBaseMeshFactories();
  return table;
}
