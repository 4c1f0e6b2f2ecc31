/*
 * Keeps the process-wide objects that tell which properties precede each mesh record, and chooses
 * among them by file version. RegisterMeshSchemas comes first and ties the properties to class
 * members; then, for each mesh file, SelectMeshSchemas sets the current objects before
 * ReadMeshSchemaTable and the property reads. The objects are shared, so what a file's table
 * changes in them outlasts that file.
 */
#include "mesh/mesh_schemas.h"

#include <cstdio>

#include "mesh/material_ex.h"
#include "mesh/mesh_class_id.h"
#include "mesh/mesh_ex.h"
#include "mesh/mesh_node_ex.h"
#include "mesh/mesh_root_ex.h"
#include "platform/system.h"

namespace NamespaceProperty {

namespace {
// The object of version 12, which the schema tables of mesh roots rewrite.
constexpr int kTableVersionIndex = 12 - kMeshSchemaFirstVersion;
// Smallest stored size of a root table entry: the name length and the schema count.
constexpr uint32_t kMinTableEntryBytes = 8;

// Receives the schema block of a class that has no schema object.
class CScratchSchema final : public CUserDataBase {};
}  // namespace

MeshSchemaObjects& MeshSchemas() {
  // A local static is built at the first call, so code that runs during static initialisation can
  // use it too.
  static MeshSchemaObjects objects;
  return objects;
}

std::map<int32_t, CUserDataBase*>& meshSchemaByClassId() {
  static std::map<int32_t, CUserDataBase*> map;
  return map;
}

// The four pointers are null until SelectMeshSchemas has succeeded once.
CurrentMeshSchemas& currentMeshSchemas() {
  static CurrentMeshSchemas current;
  return current;
}

std::string MeshSchemaFileName(const char* className, int version) {
  char name[260];
  // Class "CMesh" and version 12 give "data/index/CMesh.012"; a name longer than the buffer is
  // cut, not overrun.
  std::snprintf(name, sizeof(name), "%s/%s.%03d", "data/index", className, version);
  return name;
}

void RegisterMeshSchemas(const SchemaFileOpener& open) {
  MeshSchemaObjects& s = MeshSchemas();
  auto& byId = meshSchemaByClassId();
  // The index is 12 - 10 = 2 whatever the version of the file being read, so a root's table leaves
  // the root, ref, mesh and node objects of other versions alone.
  byId[kClsidMeshRoot] = &s.root[kTableVersionIndex];
  byId[kClsidMeshRef] = &s.ref[kTableVersionIndex];
  byId[kClsidMeshData] = &s.mesh[kTableVersionIndex];
  byId[kClsidMeshNull] = &s.node[kTableVersionIndex];
  byId[kClsidMeshControllerNode] = &s.controllerNode;
  byId[kClsidMeshController] = &s.controller;
  byId[kClsidAttr] = &s.attribute;
  byId[kClsidLayer] = &s.layer;
  // Material tables go to an object of their own, while material values are read with s.material,
  // so a mesh file's table cannot alter how those are read. Attributes, layers and skins have no
  // such split.
  byId[kClsidMaterial] = &s.materialTable;
  byId[kClsidShape] = &s.shape;
  byId[kClsidSkin] = &s.skin;

  for (int i = 0; i < kMeshSchemaVersions; ++i) {
    auto& root = s.root[i];
    root.AddProperty<float>("lodNear0", KN_PROPERTY_OFFSET(CMeshRootEx, lodNear0));
    root.AddProperty<float>("lodFar0", KN_PROPERTY_OFFSET(CMeshRootEx, lodFar0));
    root.AddProperty<float>("lodNear1", KN_PROPERTY_OFFSET(CMeshRootEx, lodNear1));
    root.AddProperty<float>("lodFar1", KN_PROPERTY_OFFSET(CMeshRootEx, lodFar1));
    root.AddProperty<float>("lodNear2", KN_PROPERTY_OFFSET(CMeshRootEx, lodNear2));
    root.AddProperty<float>("lodFar2", KN_PROPERTY_OFFSET(CMeshRootEx, lodFar2));
    s.mesh[i].AddProperty<char>("lodLevel", KN_PROPERTY_OFFSET(CMeshEx, lodLevel));
    // Only the objects for versions 10 to 13 know this property.
    if (kMeshSchemaFirstVersion + i < 14) s.mesh[i].AddProperty<int32_t>("useFlag", KN_PROPERTY_OFFSET(CMeshEx, useFlag));
    s.node[i].AddProperty<char>("lodLevel", KN_PROPERTY_OFFSET(CMeshNodeEx, lodLevel));
  }
  for (auto* material : {&s.material, &s.materialTable}) {
    material->AddProperty<int32_t>("collisionAttr", KN_PROPERTY_OFFSET(CMaterialEx, collisionAttr));
    material->AddProperty<int32_t>("collisionMaterial", KN_PROPERTY_OFFSET(CMaterialEx, collisionMaterial));
  }

  // A file that does not open, or that cannot be read to its end, leaves its object as it
  // stands; the set-up goes on with the next file.
  auto readFile = [&](const char* className, int version, CUserDataBase& object) {
    // Calling an empty std::function would throw; with this test the ids and properties are still
    // set up without any files.
    if (!open) return;
    std::unique_ptr<IByteReader> reader = open(MeshSchemaFileName(className, version));
    if (reader) object.ReadSchema(reader.get());
  };
  // These four loops ask for nine files each, versions 010 to 018, whereas the four classes after
  // them use one file, 017, for every version.
  for (int i = 0; i < kMeshSchemaVersions; ++i) readFile("CMesh", kMeshSchemaFirstVersion + i, s.mesh[i]);
  for (int i = 0; i < kMeshSchemaVersions; ++i) readFile("CMeshRef", kMeshSchemaFirstVersion + i, s.ref[i]);
  for (int i = 0; i < kMeshSchemaVersions; ++i) readFile("CMeshRoot", kMeshSchemaFirstVersion + i, s.root[i]);
  for (int i = 0; i < kMeshSchemaVersions; ++i) readFile("CMeshNode", kMeshSchemaFirstVersion + i, s.node[i]);
  readFile("CAttribute", 17, s.attribute);
  readFile("CLayer", 17, s.layer);
  readFile("CSkin", 17, s.skin);
  readFile("CMaterial", 17, s.material);
}

bool SelectMeshSchemas(int version) {
  // This keeps the index within 0 to 8; a refused version leaves the current objects as they were.
  if (version < kMeshSchemaFirstVersion || version > kMeshSchemaLastVersion) return false;
  const int i = version - kMeshSchemaFirstVersion;
  MeshSchemaObjects& s = MeshSchemas();
  currentMeshSchemas() = {&s.root[i], &s.ref[i], &s.mesh[i], &s.node[i]};
  return true;
}

bool ReadMeshSchemaTable(IByteReader* reader) {
  if (!reader) return false;
  uint32_t count;
  // The count is checked before the loop: with 40 bytes left, more than 5 entries cannot fit and
  // the table is refused.
  if (!ReadU32(*reader, count) || count > reader->Remaining() / kMinTableEntryBytes) return false;
  auto& byId = meshSchemaByClassId();
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    if (!ReadPrefixedString(*reader, name)) return false;
    auto it = byId.find(ClassIdFromClsidName(name.c_str()));
    if (it != byId.end()) {
      // Blocks read before a failure stay in their objects, as nothing is rolled back.
      if (!it->second->ReadSchema(reader)) return false;
      continue;
    }
    platform::MessageBox(name, "バインダが定義されていません", platform::kMbOk);
    // The block has to be read even though nobody uses it, because that is what moves the reader
    // on to the next entry.
    CScratchSchema scratch;
    if (!scratch.ReadSchema(reader)) return false;
  }
  return true;
}

TUserData<CAttributeEx>& AttributeValueSchema(int version) {
  return version > 12 ? MeshSchemas().attribute : MeshSchemas().attributeEarly;
}

TUserData<CLayerEx>& LayerValueSchema(int version) {
  return version > 12 ? MeshSchemas().layer : MeshSchemas().layerEarly;
}

TUserData<CSkinEx>& SkinValueSchema(int version) {
  // The limit is one version lower than for attributes and layers: a version 12 file uses the full
  // skin object but the early attribute and layer ones.
  return version >= 12 ? MeshSchemas().skin : MeshSchemas().skinEarly;
}

TUserData<CMaterialEx>* MaterialValueSchema(int version) {
  // Callers must test for null here, unlike with the three functions above, which return a
  // reference.
  return version >= 11 ? &MeshSchemas().material : nullptr;
}

}  // namespace NamespaceProperty
