#pragma once
// The schema objects of the mesh classes: what each version of a mesh or material file
// stores in the property block in front of each record, read from the schema files under
// "data/index" and from the schema table of each mesh root.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "property/byte_stream.h"
#include "property/user_data.h"

class CMeshRootEx;
class CMeshRefEx;
class CMeshEx;
class CMeshNodeEx;
class CMeshControllerNodeEx;
class CMeshControllerEx;
class CAttributeEx;
class CLayerEx;
class CMaterialEx;
class CShapeEx;
class CSkinEx;

namespace NamespaceProperty {

constexpr int kMeshSchemaFirstVersion = 10;
constexpr int kMeshSchemaLastVersion = 18;
constexpr int kMeshSchemaVersions = kMeshSchemaLastVersion - kMeshSchemaFirstVersion + 1;

struct MeshSchemaObjects {
  TSchemaObject<CMeshRootEx> root[kMeshSchemaVersions];
  TSchemaObject<CMeshRefEx> ref[kMeshSchemaVersions];
  TSchemaObject<CMeshEx> mesh[kMeshSchemaVersions];
  TSchemaObject<CMeshNodeEx> node[kMeshSchemaVersions];
  TSchemaObject<CMeshControllerNodeEx> controllerNode;
  TSchemaObject<CMeshControllerEx> controller;
  TSchemaObject<CAttributeEx> attribute, attributeEarly;
  TSchemaObject<CLayerEx> layer, layerEarly;
  TSchemaObject<CMaterialEx> material, materialTable;
  TSchemaObject<CShapeEx> shape;
  TSchemaObject<CSkinEx> skin, skinEarly;
};

// The process-wide schema objects.
MeshSchemaObjects& MeshSchemas();
// Class id to the schema object that a mesh root's schema table is read into.
std::map<int32_t, CUserDataBase*>& meshSchemaByClassId();

// The schema objects of the version of the mesh file being read.
struct CurrentMeshSchemas {
  TUserData<CMeshRootEx>* root = nullptr;
  TUserData<CMeshRefEx>* ref = nullptr;
  TUserData<CMeshEx>* mesh = nullptr;
  TUserData<CMeshNodeEx>* node = nullptr;
};
CurrentMeshSchemas& currentMeshSchemas();

// Opens a schema file by name; null when it does not open.
using SchemaFileOpener = std::function<std::unique_ptr<IByteReader>(const std::string& name)>;

// The schema half of the mesh class set-up: binds the class ids, declares the engine's
// properties, then reads each schema file that opens. Runs once, before any mesh file.
void RegisterMeshSchemas(const SchemaFileOpener& open);
// The name of a schema file: "data/index/<class>.<version in three digits>".
std::string MeshSchemaFileName(const char* className, int version);

// Makes the objects of a file version current; false for a version without schema objects.
bool SelectMeshSchemas(int version);
// Reads a mesh root's schema table (u32 count; per entry a class name and a schema block)
// into the objects bound to the named classes. A class without a schema object is named
// in a message box and its block is read and dropped. False when the table is cut short
// or a block cannot be read.
bool ReadMeshSchemaTable(IByteReader* reader);

// The objects that the value blocks of records in a file of the given version are read
// with (the early objects hold nothing, so nothing is read).
TUserData<CAttributeEx>& AttributeValueSchema(int version);
TUserData<CLayerEx>& LayerValueSchema(int version);
TUserData<CSkinEx>& SkinValueSchema(int version);
// Null below version 11: the material's collision values are then 0 and nothing is read.
TUserData<CMaterialEx>* MaterialValueSchema(int version);

}  // namespace NamespaceProperty
