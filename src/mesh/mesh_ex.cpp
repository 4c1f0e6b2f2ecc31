/*
 * Loads and saves a geometry node whose index and position streams can live in device buffers
 * instead of arrays. A read takes the schema values, then the plain record, and turns the stored
 * level into a band mask; a write turns the mask back first. The buffers belong to the node, which
 * gives them back when it is destroyed or reads its streams again.
 */
#include "mesh/mesh_ex.h"

#include "mesh/mesh_buffers.h"
#include "mesh/mesh_node_ex.h"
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
  // Level 2 becomes mask 4; level 9 shifts out of the byte and becomes 0.
  lodLevel = BandMask(lodLevel);
  return ok;
}

char CMeshEx::LevelOfBandMask(char mask) {
  const uint8_t bits = static_cast<uint8_t>(mask);
  for (int level = 0; level < 8; ++level)
    if (bits & (1u << level)) return static_cast<char>(level);
  // No bit set: BandMask(8) is 0 again, so an empty mask survives saving and loading.
  return 8;
}

bool CMeshEx::Write(IByteWriter* stream) {
  if (!stream) return false;
  const char mask = lodLevel;
  // The schema writes from the member itself, so it holds the level only during that call.
  lodLevel = LevelOfBandMask(mask);
  MeshWriteSchemas().mesh->WriteProperties(stream, this);
  lodLevel = mask;
  return CMesh::Write(stream);
}

bool CMeshEx::WriteBuffers(IByteWriter* stream) {
  if (!stream) return false;
  if (!indexBuffer && !vertexBuffer) return CMesh::WriteBuffers(stream);
  return mesh_io::WriteBufferElements(*stream, indexBuffer, indexCount, mesh_io::IndexWidth(indexCount)) &&
         mesh_io::WriteBufferElements(*stream, vertexBuffer, vertexCount, 12);
}

bool CMeshEx::ReadBuffers(IByteReader* stream, int version) {
  if (!stream) return false;
  if (!renderable || !mesh_io::MeshDevice()) return CMesh::ReadBuffers(stream, version);
  mesh_io::ReleaseBuffer(indexBuffer);
  mesh_io::ReleaseBuffer(vertexBuffer);
  indices.clear();
  positions.clear();
  // Each count is read just before the buffer it sizes, and the first failure ends the read.
  return ReadU32(*stream, indexCount) && mesh_io::ReadIndexBuffer(*stream, indexCount, &indexBuffer) &&
         ReadU32(*stream, vertexCount) && mesh_io::ReadVertexBuffer(*stream, vertexCount, 12, &vertexBuffer);
}
