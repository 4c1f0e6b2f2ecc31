#include "mesh/mesh_node.h"

#include <cstring>

#include "io/file_reader.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_stream.h"
#include "property/file_byte_stream.h"

using namespace NamespaceProperty;

namespace {
// Nesting of the node records being read (mesh files are read on one thread at a time).
int nodeReadDepth = 0;
// Smallest stored child: class id and an empty node record of the oldest version.
constexpr uint32_t kMinChildBytes = 4 + 4 + 64 + 4;
}  // namespace

CMeshNode::CMeshNode() { platform::D3DXMatrixIdentity(&matrix); }

bool CMeshNode::Read(IByteReader* stream, int version) { return stream && ReadNodeFields(*stream, version); }

bool CMeshNode::Write(IByteWriter* stream) { return stream && WriteNodeFields(*stream); }

CMeshNode* CMeshNode::Find(const char* wanted) {
  if (!wanted) return nullptr;
  if (name == wanted) return this;
  for (CMeshNode* child = firstChild; child; child = child->nextSibling)
    if (CMeshNode* found = child->Find(wanted)) return found;
  return nullptr;
}

bool CMeshNode::ReadNodeFields(IByteReader& stream, int version) {
  mesh_io::CDepthGuard depth(nodeReadDepth);
  if (depth.TooDeep()) return false;
  if (!ReadPrefixedString(stream, name) || !mesh_io::ReadMatrix(stream, matrix)) return false;
  nodeNumber = 0;
  nodeFlags = 0;
  if (version > 11 && !ReadI32(stream, nodeNumber)) return false;
  if (version > 13 && !ReadI32(stream, nodeFlags)) return false;
  uint32_t count;
  DeleteChildren();
  if (!ReadU32(stream, count) || count > stream.Remaining() / 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t classId;
    if (!ReadU32(stream, classId)) return false;
    if (classId > kClsidMeshNull) continue;  // no child and nothing read for other ids
    if (stream.Remaining() < kMinChildBytes - 4) return false;
    CMeshNode* child = CreateMeshObject<CMeshNode>(static_cast<int>(classId));
    // Without the child its record cannot be passed over, so the read ends here.
    if (!child) return false;
    AppendChild(child);
    if (!child->Read(&stream, version)) return false;
  }
  return true;
}

bool CMeshNode::WriteNodeFields(IByteWriter& stream) {
  bool ok = WritePrefixedString(stream, name) && mesh_io::WriteMatrix(stream, matrix) &&
            WriteI32(stream, nodeNumber) && WriteI32(stream, nodeFlags) &&
            WriteU32(stream, static_cast<uint32_t>(childCount));
  for (CMeshNode* child = firstChild; ok && child; child = child->nextSibling)
    ok = WriteU32(stream, static_cast<uint32_t>(child->GetClassId())) && child->Write(&stream);
  return ok;
}

bool CMeshRoot::LoadFile(const char* fileName) {
  if (!fileName) return false;
  std::unique_ptr<IByteReader> stream = OpenDataByteReader(fileName);
  uint32_t version;
  if (!stream || !ReadU32(*stream, version) || version <= 9) return false;
  // Versions beyond the int range are no versions any reader knows.
  if (version > 0x7FFFFFFF) return false;
  return Read(stream.get(), static_cast<int>(version));
}

void CMeshRoot::SaveFile(const char* fileName) {
  CFileWriter file;
  if (!fileName || !file.Open(fileName)) return;
  CFileByteWriter stream(file);
  if (WriteU32(stream, kMeshWriteVersion)) Write(&stream);
}
