/*
 * Reads and writes transform nodes and mesh references as schema values followed by the plain node
 * record. Reading uses the current schema set and fails when it has no entry for the class.
 * Writing always uses the version 17 set, whatever version was read.
 */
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

const CurrentMeshSchemas& MeshWriteSchemas() {
  // Made once and kept; it holds pointers into the MeshSchemas arrays, so their elements must stay
  // in place.
  static const CurrentMeshSchemas schemas = [] {
    MeshSchemaObjects& s = MeshSchemas();
    // The arrays start at the first schema version, so the version becomes an offset from it.
    const int i = static_cast<int>(kMeshWriteVersion) - kMeshSchemaFirstVersion;
    return CurrentMeshSchemas{&s.root[i], &s.ref[i], &s.mesh[i], &s.node[i]};
  }();
  return schemas;
}

bool CMeshNodeEx::Write(IByteWriter* stream) {
  if (!stream) return false;
  MeshWriteSchemas().node->WriteProperties(stream, this);
  return CMeshNode::Write(stream);
}

bool CMeshRefEx::Write(IByteWriter* stream) {
  if (!stream) return false;
  MeshWriteSchemas().ref->WriteProperties(stream, this);
  return CMeshRef::Write(stream);
}
