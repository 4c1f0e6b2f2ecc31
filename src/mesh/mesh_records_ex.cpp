/*
 * Reads and writes the attribute, layer, skin and shape records of a geometry node, each as its
 * property values followed by its plain data. With a device, the layer and skin streams are loaded
 * into buffers that the record owns; without one, the base class reads them. Writing follows where
 * the data is held: buffers are read back, otherwise the base class writes its own.
 */
#include "mesh/mesh_records_ex.h"

#include "mesh/mesh_buffers.h"
#include "mesh/mesh_schemas.h"

using namespace NamespaceProperty;

namespace {
// Selects the value schemas for writing; it must match the version the plain records are written
// in, or a reader would choose other schemas.
constexpr int kWriteVersion = static_cast<int>(kMeshWriteVersion);
}  // namespace

bool CAttributeEx::Write(IByteWriter* stream) {
  if (!stream) return false;
  AttributeValueSchema(kWriteVersion).WriteProperties(stream, this);
  return CAttribute::Write(stream);
}

bool CAttributeEx::Read(IByteReader* stream, int version) {
  // The order matters because both parts come from one stream: the values move it on to the start
  // of the plain record.
  return stream && AttributeValueSchema(version).ReadProperties(stream, this) && CAttribute::Read(stream, version);
}

CLayerEx::~CLayerEx() {
  mesh_io::ReleaseBuffer(normalBuffer);
  mesh_io::ReleaseBuffer(texCoordBuffer);
  mesh_io::ReleaseBuffer(colourBuffer);
}

bool CLayerEx::Read(IByteReader* stream, int version) {
  // The streams follow the values directly, so this calls the virtual ReadStreams, which chooses
  // between buffers and arrays.
  return stream && LayerValueSchema(version).ReadProperties(stream, this) && ReadStreams(stream, version);
}

bool CLayerEx::Write(IByteWriter* stream) {
  if (!stream) return false;
  LayerValueSchema(kWriteVersion).WriteProperties(stream, this);
  return CLayer::Write(stream);
}

bool CLayerEx::ReadStreams(IByteReader* stream, int version) {
  if (!stream) return false;
  if (!mesh_io::MeshDevice()) return CLayer::ReadStreams(stream, version);
  mesh_io::ReleaseBuffer(normalBuffer);
  mesh_io::ReleaseBuffer(texCoordBuffer);
  mesh_io::ReleaseBuffer(colourBuffer);
  // Files up to version 10 have no colour stream, so a layer that is read again must not keep its
  // old count beside a null buffer.
  colourCount = 0;
  // The numbers are element sizes in bytes: 100 entries take 1200 bytes here and 800 in the next
  // stream.
  if (!ReadU32(*stream, normalCount) || !mesh_io::ReadVertexBuffer(*stream, normalCount, 12, &normalBuffer) ||
      !ReadU32(*stream, texCoordCount) || !mesh_io::ReadVertexBuffer(*stream, texCoordCount, 8, &texCoordBuffer))
    return false;
  return version <= 10 ||
         (ReadU32(*stream, colourCount) && mesh_io::ReadVertexBuffer(*stream, colourCount, 4, &colourBuffer));
}

bool CLayerEx::WriteStreams(IByteWriter* stream) {
  if (!stream) return false;
  // A single buffer is enough to take the device path for all three streams.
  if (!normalBuffer && !texCoordBuffer && !colourBuffer) return CLayer::WriteStreams(stream);
  return mesh_io::WriteBufferElements(*stream, normalBuffer, normalCount, 12) &&
         mesh_io::WriteBufferElements(*stream, texCoordBuffer, texCoordCount, 8) &&
         mesh_io::WriteBufferElements(*stream, colourBuffer, colourCount, 4);
}

CSkinEx::~CSkinEx() { mesh_io::ReleaseBuffer(weightBuffer); }

bool CSkinEx::Read(IByteReader* stream, int version) {
  return stream && SkinValueSchema(version).ReadProperties(stream, this) && CSkin::Read(stream, version);
}

bool CSkinEx::Write(IByteWriter* stream) {
  if (!stream) return false;
  SkinValueSchema(kWriteVersion).WriteProperties(stream, this);
  return CSkin::Write(stream);
}

bool CSkinEx::ReadWeights(IByteReader* stream, int version) {
  if (!stream) return false;
  if (!mesh_io::MeshDevice()) return CSkin::ReadWeights(stream, version);
  // The old buffer goes first, since the read below puts a new pointer in its place.
  mesh_io::ReleaseBuffer(weightBuffer);
  return ReadU32(*stream, weightCount) && mesh_io::ReadVertexBuffer(*stream, weightCount, 16, &weightBuffer);
}

bool CSkinEx::WriteWeights(IByteWriter* stream) {
  if (!stream) return false;
  // The buffer decides and not the device, so weights that were read without a device are still
  // written from the base class.
  if (!weightBuffer) return CSkin::WriteWeights(stream);
  return mesh_io::WriteBufferElements(*stream, weightBuffer, weightCount, 16);
}

bool CShapeEx::Read(IByteReader* stream, int version) {
  // One shape schema serves all versions; the version matters only to the plain record.
  return stream && MeshSchemas().shape.ReadProperties(stream, this) && CShape::Read(stream, version);
}

bool CShapeEx::Write(IByteWriter* stream) {
  if (!stream) return false;
  MeshSchemas().shape.WriteProperties(stream, this);
  return CShape::Write(stream);
}
