#pragma once
// The nodes of a mesh tree: named transform nodes, the root of a mesh file and references
// to other mesh files.
#include <cstdint>
#include <string>

#include "mesh/mesh_class_id.h"
#include "mesh/tree.h"
#include "platform/gfx/d3dx9math.h"
#include "property/byte_stream.h"

class CMeshNode : public TTree<CMeshNode> {
 public:
  CMeshNode();
  ~CMeshNode() override = default;
  virtual int32_t GetClassId() const { return kClsidMeshNull; }
  // Reads the node's record (for a plain node, the node fields and its children); false
  // when the file is cut short or corrupt.
  virtual bool Read(NamespaceProperty::IByteReader* stream, int version);
  // Writes the plain record with every field of the current version.
  virtual bool Write(NamespaceProperty::IByteWriter* stream);
  // This node when its name is name, else the first match depth first; null when none.
  virtual CMeshNode* Find(const char* name);

  std::string name;
  platform::D3DXMATRIX matrix;
  int32_t nodeNumber = 0;
  int32_t nodeFlags = 0;

 protected:
  // The fields every node record ends with: name, matrix, number and flags by version, and
  // the child list (children of ids 0 to 3, made through the factory table).
  bool ReadNodeFields(NamespaceProperty::IByteReader& stream, int version);
  bool WriteNodeFields(NamespaceProperty::IByteWriter& stream);
};

class CMeshRoot : public CMeshNode {
 public:
  int32_t GetClassId() const override { return kClsidMeshRoot; }
  // Opens the file (archives allowed), reads the u32 version (above 9) and the root record.
  virtual bool LoadFile(const char* fileName);
  // Writes a loose file: u32 17 and the plain record; does nothing when it cannot be created.
  virtual void SaveFile(const char* fileName);
};

// Stands for the mesh file named by the node's name.
class CMeshRef : public CMeshNode {
 public:
  int32_t GetClassId() const override { return kClsidMeshRef; }
};

// The version that the writers of mesh and material files write.
constexpr uint32_t kMeshWriteVersion = 17;
