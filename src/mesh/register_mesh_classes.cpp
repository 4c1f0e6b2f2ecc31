/*
 * Fills the shared mesh factory table with one factory per class id, then registers the mesh
 * schemas. RegisterMeshClasses runs both steps in that order, while InstallEngineMeshFactories can
 * run alone where no schemas are needed. Code that later makes mesh objects by class id through
 * this table gets the types installed here.
 */
#include "mesh/register_mesh_classes.h"

#include "mesh/material_ex.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_ex.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_node_ex.h"
#include "mesh/mesh_records_ex.h"
#include "mesh/mesh_root_ex.h"
#include "property/file_byte_stream.h"
#include "mesh/mesh_schemas.h"

void InstallEngineMeshFactories() {
  CMeshFactoryTable& table = MeshFactories();
  table.Install(kClsidMeshRoot, new TFactory<CMeshRootEx>());
  table.Install(kClsidMeshData, new TFactory<CMeshEx>());
  table.Install(kClsidMeshRef, new TFactory<CMeshRefEx>());
  table.Install(kClsidMeshNull, new TFactory<CMeshNodeEx>());
  table.Install(kClsidMeshControllerNode, new TFactory<CMeshControllerNodeEx>());
  table.Install(kClsidMeshController, new TFactory<CMeshControllerEx>());
  table.Install(kClsidMaterial, new TFactory<CMaterialEx>());
  table.Install(kClsidLayer, new TFactory<CLayerEx>());
  table.Install(kClsidAttr, new TFactory<CAttributeEx>());
  table.Install(kClsidShape, new TFactory<CShapeEx>());
  table.Install(kClsidSkin, new TFactory<CSkinEx>());
}

void RegisterMeshClasses() {
  // The engine's classes replace the plain ones, then their schema objects are set up from
  // the "data/index" files.
  InstallEngineMeshFactories();
  // The opener is passed as a function, so the schema code gets its index files through it.
  NamespaceProperty::RegisterMeshSchemas(&NamespaceProperty::OpenDataByteReader);
}
