/*
 * Feeds binary mesh images to the engine's root reader and checks the resulting tree, then saves
 * trees and compares both values and bytes. Most tests build a byte image, pass it through `Load`,
 * which takes the version word off the front, and look up nodes by name. The read schemas and the
 * factory table are shared by the whole process, so the fixture resets the schemas around each
 * test and the last test puts the engine factories back. Whether a recording device exists when a
 * file is loaded decides where the streams end up, so tests that want device buffers create it
 * first.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "mesh/mesh_ex.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_node_ex.h"
#include "mesh/mesh_records_ex.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/register_mesh_classes.h"
#include "mesh_test_support.h"
#include "platform/system.h"
#include "mesh/mesh_schemas.h"

namespace {

using namespace meshtest;
using NamespaceProperty::CMemoryReader;

// Clears the read codes of the root, ref, mesh and node schemas in each version slot. A file with
// its own schema table changes these shared codes, and the change outlives the file.
void ResetMeshSchemas() {
  auto& s = NamespaceProperty::MeshSchemas();
  for (int i = 0; i < NamespaceProperty::kMeshSchemaVersions; ++i) {
    s.root[i].ResetReadCodes();
    s.ref[i].ResetReadCodes();
    s.mesh[i].ResetReadCodes();
    s.node[i].ResetReadCodes();
  }
}

class MeshFile : public testing::Test {
 protected:
  void SetUp() override {
    RegisterMeshClasses();
    ResetMeshSchemas();
  }
  // Without this reset, a test that loads a file with a schema table would change how later tests
  // read the same version.
  void TearDown() override { ResetMeshSchemas(); }

  // Reads a whole file image (version first) into a new engine root; null when it fails.
  static std::unique_ptr<CMeshRootEx> Load(const std::vector<uint8_t>& bytes) {
    CMemoryReader reader(bytes);
    uint32_t version;
    // The version word is consumed here, so `Read` starts at the schema table count.
    if (!NamespaceProperty::ReadU32(reader, version)) return nullptr;
    auto root = std::make_unique<CMeshRootEx>();
    if (!root->Read(&reader, static_cast<int>(version))) return nullptr;
    // A successful read must also use up the image, which catches a reader that stops short. It is
    // an EXPECT because the ASSERT macros can only be used in functions that return void.
    EXPECT_EQ(reader.Remaining(), 0u);
    return root;
  }
  // Gives null both when no node is called "mesh" and when the node found is of another class.
  static CMeshEx* MeshOf(CMeshRootEx& root) { return dynamic_cast<CMeshEx*>(root.Find("mesh")); }
};

TEST_F(MeshFile, Version17TreeWithDeclaredSchemas) {
  MeshParts parts;
  parts.skins = 1;
  parts.shapes = 1;
  parts.lodLevel = 1;
  auto root = Load(SimpleMeshFile(17, parts));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->nodeNumber, 1);
  EXPECT_EQ(root->nodeFlags, 2);
  // Stored in name order (far before near), scaled by 100.
  EXPECT_FLOAT_EQ(root->lodFar0, 1000);
  EXPECT_FLOAT_EQ(root->lodFar2, 3000);
  EXPECT_FLOAT_EQ(root->lodNear1, 1000);
  EXPECT_FLOAT_EQ(root->lodNear2, 2000);

  auto* frame = dynamic_cast<CMeshNodeEx*>(root->firstChild);
  ASSERT_NE(frame, nullptr);
  // 5 has two bits set, so it cannot be the bit of a single band: a plain node keeps its level as
  // a number, while the mesh below turns its level into a mask.
  EXPECT_EQ(frame->lodLevel, 5);
  EXPECT_EQ(frame->nodeFlags, 0x20);
  CMeshEx* mesh = MeshOf(*root);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->lodLevel, 2);  // level 1 becomes bit 1
  EXPECT_EQ(mesh->nodeNumber, 7);
  EXPECT_EQ(mesh->nodeFlags, 0x400);
  // Without a device the streams stay in the arrays.
  EXPECT_EQ(mesh->indices, (std::vector<uint32_t>{0, 1, 2}));
  ASSERT_EQ(mesh->positions.size(), 3u);
  EXPECT_EQ(mesh->positions[2], platform::D3DXVECTOR3(2, 0, 0));
  EXPECT_EQ(mesh->auxVectors.at(0), platform::D3DXVECTOR3(7, 8, 9));
  EXPECT_EQ(mesh->materialNames, (std::vector<std::string>{"matA", "matB"}));
  // Corners 4 and 7 share y = 2 but lie at opposite ends in x and z, so the two checks pin the
  // order of the corners as well as their extents.
  EXPECT_EQ(mesh->boxCorners[4], platform::D3DXVECTOR3(-1, 2, 3));
  EXPECT_EQ(mesh->boxCorners[7], platform::D3DXVECTOR3(1, 2, -3));
  ASSERT_EQ(mesh->attributes.size(), 1u);
  EXPECT_EQ(mesh->attributes[0]->primitiveCount, 1);
  EXPECT_EQ(mesh->attributes[0]->materialIndices, (std::vector<int32_t>{1, 0}));
  auto* layer = dynamic_cast<CLayerEx*>(mesh->layers.at(0));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->colours, (std::vector<uint32_t>(3, 0xFF102030)));
  EXPECT_EQ(layer->texCoords.at(1), platform::D3DXVECTOR2(0.5f, 0.25f));
  ASSERT_EQ(mesh->skins.size(), 1u);
  EXPECT_EQ(mesh->skins[0]->boneNames, (std::vector<std::string>{"bone0", "bone1"}));
  // The last index of the last vertex: it comes out right only if the weight records before it
  // were read at their full size.
  EXPECT_EQ(mesh->skins[0]->weights.at(2).indices[3], 4);
  ASSERT_EQ(mesh->shapes.size(), 1u);
  const CShape& shape = *mesh->shapes[0];
  EXPECT_EQ(shape.pointsB.at(0), platform::D3DXVECTOR3(4, 5, 6));
  EXPECT_EQ(shape.weightCurve.frames, (std::vector<int32_t>{0, 10, -1}));
  // The frame's level of 5 is larger than 2, so only the mesh's mask has counted here.
  EXPECT_EQ(root->maxLodMask, 2);
  EXPECT_FLOAT_EQ(root->boundRadius, 1);
}

TEST_F(MeshFile, VersionGatedFields) {
  // Version 10: no node number or flags, no colour stream.
  auto v10 = Load(SimpleMeshFile(10));
  ASSERT_TRUE(v10);
  CMeshEx* mesh = MeshOf(*v10);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->nodeNumber, 0);
  EXPECT_EQ(mesh->nodeFlags, 0);
  // An absent stream leaves an empty array; the layer itself is still made.
  EXPECT_TRUE(static_cast<CLayer*>(mesh->layers.at(0))->colours.empty());
  // 11 has colours; 12 adds numbers; 13 keeps useFlag; 14 drops it and adds flags.
  for (int v : {11, 12, 13, 14, 18}) {
    MeshParts parts;
    // Nonzero, so that a field which was read can be told from one left at its default of 0.
    parts.useFlag = 77;
    auto root = Load(SimpleMeshFile(v, parts));
    ASSERT_TRUE(root) << v;
    CMeshEx* m = MeshOf(*root);
    ASSERT_NE(m, nullptr) << v;
    EXPECT_EQ(static_cast<CLayer*>(m->layers.at(0))->colours.size(), 3u) << v;
    // Traced for two neighbours: version 13 gives number 7, flags 0 and useFlag 77, while version
    // 14 gives 7, 0x400 and 0.
    EXPECT_EQ(m->nodeNumber, v > 11 ? 7 : 0) << v;
    EXPECT_EQ(m->nodeFlags, v > 13 ? 0x400 : 0) << v;
    EXPECT_EQ(m->useFlag, v < 14 ? 77 : 0) << v;
  }
}

TEST_F(MeshFile, VersionsWithoutSchemasAndVersionsTooOldAreRefused) {
  EXPECT_FALSE(Load(SimpleMeshFile(19)));
  GameFolder folder;
  folder.Write("data/old.msh", SimpleMeshFile(9));
  folder.Write("data/ok.msh", SimpleMeshFile(12));
  // One root serves all three loads, so the last one also shows that a refused or missing file
  // leaves the object able to load another.
  CMeshRootEx root;
  EXPECT_FALSE(root.LoadFile("data/old.msh"));
  EXPECT_FALSE(root.LoadFile("data/missing.msh"));
  EXPECT_TRUE(root.LoadFile("data/ok.msh"));
  EXPECT_NE(root.Find("mesh"), nullptr);
}

TEST_F(MeshFile, IndexWidthFollowsTheCount) {
  ScopedRecordingDevice device;
  ASSERT_NE(device.device, nullptr);
  // The width is chosen by the number of indices, not by their values. 65535 is the last count
  // stored in 16 bits, for 131070 bytes; 65536 switches to 32 bits, for 262144 bytes.
  for (uint32_t count : {65535u, 65536u}) {
    MeshParts parts;
    parts.indexCount = count;
    parts.skins = 1;
    auto root = Load(SimpleMeshFile(17, parts));
    ASSERT_TRUE(root) << count;
    CMeshEx* mesh = MeshOf(*root);
    ASSERT_NE(mesh, nullptr);
    // Once the data is in a device buffer the array is emptied, so code that needs the indices
    // must take them from the buffer.
    EXPECT_TRUE(mesh->indices.empty());
    ASSERT_NE(mesh->GetIndexBuffer(), nullptr);
    platform::D3DINDEXBUFFER_DESC desc{};
    mesh->GetIndexBuffer()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, count == 65535 ? platform::D3DFMT_INDEX16 : platform::D3DFMT_INDEX32);
    EXPECT_EQ(desc.Size, count * (count == 65535 ? 2 : 4));
    EXPECT_EQ(desc.Pool, platform::D3DPOOL_MANAGED);
    void* data = nullptr;
    ASSERT_EQ(mesh->GetIndexBuffer()->Lock(0, 0, &data, 0), 0);
    // Reads the low byte of a little-endian index. With the width wrongly at 32 bits, byte 2 would
    // belong to index 0 and hold 0.
    EXPECT_EQ(static_cast<uint8_t*>(data)[count == 65535 ? 2 : 4], 1);  // the second index
    mesh->GetIndexBuffer()->Unlock();
    ASSERT_NE(mesh->GetVertexBuffer(), nullptr);
    auto* layer = mesh->layers.at(0);
    EXPECT_NE(layer->GetStream12Buffer(), nullptr);
    EXPECT_NE(layer->GetStream8Buffer(), nullptr);
    EXPECT_NE(layer->GetStream4Buffer(), nullptr);
    EXPECT_NE(mesh->skins.at(0)->GetWeightBuffer(), nullptr);
  }
}

TEST_F(MeshFile, CollisionMeshesKeepTheirDataAndFailedBuffersAreNotFatal) {
  ScopedRecordingDevice device;
  MeshParts parts;
  // Even with a device present, a mesh that is not renderable gets no index buffer and keeps its
  // arrays.
  parts.renderable = 0;
  auto root = Load(SimpleMeshFile(17, parts));
  ASSERT_TRUE(root);
  CMeshEx* mesh = MeshOf(*root);
  EXPECT_EQ(mesh->indices.size(), 3u);
  EXPECT_EQ(mesh->positions.size(), 3u);
  EXPECT_EQ(mesh->GetIndexBuffer(), nullptr);
  EXPECT_FLOAT_EQ(root->boundRadius, -1);  // no renderable mesh

  platform::GetGfxTestControl(device.device)->FailCreate("CreateIndexBuffer", 1);
  auto drawn = Load(SimpleMeshFile(17));
  ASSERT_TRUE(drawn);
  // Each buffer stands alone: losing the index buffer neither fails the load nor stops the vertex
  // buffer from being made, so one being present says nothing about the other.
  EXPECT_EQ(MeshOf(*drawn)->GetIndexBuffer(), nullptr);
  EXPECT_NE(MeshOf(*drawn)->GetVertexBuffer(), nullptr);
}

// Collision and navigation index the positions directly: an index beyond them fails the load.
TEST_F(MeshFile, AnIndexBeyondTheVerticesFailsTheLoad) {
  // The largest index is 2, so three vertices are just enough, and with two the index equals the
  // count and is refused.
  for (uint32_t vertices : {3u, 2u}) {
    MeshParts parts;
    parts.renderable = 0;
    parts.vertexCount = vertices;  // the indices run 0, 1, 2
    EXPECT_EQ(Load(SimpleMeshFile(17, parts)) != nullptr, vertices == 3) << vertices;
  }
}

TEST_F(MeshFile, BoundsAndDistances) {
  testsupport::ByteWriter w;
  w.U32(17);
  RootSpec r;
  // A stored far distance of 0 means the band has no far limit and is loaded as FLT_MAX.
  r.far[0] = 0;
  RootHead(w, 17, r);
  // Three children are declared but only two become nodes, because the third consists of an id
  // alone. `Load` still expects no bytes left over, so the unknown id must be consumed.
  w.U32(3);
  MeshParts a;
  a.lodLevel = 0;
  a.tx = -10;
  MeshParts b;
  b.name = "b";
  b.lodLevel = 3;  // mask 8: no band selects it
  b.tx = 10;
  b.radius = 2;
  w.U32(2);
  MeshRecord(w, 17, a);
  w.U32(2);
  MeshRecord(w, 17, b);
  w.U32(11);  // no such child: nothing read
  auto root = Load(w.bytes);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->childCount, 2);
  EXPECT_EQ(root->lodFar0, FLT_MAX);
  // Mesh "a" has mask 1 and "b" mask 8. The larger is kept even though no band selects it, and "b"
  // also counts towards the bounding sphere.
  EXPECT_EQ(root->maxLodMask, 8);
  // Spheres (-10, 1) and (10, 2) merge into one of radius 11.5 around x = 0.5.
  EXPECT_FLOAT_EQ(root->boundRadius, 11.5f);
  // Along x the spheres reach from -11 to 12, a length of 23: half of it is the radius 11.5 and
  // its middle is 0.5.
  EXPECT_NEAR(root->boundCentre.x, 0.5f, 1e-5);
  EXPECT_EQ(dynamic_cast<CMeshEx*>(root->Find("b"))->lodLevel, 8);
}

TEST_F(MeshFile, SkinsOfFortyBonesAreReported) {
  // 40 is the first count that is reported. The report is only a message box: the load succeeds
  // and all the bones are kept in both cases.
  for (uint32_t bones : {39u, 40u}) {
    platform::ScopedMessageBoxRecorder boxes;
    MeshParts parts;
    parts.skins = 1;
    parts.bones = bones;
    auto root = Load(SimpleMeshFile(17, parts));
    ASSERT_TRUE(root);
    EXPECT_EQ(MeshOf(*root)->skins.at(0)->boneNames.size(), bones);
    ASSERT_EQ(boxes.Records().size(), bones == 40 ? 1u : 0u);
    if (bones == 40) {
      EXPECT_EQ(boxes.Records()[0].title, "");
      EXPECT_EQ(boxes.Records()[0].text, "");
    }
  }
}

TEST_F(MeshFile, SchemaTableOfAFileChangesItsVersionForLaterFiles) {
  // A version-12 file whose table says the mesh stores only lodLevel.
  testsupport::ByteWriter w;
  w.U32(12);
  // One class entry with one field: the class name, the field count, then the field name and its
  // code.
  w.U32(1).PrefixedString("CLSID_MESH_DATA").U32(1).PrefixedString("lodLevel").U32(9);
  // Three near and three far distances of the root.
  for (int i = 0; i < 6; ++i) w.F32(1);
  NodeHead(w, 12, "root", 1);
  // One child, followed by the class id that announces a mesh record.
  w.U32(1).U32(2);
  MeshParts parts;
  // The record must match the table just written, so useFlag is left out. Its bytes would
  // otherwise be taken for the fields after it.
  parts.storesUseFlag = false;
  MeshRecord(w, 12, parts);
  EXPECT_FALSE(Load(w.bytes) == nullptr);
  // A later version-12 file without a table is read with the changed schema (no useFlag);
  // version 13 keeps its own.
  auto later = Load(SimpleMeshFile(12, parts));
  ASSERT_TRUE(later);
  EXPECT_EQ(MeshOf(*later)->useFlag, 0);
  // This file does store useFlag, which the changed schema no longer expects, so the reader gets
  // out of step with the data and the load fails.
  EXPECT_FALSE(Load(SimpleMeshFile(12)));
  EXPECT_TRUE(Load(SimpleMeshFile(13)));
}

TEST_F(MeshFile, UnknownClassInTheSchemaTableIsNamedInABox) {
  platform::ScopedMessageBoxRecorder boxes;
  testsupport::ByteWriter w;
  w.U32(17);
  // One class entry with no fields, so there is nothing to skip after the name and the reader can
  // go on to the root.
  w.U32(1).PrefixedString("CLSID_TAKE").U32(0);
  for (int i = 0; i < 6; ++i) w.F32(1);
  NodeHead(w, 17, "root", 1);
  w.U32(0);
  // The unknown class is only reported; the tree is still loaded.
  ASSERT_TRUE(Load(w.bytes));
  ASSERT_EQ(boxes.Records().size(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, "CLSID_TAKE");
  EXPECT_EQ(boxes.Records()[0].title, "バインダが定義されていません");
}

TEST_F(MeshFile, TruncatedAndCorruptFilesAreRefused) {
  // With a device present, the cuts also fall into streams that are bound for device buffers.
  ScopedRecordingDevice device;
  MeshParts parts;
  parts.skins = 1;
  parts.shapes = 1;
  const std::vector<uint8_t> whole = SimpleMeshFile(17, parts);
  // Starts behind the version word, so the reader itself meets each cut. A step of 3 moves through
  // all offsets within a four-byte field, so cuts fall both inside fields and between them.
  for (size_t cut = 4; cut < whole.size(); cut += 3) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
    EXPECT_FALSE(Load(part)) << cut;
  }
  // Counts far beyond the file: index count, child count.
  std::vector<uint8_t> huge = whole;
  // version, table, values, root head, child count and id, node value, frame head, child
  // count and id, mesh value, renderable, box, sphere.
  const size_t rootChildCountAt = 4 + 4 + 24 + 8 + 64 + 8;
  // The name takes a four-byte length and its characters, hence 9 for "frame" and 8 for "root".
  // The sums come to 112 for the child count and 252 for the index count.
  const size_t indexCountAt = rootChildCountAt + 4 + 4 + 1 + 9 + 64 + 8 + 4 + 4 + 1 + 1 + 24 + 16;
  // Guards the hand-made offset: if the layout changes, this stops the test before it corrupts
  // some other field.
  ASSERT_EQ(huge[indexCountAt], 3);
  // The high byte of a little-endian count: 3 becomes 0x7F000003, over two thousand million. It
  // stays positive as a signed number, so a check for negative counts alone would not catch it.
  huge[indexCountAt + 3] = 0x7F;
  EXPECT_FALSE(Load(huge));
  // Starts again from the whole file, because the corrupt index count would fail the load by
  // itself and hide the result for the child count.
  huge = whole;
  ASSERT_EQ(huge[rootChildCountAt], 1);
  huge[rootChildCountAt + 3] = 0x7F;
  EXPECT_FALSE(Load(huge));
}

TEST_F(MeshFile, DeepNestingIsRefused) {
  testsupport::ByteWriter w;
  w.U32(17);
  RootHead(w, 17);
  for (int i = 0; i < 5000; ++i) {
    // Each level has one child: its class id, its one-byte node value and its head.
    w.U32(1).U32(3).U8(0);
    NodeHead(w, 17, "n");
  }
  // Closes the innermost node with no children. The image is thus complete, and the refusal comes
  // from its depth and not from missing bytes.
  w.U32(0);
  EXPECT_FALSE(Load(w.bytes));
}

// A tree made in memory through the installed factories: root > node "frame" > mesh "mesh"
// with two triangles, one subset, one layer, a skin of two bones and a shape.
CMeshRoot* GeneratedTree() {
  // The factory table decides the real classes, so the engine or the plain ones can come out. The
  // code therefore casts to the plain bases, which fit both. The caller owns the root, and the
  // root owns the nodes appended below it.
  auto* root = dynamic_cast<CMeshRoot*>(CreateMeshObject<CMeshNode>(kClsidMeshRoot));
  root->name = "root";
  CMeshNode* frame = CreateMeshObject<CMeshNode>(kClsidMeshNull);
  frame->name = "frame";
  frame->nodeFlags = 0x20;
  frame->matrix.m[3][0] = 5;
  root->AppendChild(frame);
  auto* mesh = dynamic_cast<CMesh*>(CreateMeshObject<CMeshNode>(kClsidMeshData));
  mesh->name = "mesh";
  mesh->nodeNumber = 3;
  mesh->nodeFlags = 0x400;
  mesh->renderable = 1;
  mesh->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 2}};
  // The two triangles share the edge between vertices 1 and 2.
  mesh->indices = {0, 1, 2, 2, 1, 3};
  // Filling the arrays does not set the counts, so they are given by hand and must agree with the
  // six indices and four positions.
  mesh->indexCount = 6;
  mesh->vertexCount = 4;
  mesh->boxMax = {1, 1, 2};
  mesh->sphereCentre = {0.5f, 0.5f, 1};
  // Large enough for all the vertices: the farthest, (1, 1, 2), is about 1.22 from the centre.
  mesh->sphereRadius = 1.5f;
  mesh->materialNames = {"ground", "rock"};
  CAttribute* subset = CreateMeshObject<CAttribute>(kClsidAttr);
  subset->vertexCount = 4;
  subset->primitiveCount = 2;
  subset->materialIndices = {1};
  mesh->attributes.push_back(subset);
  auto* layer = dynamic_cast<CLayer*>(CreateMeshObject<ILayer>(kClsidLayer));
  layer->normals.assign(4, {0, 0, 1});
  layer->texCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  layer->colours.assign(4, 0xFF80FF80u);
  mesh->layers.push_back(layer);
  CSkin* skin = CreateMeshObject<CSkin>(kClsidSkin);
  skin->weights.resize(4);
  // Only the last vertex gets values of its own, so a wrong record size or order shows up when
  // they are checked after loading.
  skin->weights[3].blend[0] = 0.5f;
  skin->weights[3].indices[1] = 1;
  skin->boneNames = {"bone0", "bone1"};
  skin->boneOffsets.resize(2);
  skin->boneOffsets[1].m[3][0] = -1;
  mesh->skins.push_back(skin);
  CShape* shape = CreateMeshObject<CShape>(kClsidShape);
  shape->pointsA = {{0, 0, 1}};
  shape->pointsB = {{0, 0, 2}};
  shape->weightCurve = {1, {0, -1}, {0.5f, 0.5f}};
  mesh->shapes.push_back(shape);
  frame->AppendChild(mesh);
  return root;
}

// Works on engine and plain trees alike, since it casts only to the plain classes. A failed ASSERT
// leaves just this function, and the calling test goes on.
void ExpectGeneratedTree(CMeshRoot& root) {
  CMeshNode* frame = root.Find("frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->nodeFlags, 0x20);
  // Compared exactly, because the number is stored as a float and goes through no arithmetic on
  // the way.
  EXPECT_EQ(frame->matrix.m[3][0], 5);
  auto* mesh = dynamic_cast<CMesh*>(root.Find("mesh"));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->nodeNumber, 3);
  EXPECT_EQ(mesh->nodeFlags, 0x400);
  EXPECT_EQ(mesh->indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  ASSERT_EQ(mesh->positions.size(), 4u);
  EXPECT_EQ(mesh->positions[3], platform::D3DXVECTOR3(1, 1, 2));
  EXPECT_EQ(mesh->sphereRadius, 1.5f);
  EXPECT_EQ(mesh->materialNames, (std::vector<std::string>{"ground", "rock"}));
  ASSERT_EQ(mesh->attributes.size(), 1u);
  EXPECT_EQ(mesh->attributes[0]->primitiveCount, 2);
  EXPECT_EQ(mesh->attributes[0]->materialIndices, (std::vector<int32_t>{1}));
  ASSERT_EQ(mesh->layers.size(), 1u);
  auto* layer = dynamic_cast<CLayer*>(mesh->layers[0]);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->texCoords.size(), 4u);
  EXPECT_EQ(layer->colours, std::vector<uint32_t>(4, 0xFF80FF80u));
  ASSERT_EQ(mesh->skins.size(), 1u);
  EXPECT_EQ(mesh->skins[0]->boneNames, (std::vector<std::string>{"bone0", "bone1"}));
  EXPECT_EQ(mesh->skins[0]->weights[3].indices[1], 1);
  EXPECT_EQ(mesh->skins[0]->boneOffsets[1].m[3][0], -1);
  ASSERT_EQ(mesh->shapes.size(), 1u);
  EXPECT_EQ(mesh->shapes[0]->pointsB[0], platform::D3DXVECTOR3(0, 0, 2));
}

// The engine's classes write what their readers read: a generated tree saved by SaveFile
// comes back through LoadFile with its values, and writes the same bytes again.
TEST(SavedMeshFile, GeneratedTreeLoadsBackThroughTheEngineReader) {
  GameFolder folder;
  // This test does not use the fixture, so it must register the classes before the tree is
  // generated and clear the schemas itself.
  RegisterMeshClasses();
  ResetMeshSchemas();
  std::unique_ptr<CMeshRoot> source(GeneratedTree());
  auto* sourceRoot = dynamic_cast<CMeshRootEx*>(source.get());
  ASSERT_NE(sourceRoot, nullptr);
  sourceRoot->lodNear1 = 250;
  sourceRoot->lodFar0 = FLT_MAX;  // an open first band
  static_cast<CMeshEx*>(source->Find("mesh"))->lodLevel = CMeshEx::BandMask(2);
  source->SaveFile("data/saved.msh");
  const std::vector<uint8_t> saved = folder.Read("data/saved.msh");
  // Must hold before the first byte is looked at.
  ASSERT_GT(saved.size(), 8u);
  EXPECT_EQ(saved[0], 17);
  EXPECT_EQ(sourceRoot->lodNear1, 250);  // the distances written are not left scaled

  CMeshRootEx loaded;
  ASSERT_TRUE(loaded.LoadFile("data/saved.msh"));
  ExpectGeneratedTree(loaded);
  // Compares the exact class, where a cast would also accept a class derived from it.
  EXPECT_EQ(typeid(*loaded.Find("mesh")), typeid(CMeshEx));
  EXPECT_EQ(static_cast<CMeshEx*>(loaded.Find("mesh"))->lodLevel, CMeshEx::BandMask(2));
  EXPECT_EQ(loaded.lodNear1, 250);
  EXPECT_EQ(loaded.lodFar0, FLT_MAX);
  // Band 2 has mask 4, and this is the only mesh.
  EXPECT_EQ(loaded.maxLodMask, 4);
  EXPECT_GT(loaded.boundRadius, 0);

  loaded.SaveFile("data/again.msh");
  // Comparing the bytes also covers the fields that `ExpectGeneratedTree` does not look at.
  EXPECT_EQ(folder.Read("data/again.msh"), saved);

  // Read with a device, the streams go to device buffers; saving reads them back from there.
  ScopedRecordingDevice device;
  // Declared after the device, so it is destroyed first and its buffers are released while the
  // device still exists.
  CMeshRootEx onDevice;
  ASSERT_TRUE(onDevice.LoadFile("data/saved.msh"));
  auto* mesh = static_cast<CMeshEx*>(onDevice.Find("mesh"));
  ASSERT_NE(mesh->vertexBuffer, nullptr);
  EXPECT_TRUE(mesh->positions.empty());
  onDevice.SaveFile("data/device.msh");
  EXPECT_EQ(folder.Read("data/device.msh"), saved);
}

// A tree of the plain classes writes the plain layout, which the plain classes read back.
TEST(SavedMeshFile, PlainTreeHasThePlainLayoutAndReadsBack) {
  GameFolder folder;
  // The table belongs to the whole process, so the plain entries stay in force until the engine's
  // are installed again at the end.
  CMeshFactoryTable& table = MeshFactories();
  table.Install(kClsidMeshRoot, new TFactory<CMeshRoot>());
  table.Install(kClsidMeshRef, new TFactory<CMeshRef>());
  table.Install(kClsidMeshData, new TFactory<CMesh>());
  table.Install(kClsidMeshNull, new TFactory<CMeshNode>());
  table.Install(kClsidAttr, new TFactory<CAttribute>());
  table.Install(kClsidLayer, new TFactory<CLayer>());
  table.Install(kClsidSkin, new TFactory<CSkin>());
  table.Install(kClsidShape, new TFactory<CShape>());
  // Has to follow the installs, since the tree is made of whatever classes the table holds at this
  // moment.
  std::unique_ptr<CMeshRoot> source(GeneratedTree());
  EXPECT_EQ(typeid(*source->Find("mesh")), typeid(CMesh));
  source->SaveFile("data/saved.msh");
  const std::vector<uint8_t> saved = folder.Read("data/saved.msh");
  CMeshRoot plain;
  ASSERT_TRUE(plain.LoadFile("data/saved.msh"));
  ExpectGeneratedTree(plain);
  plain.SaveFile("data/again.msh");
  EXPECT_EQ(folder.Read("data/again.msh"), saved);
  InstallEngineMeshFactories();
}

}  // namespace
