#include "mesh/mesh_node_ex.h"

#include "mesh/mesh_schemas.h"

using namespace NamespaceProperty;

bool CMeshNodeEx::Read(IByteReader* stream, int version) {
  TUserData<CMeshNodeEx>* schema = currentMeshSchemas().node;
  if (!stream || !schema || !schema->ReadProperties(stream, this)) return false;
  return CMeshNode::Read(stream, version);
}

bool CMeshRefEx::Read(IByteReader* stream, int version) {
  TUserData<CMeshRefEx>* schema = currentMeshSchemas().ref;
  if (!stream || !schema || !schema->ReadProperties(stream, this)) return false;
  return CMeshRef::Read(stream, version);
}
