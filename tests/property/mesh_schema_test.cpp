/*
 * Checks the tables that decide which mesh fields are read for each file version.
 * RegisterMeshSchemas runs once for the suite with an opener that serves files from memory and
 * notes every name asked for. SelectMeshSchemas then picks the set that currentMeshSchemas
 * returns, and its ReadProperties fills an object from bytes. The tables and the selection are
 * shared by the tests, and RootSchemaTable rewrites some of them, so a test selects its version
 * before it reads through the current set.
 */
#include <gtest/gtest.h>

#include <map>

#include "mesh/material_ex.h"
#include "mesh/mesh_ex.h"
#include "mesh/mesh_node_ex.h"
#include "mesh/mesh_root_ex.h"
#include "platform/system.h"
#include "mesh/mesh_schemas.h"
#include "support/byte_writer.h"

using namespace NamespaceProperty;
using testsupport::ByteWriter;

namespace {

// Builds the bytes of a schema: the entry count, then a prefixed name and a type code for each
// entry in the order given.
ByteWriter Schema(std::initializer_list<std::pair<const char*, uint32_t>> entries) {
  ByteWriter w;
  w.U32(static_cast<uint32_t>(entries.size()));
  for (auto& [name, type] : entries) w.PrefixedString(name).U32(type);
  return w;
}

// The schema files the set-up finds; every other name does not open.
std::map<std::string, std::vector<uint8_t>>& Files() {
  // In these entries type code 0 is a 4-byte int, 1 a float and 9 a single byte. CMeshNode.017
  // lists lodLevel as an int on purpose, to force a mismatch with the declared type.
  static std::map<std::string, std::vector<uint8_t>> files = {
      {"data/index/CMesh.015", Schema({{"lodLevel", 9}, {"useFlag", 0}}).bytes},
      {"data/index/CMesh.017", Schema({{"lodLevel", 9}, {"extra", 1}}).bytes},
      {"data/index/CMeshNode.017", Schema({{"lodLevel", 0}}).bytes},
      {"data/index/CMeshNode.016", Schema({}).bytes},
      {"data/index/CMeshRef.016", {5, 0, 0, 0, 1}},  // cut short: the set-up goes on
      {"data/index/CMeshRoot.016", Schema({{"lodNear0", 1}, {"lodFar0", 1}}).bytes},
  };
  return files;
}

class MeshSchemas : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterMeshSchemas([](const std::string& name) -> std::unique_ptr<IByteReader> {
      // Noted before the look-up, so names without a file are in the list too and the full search
      // order can be checked.
      opened().push_back(name);
      auto it = Files().find(name);
      // Null means that there is no such file; the version then keeps its default layout.
      if (it == Files().end()) return nullptr;
      return std::make_unique<CMemoryReader>(it->second);
    });
  }
  static std::vector<std::string>& opened() {
    static std::vector<std::string> names;
    return names;
  }
};

TEST_F(MeshSchemas, LooksForTheSchemaFilesInOrder) {
  const auto& names = opened();
  // Four classes with nine versions each, 010 to 018, make 36 names; the four single files of
  // version 017 bring it to 40.
  ASSERT_EQ(names.size(), 40u);
  EXPECT_EQ(names[0], "data/index/CMesh.010");
  EXPECT_EQ(names[8], "data/index/CMesh.018");
  EXPECT_EQ(names[9], "data/index/CMeshRef.010");
  EXPECT_EQ(names[18], "data/index/CMeshRoot.010");
  EXPECT_EQ(names[27], "data/index/CMeshNode.010");
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"data/index/CAttribute.017", "data/index/CLayer.017", "data/index/CSkin.017",
                                      "data/index/CMaterial.017"}));
  auto& byId = meshSchemaByClassId();
  EXPECT_EQ(byId.size(), 11u);
  // The mesh array starts at version 10, so index 2 belongs to version 12.
  EXPECT_EQ(byId.at(2), &NamespaceProperty::MeshSchemas().mesh[2]);  // the version-12 object
  EXPECT_EQ(byId.count(11), 0u);
}

