#include "mesh/register_mesh_classes.h"

#include "property/file_byte_stream.h"
#include "property/mesh_schemas.h"

void RegisterMeshClasses() {
  // The class factories join here as the mesh classes grow; the schema objects are set up
  // from the "data/index" files.
  NamespaceProperty::RegisterMeshSchemas(&NamespaceProperty::OpenDataByteReader);
}
