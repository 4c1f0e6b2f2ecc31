#include "mesh/mesh_ex.h"

#include "mesh/mesh_buffers.h"
#include "mesh/mesh_schemas.h"

using namespace NamespaceProperty;

CMeshEx::~CMeshEx() {
  mesh_io::ReleaseBuffer(indexBuffer);
  mesh_io::ReleaseBuffer(vertexBuffer);
}

bool CMeshEx::Read(IByteReader* stream, int version) {
  TUserData<CMeshEx>* schema = currentMeshSchemas().mesh;
  if (!stream || !schema || !schema->ReadProperties(stream, this)) return false;
  const bool ok = CMesh::Read(stream, version);
  lodLevel = BandMask(lodLevel);
  return ok;
}

bool CMeshEx::ReadBuffers(IByteReader* stream, int version) {
  if (!stream) return false;
  if (!renderable || !mesh_io::MeshDevice()) return CMesh::ReadBuffers(stream, version);
  mesh_io::ReleaseBuffer(indexBuffer);
  mesh_io::ReleaseBuffer(vertexBuffer);
  indices.clear();
  positions.clear();
  return ReadU32(*stream, indexCount) && mesh_io::ReadIndexBuffer(*stream, indexCount, &indexBuffer) &&
         ReadU32(*stream, vertexCount) && mesh_io::ReadVertexBuffer(*stream, vertexCount, 12, &vertexBuffer);
}