TEST_F(MeshSchemas, DefaultLayoutsWithoutSchemaFiles) {
  // There is no CMesh.013 or CMesh.014 among the files, so the built-in layouts apply. Version 13
  // reads the byte and the int, 5 bytes in all; version 14 reads the byte alone and leaves 4.
  ASSERT_TRUE(SelectMeshSchemas(13));
  ByteWriter w;
  w.U8(3).I32(77);
  CMeshEx mesh;
  CMemoryReader r13(w.bytes);
  ASSERT_TRUE(currentMeshSchemas().mesh->ReadProperties(&r13, &mesh));
  EXPECT_EQ(mesh.lodLevel, 3);
  EXPECT_EQ(mesh.useFlag, 77);
  EXPECT_EQ(r13.Remaining(), 0u);

  ASSERT_TRUE(SelectMeshSchemas(14));
  CMeshEx later;
  CMemoryReader r14(w.bytes);
  ASSERT_TRUE(currentMeshSchemas().mesh->ReadProperties(&r14, &later));
  EXPECT_EQ(later.lodLevel, 3);
  EXPECT_EQ(later.useFlag, 0);
  EXPECT_EQ(r14.Remaining(), 4u);
  CMemoryReader refReader(w.bytes);
  // A null object is acceptable here because this layout has no property to store.
  ASSERT_TRUE(currentMeshSchemas().ref->ReadProperties(&refReader, nullptr));
  EXPECT_EQ(refReader.Remaining(), w.Size());  // references read nothing

  ByteWriter floats;
  // Values are taken in the order of the property names, so the three lodFar floats come before
  // the three lodNear ones.
  for (int i = 1; i <= 6; ++i) floats.F32(float(i));
  CMeshRootEx root;
  CMemoryReader rr(floats.bytes);
  ASSERT_TRUE(currentMeshSchemas().root->ReadProperties(&rr, &root));
  EXPECT_EQ(std::vector<float>({root.lodFar0, root.lodFar1, root.lodFar2, root.lodNear0, root.lodNear1, root.lodNear2}),
            std::vector<float>({1, 2, 3, 4, 5, 6}));
}

TEST_F(MeshSchemas, SchemaFilesDecideWhatIsRead) {
  struct Case {
    const char* name;
    int version;
    ByteWriter bytes;
    int lodLevel;
    int useFlag;
    uint32_t left;
  };
  std::vector<Case> cases;
  {
    ByteWriter w;  // useFlag listed as int but not declared for version 15: skipped
    w.U8(2).I32(55);
    cases.push_back({"CMesh.015", 15, w, 2, -1, 0});
  }
  {
    ByteWriter w;  // an undeclared float is skipped
    w.F32(1.0f).U8(4);  // in name order: extra, lodLevel
    cases.push_back({"CMesh.017", 17, w, 4, -1, 0});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SelectMeshSchemas(c.version));
    CMeshEx mesh;
    // Neither the default 0 nor the 55 in the stream, so a field that was skipped can be told from
    // one that was read or reset.
    mesh.useFlag = -1;
    CMemoryReader reader(c.bytes.bytes);
    ASSERT_TRUE(currentMeshSchemas().mesh->ReadProperties(&reader, &mesh));
    EXPECT_EQ(mesh.lodLevel, c.lodLevel);
    EXPECT_EQ(mesh.useFlag, c.useFlag);
    EXPECT_EQ(reader.Remaining(), c.left);
  }
  // A node schema listing lodLevel as int: 4 bytes skipped, lodLevel kept; one omitting it: nothing read.
  ASSERT_TRUE(SelectMeshSchemas(17));
  ByteWriter four;
  four.I32(9);
  CMeshNodeEx node;
  node.lodLevel = 6;
  CMemoryReader nr(four.bytes);
  ASSERT_TRUE(currentMeshSchemas().node->ReadProperties(&nr, &node));
  EXPECT_EQ(node.lodLevel, 6);
  EXPECT_EQ(nr.Remaining(), 0u);
  // CMeshNode.016 is an empty schema. It opens and replaces the default layout, so the four bytes
  // stay unread, unlike a missing file, which would leave the default in place.
  ASSERT_TRUE(SelectMeshSchemas(16));
  CMemoryReader nr16(four.bytes);
  ASSERT_TRUE(currentMeshSchemas().node->ReadProperties(&nr16, &node));
  EXPECT_EQ(nr16.Remaining(), 4u);
  // The cut-short CMeshRef.016 did not stop the set-up: CMeshRoot.016 was read after it.
  ByteWriter two;
  two.F32(1).F32(2);
  CMeshRootEx root;
  CMemoryReader rr(two.bytes);
  ASSERT_TRUE(currentMeshSchemas().root->ReadProperties(&rr, &root));
  // The file lists lodNear0 first, but reading follows the names, so 1 goes to lodFar0 and 2 to
  // lodNear0.
  EXPECT_EQ(root.lodFar0, 1);
  EXPECT_EQ(root.lodNear0, 2);
  EXPECT_EQ(rr.Remaining(), 0u);
}

TEST_F(MeshSchemas, ValueObjectsOfTheOtherClasses) {
  // Version 10 has no material values, so a caller has to expect null.
  EXPECT_EQ(MaterialValueSchema(10), nullptr);
  ASSERT_NE(MaterialValueSchema(11), nullptr);
  ByteWriter w;
  w.I32(3).I32(4);
  CMaterialEx material;
  CMemoryReader reader(w.bytes);
  ASSERT_TRUE(MaterialValueSchema(17)->ReadProperties(&reader, &material));
  EXPECT_EQ(material.collisionAttr, 3);
  EXPECT_EQ(material.collisionMaterial, 4);
  // These pairs fix the version at which the later object takes over: 13 for attributes, 12 for
  // skins.
  EXPECT_EQ(&AttributeValueSchema(12), &NamespaceProperty::MeshSchemas().attributeEarly);
  EXPECT_EQ(&AttributeValueSchema(13), &NamespaceProperty::MeshSchemas().attribute);
  EXPECT_EQ(&LayerValueSchema(12), &NamespaceProperty::MeshSchemas().layerEarly);
  EXPECT_EQ(&SkinValueSchema(11), &NamespaceProperty::MeshSchemas().skinEarly);
  EXPECT_EQ(&SkinValueSchema(12), &NamespaceProperty::MeshSchemas().skin);
  EXPECT_TRUE(NamespaceProperty::MeshSchemas().attributeEarly.properties.empty());
}

TEST_F(MeshSchemas, VersionsOutsideTheSchemaSetsAreRefused) {
  ASSERT_TRUE(SelectMeshSchemas(18));
  // A valid set is selected first, to show that a refused version leaves the selection as it was.
  auto* before = currentMeshSchemas().mesh;
  for (int version : {9, 19, 100, -1}) EXPECT_FALSE(SelectMeshSchemas(version)) << version;
  EXPECT_EQ(currentMeshSchemas().mesh, before);
  // The accepted range is 10 to 18; 9 and 19 lie just outside it.
  EXPECT_TRUE(SelectMeshSchemas(10));
}

TEST_F(MeshSchemas, RootSchemaTable) {
  platform::ScopedMessageBoxRecorder boxes;
  ByteWriter table;
  table.U32(3);
  table.PrefixedString("CLSID_MESH_DATA");
  {
    ByteWriter s = Schema({{"useFlag", 0}, {"lodLevel", 9}, {"old", 4}});
    table.Bytes(s.bytes.data(), s.Size());
  }
  // A class without a binder: its schema is read past with one message, and the table goes on to
  // the next class.
  table.PrefixedString("CLSID_TAKE");
  {
    ByteWriter s = Schema({{"frames", 0}});
    table.Bytes(s.bytes.data(), s.Size());
  }
  table.PrefixedString("CLSID_SHAPE");
  {
    ByteWriter s = Schema({{"weight", 1}});
    table.Bytes(s.bytes.data(), s.Size());
  }
  // A byte behind the table. If it alone is left, the schema of the unknown class was consumed in
  // full as well.
  table.U8(0xEE);
  ASSERT_TRUE(SelectMeshSchemas(17));
  CMemoryReader reader(table.bytes);
  ASSERT_TRUE(ReadMeshSchemaTable(&reader));
  EXPECT_EQ(reader.Remaining(), 1u);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_TRUE(boxes.Contains("バインダが定義されていません", "CLSID_TAKE"));

  // The table rewrote the version-12 mesh object only; version 17 keeps its file's schema.
  ByteWriter ordered;  // name order: lodLevel, old, useFlag
  // 5 goes to lodLevel, the 1 belongs to the undeclared old and is skipped, and 8 goes to useFlag.
  ordered.U8(5).U32(1).I32(8);
  ASSERT_TRUE(SelectMeshSchemas(12));
  CMeshEx mesh;
  CMemoryReader r12(ordered.bytes);
  ASSERT_TRUE(currentMeshSchemas().mesh->ReadProperties(&r12, &mesh));
  EXPECT_EQ(mesh.lodLevel, 5);
  EXPECT_EQ(mesh.useFlag, 8);
  EXPECT_EQ(r12.Remaining(), 0u);
  // The shape object now skips a float per record.
  ByteWriter shapeValues;
  shapeValues.F32(1.0f);
  CMemoryReader rs(shapeValues.bytes);
  // The shape's entry is skipped and never stored, so no object is needed.
  ASSERT_TRUE(NamespaceProperty::MeshSchemas().shape.ReadProperties(&rs, nullptr));
  EXPECT_EQ(rs.Remaining(), 0u);

  // A name listed again reuses its placeholder.
  const size_t entries = NamespaceProperty::MeshSchemas().mesh[2].properties.size();
  CMemoryReader again(table.bytes);
  ASSERT_TRUE(ReadMeshSchemaTable(&again));
  EXPECT_EQ(NamespaceProperty::MeshSchemas().mesh[2].properties.size(), entries);
}

TEST_F(MeshSchemas, BrokenRootTablesFail) {
  platform::ScopedMessageBoxRecorder boxes;
  std::vector<ByteWriter> broken(4);
  broken[0].U32(0x10000000);                                              // count beyond the bytes
  broken[1].U32(1).U32(0xFFFF).Str("CLSID");                              // name beyond the bytes
  broken[2].U32(1).PrefixedString("CLSID_ATTR").U32(1).PrefixedString("a").U32(13);  // type code 13
  // The class is unknown, but its schema still has to be parsed, so the missing second entry is
  // noticed.
  broken[3].U32(1).PrefixedString("CLSID_NOTHING").U32(2).PrefixedString("a").U32(0);  // cut short
  for (size_t i = 0; i < broken.size(); ++i) {
    CMemoryReader reader(broken[i].bytes);
    EXPECT_FALSE(ReadMeshSchemaTable(&reader)) << i;
  }
  EXPECT_FALSE(ReadMeshSchemaTable(nullptr));
}

}  // namespace
