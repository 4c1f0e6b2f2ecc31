// Act files: the header, the nested records, linking of parents and resources, and files
// that are cut short or damaged.
#include <gtest/gtest.h>

#include "act_fixture.h"
#include "layout2d/2d_layout.h"
#include "property/property_record.h"

using namespace acttest;
using namespace NamespaceProperty;

namespace {

// Resets the act tables on both sides of a test, so no test sees what an earlier one left there;
// acts that are locals of the test body are gone before TearDown runs. Loading goes through a real
// file under one name, which a loop simply overwrites.
class ActFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetActTables(); }
  void TearDown() override { ResetActTables(); }
  // Writes the file and loads it into a fresh act.
  bool LoadBytes(const std::vector<uint8_t>& bytes, CAct& act) {
    std::string path = folder.Write("a.act", bytes);
    return CAct::LoadFile(path.c_str(), &act);
  }
  TempFolder folder;
};

// A full act: a tree of three layers (one key with a 2D layout, a time line, a layer
// script), a bitmap, a render target and a chip resource.
std::vector<uint8_t> FullActRecord() {
  // Links are given as ids here, and the loader turns them into pointers: layer 20 has parent 10
  // and resource 2, layer 30 has parent 20 and names no resource. keyIndex 3 lies beyond the
  // layer's two keys and has to come back as stored. The script lengths 18 and 7 leave out the
  // terminating zero.
  CAct act;
  act.stName = "stage";
  act.resolutionMs = 20;
  act.script.SetSource("function Init() {}", 18);
  CActLayer* root = NewLayer(10, -1, 1);
  CActLayer* child = NewLayer(20, 10, 2);
  CActLayer* leaf = NewLayer(30, 20);
  child->dst_x = 5;
  CActKey* key = NewKey(0, 4, 2, 1, 2, 3);
  auto* layout = new C2DLayout;
  layout->alpha = 0.5f;
  key->layout = layout;
  child->keys = {key, NewKey(4, 4, 1)};
  child->timeLines = {new CActTimeLine};
  child->timeLines[0]->keyIndex = 3;
  child->timeLines[0]->entries = {{7, -8}};
  leaf->script.SetSource("x <- 2;", 7);
  act.layers = {root, child, leaf};
  auto* target = new CActRenderTarget;
  target->resourceID = 2;
  target->image_width = 64;
  auto* chip = new CActResourceChip;
  chip->resourceID = 3;
  chip->stChipFile = "map.chp";
  act.resources = {NewBitmap(1, "bg/title"), target, chip};
  return RecordOf(act);
}

TEST_F(ActFileTest, LoadsTheTreeKeysResourcesAndScripts) {
  CAct act;
  ASSERT_TRUE(LoadBytes(ActFile(FullActRecord(), kActFileMagic, 1, {1, 2, 3}), act));
  EXPECT_EQ(act.stName, "stage");
  EXPECT_EQ(act.resolutionMs, 20);
  std::string source;
  act.script.GetSource(source);
  EXPECT_EQ(source, "function Init() {}");
  EXPECT_TRUE(act.script.needsCompile);

  ASSERT_EQ(act.layers.size(), 3u);
  CActLayer* root = act.layers[0];
  CActLayer* child = act.layers[1];
  CActLayer* leaf = act.layers[2];
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_EQ(child->parent, root);
  EXPECT_EQ(leaf->parent, child);
  EXPECT_EQ(root->GetChild(0), child);
  EXPECT_EQ(child->GetChild(0), leaf);
  EXPECT_FLOAT_EQ(child->dst_x, 5);

  ASSERT_EQ(act.resources.size(), 3u);
  EXPECT_NE(QueryAs<CActResource2D>(act.resources[0]), nullptr);
  EXPECT_NE(QueryAs<CActRenderTarget>(act.resources[1]), nullptr);
  EXPECT_NE(QueryAs<CActResourceChip>(act.resources[2]), nullptr);
  EXPECT_EQ(root->resource.get(), act.resources[0]);
  EXPECT_EQ(child->resource.get(), act.resources[1]);
  EXPECT_EQ(leaf->resource, nullptr);
  auto* bitmap = QueryAs<CActResource2D>(act.resources[0]);
  EXPECT_EQ(bitmap->stTextureName, "bg/title");
  EXPECT_FALSE(bitmap->sourceRectUnset);
  EXPECT_EQ(QueryAs<CActRenderTarget>(act.resources[1])->image_width, 64);
  EXPECT_EQ(QueryAs<CActResourceChip>(act.resources[2])->stChipFile, "map.chp");

  ASSERT_EQ(child->keys.size(), 2u);
  EXPECT_EQ(child->keys[0]->activeLength, 4);
  EXPECT_FLOAT_EQ(child->keys[0]->layerZ, 3);
  auto* layout = dynamic_cast<C2DLayout*>(child->keys[0]->layout);
  ASSERT_NE(layout, nullptr);
  EXPECT_FLOAT_EQ(layout->alpha, 0.5f);
  EXPECT_EQ(child->keys[1]->layout, nullptr);
  ASSERT_EQ(child->timeLines.size(), 1u);
  EXPECT_EQ(child->timeLines[0]->keyIndex, 3);
  EXPECT_EQ(child->timeLines[0]->entries, (std::vector<std::pair<int32_t, int32_t>>{{7, -8}}));
  leaf->script.GetSource(source);
  EXPECT_EQ(source, "x <- 2;");

  // Saving the loaded act gives the same record back.
  EXPECT_EQ(RecordOf(act), FullActRecord());
}

TEST_F(ActFileTest, HeaderChecks) {
  const std::vector<uint8_t> record = FullActRecord();
  // Each magic row flips one bit in a different byte, so a check that ignored one of the four
  // bytes would let its row load. The last row has a valid header with no record behind it.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads;
  } cases[] = {
      {"plain", ActFile(record), true},
      {"empty skipped block", ActFile(record, kActFileMagic, 1, {}), true},
      {"skipped block", ActFile(record, kActFileMagic, 1, std::vector<uint8_t>(100, 0xEE)), true},
      {"version 0", ActFile(record, kActFileMagic, 0), false},
      {"version 2", ActFile(record, kActFileMagic, 2), false},
      {"magic byte 0", ActFile(record, kActFileMagic ^ 0x01), false},
      {"magic byte 1", ActFile(record, kActFileMagic ^ 0x0100), false},
      {"magic byte 2", ActFile(record, kActFileMagic ^ 0x010000), false},
      {"magic byte 3", ActFile(record, kActFileMagic ^ 0x01000000), false},
      {"empty file", {}, false},
      {"header only", ActFile({}), false},
  };
  for (const Case& c : cases) {
    CAct act;
    EXPECT_EQ(LoadBytes(c.bytes, act), c.loads) << c.what;
  }
  // A skip size beyond the end of the file.
  std::vector<uint8_t> bytes = ActFile(record);
  // Bytes 8 to 11 are the skip size, here 0x7FFFFFFF. That is still positive as a signed 32-bit
  // number, so it has to be refused for its size and not its sign.
  bytes[8] = 0xFF, bytes[9] = 0xFF, bytes[10] = 0xFF, bytes[11] = 0x7F;
  CAct act;
  EXPECT_FALSE(LoadBytes(bytes, act));
  EXPECT_FALSE(CAct::LoadFile(nullptr, &act));
  EXPECT_FALSE(CAct::LoadFile(folder.Path("missing.act").c_str(), &act));
}

TEST_F(ActFileTest, EveryCutOfTheFileFailsCleanly) {
  const std::vector<uint8_t> bytes = ActFile(FullActRecord());
  for (size_t size = 0; size < bytes.size(); ++size) {
    // The act of the previous round is destroyed at the end of its loop body, so the tables are
    // reset after it is gone and a half-read file leaves nothing for the next round.
    ResetActTables();
    CAct act;
    EXPECT_FALSE(LoadBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size)), act)) << size;
  }
}

TEST_F(ActFileTest, DamagedCountsAreRefusedWithoutCrashing) {
  // Every four-byte window of the record in turn set to 0xFFFFFFF0: counts and lengths among
  // them must be refused before anything of that size is made (run under the sanitizers).
  CAct act;
  act.layers = {NewLayer(1)};
  act.layers[0]->keys = {NewKey(0, 1, -1)};
  act.layers[0]->timeLines = {new CActTimeLine};
  act.layers[0]->timeLines[0]->entries = {{1, 1}};
  const std::vector<uint8_t> record = RecordOf(act);
  int refused = 0;
  for (size_t at = 0; at + 4 <= record.size(); ++at) {
    std::vector<uint8_t> damaged = record;
    // These bytes are 4294967280 unsigned and -16 signed, so they test a length check in either
    // type. The windows overlap, and each starts from an undamaged copy.
    damaged[at] = 0xF0, damaged[at + 1] = 0xFF, damaged[at + 2] = 0xFF, damaged[at + 3] = 0xFF;
    ResetActTables();
    CAct back;
    if (!LoadBytes(ActFile(damaged), back)) ++refused;
  }
  EXPECT_GT(refused, 0);
}

// The parts of an act record around a hand-made layer list.
struct RecordBuilder {
  // Begins with the record and script of a default act, written by the constructor. A test then
  // adds the layer count, the layers, the resource count and the resources, in this order; nothing
  // compares the counts with what is added. The binder passed to Tagged must belong to the
  // object's class, since it decides the tag in front of the saved body.
  CMemoryWriter w;
  RecordBuilder() {
    CAct act;
    SaveStandardRecord(BinderOf<CAct>(), &w, &act);
    act.script.Save(&w);
  }
  template <class X>
  void Tagged(X& object, IPropertyBinder& binder) {
    WriteClassTag(&w, binder);
    object.Save(&w);
  }
  void Count(uint32_t n) { WriteU32(w, n); }
};

TEST_F(ActFileTest, LayerListKeepsOnlyLayersAndLinksByFirstId) {
  RecordBuilder b;
  // Five entries are written but four layers come back: the time line counts as an entry and is
  // read to its end, which leaves the reader at the next tag.
  b.Count(5);
  std::unique_ptr<CActLayer, void (*)(CActLayer*)> first(NewLayer(1), [](CActLayer* l) { l->Release(); });
  std::unique_ptr<CActLayer, void (*)(CActLayer*)> twin(NewLayer(1), [](CActLayer* l) { l->Release(); });
  std::unique_ptr<CActLayer, void (*)(CActLayer*)> child(NewLayer(2, 1), [](CActLayer* l) { l->Release(); });
  std::unique_ptr<CActLayer, void (*)(CActLayer*)> orphan(NewLayer(3, 77), [](CActLayer* l) { l->Release(); });
  first->stName = "first";
  twin->stName = "twin";
  CActTimeLine notALayer;
  b.Tagged(*first, BinderOf<CActLayer>());
  b.Tagged(notALayer, BinderOf<CActTimeLine>());  // read and dropped
  b.Tagged(*twin, BinderOf<CActLayer>());
  b.Tagged(*child, BinderOf<CActLayer>());
  b.Tagged(*orphan, BinderOf<CActLayer>());
  b.Count(0);

  CAct act;
  ASSERT_TRUE(LoadBytes(ActFile(b.w.Bytes()), act));
  ASSERT_EQ(act.layers.size(), 4u);
  EXPECT_EQ(act.layers[2]->parent, act.layers[0]);
  EXPECT_EQ(act.layers[0]->stName, "first");
  EXPECT_EQ(act.layers[0]->GetChildCount(), 1);
  EXPECT_EQ(act.layers[1]->GetChildCount(), 0);
  EXPECT_EQ(act.layers[3]->parent, nullptr);
  // No layer has id 77, so loading clears the id as well as leaving the pointer null.
  EXPECT_EQ(act.layers[3]->parentID, -1);
}

TEST_F(ActFileTest, RecordsOfTheWrongKindFailTheAct) {
  // A resource list entry that is no resource.
  {
    RecordBuilder b;
    b.Count(0);
    // The same time line record that the layer list drops makes the whole act fail in the resource
    // list.
    b.Count(1);
    CActTimeLine line;
    b.Tagged(line, BinderOf<CActTimeLine>());
    CAct act;
    EXPECT_FALSE(LoadBytes(ActFile(b.w.Bytes()), act));
  }
  // A key whose layout tag names no class.
  {
    CActKey key;
    CMemoryWriter w;
    SaveStandardRecord(BinderOf<CActKey>(), &w, &key);
    WriteU8(w, 1);
    WriteU32(w, 0x12345678);
    CActKey back;
    CMemoryReader r(w.Bytes());
    EXPECT_FALSE(back.Load(&r, 1));
    EXPECT_EQ(back.layout, nullptr);
  }
  // A layer tag that no class has.
  {
    RecordBuilder b;
    b.Count(1);
    WriteU32(b.w, 0x12345678);
    // This is a valid empty resource list, so the file would load if the unknown tag were passed
    // over; the refusal is due to the tag.
    b.Count(0);
    CAct act;
    EXPECT_FALSE(LoadBytes(ActFile(b.w.Bytes()), act));
  }
}

}  // namespace

namespace {

TEST_F(ActFileTest, ParentLoopsInAFileEndAtTheRoot) {
  // Layer 1 names itself; layers 2 and 3 name each other.
  CAct source;
  source.layers = {NewLayer(1, 1), NewLayer(2, 3), NewLayer(3, 2)};
  CAct act;
  ASSERT_TRUE(LoadBytes(ActFile(RecordOf(source)), act));
  ASSERT_EQ(act.layers.size(), 3u);
  EXPECT_EQ(act.layers[0]->parent, nullptr);
  EXPECT_EQ(act.layers[0]->parentID, -1);
  // Layers are linked in list order: layer 2 gets parent 3 first, then 2 as the parent of 3 would
  // close the loop, so layer 3 becomes the root and its id is reset to -1.
  EXPECT_EQ(act.layers[1]->parent, act.layers[2]);
  EXPECT_EQ(act.layers[2]->parent, nullptr);
  EXPECT_EQ(act.layers[2]->parentID, -1);
  float x, y, z;
  act.layers[1]->GetWorldPosition(&x, &y, &z);  // ends
  // A loop made later through the ids is not followed by a clone either.
  act.layers[2]->parentID = 2;
  // The line above changed the id alone; the parent pointer of layer 3 is still null. The clone
  // keeps it null and copies the id 2 as it is, while loading resets a refused id to -1.
  std::unique_ptr<CAct> copy(act.Clone());
  EXPECT_EQ(copy->layers[2]->parent, nullptr);
  EXPECT_EQ(copy->layers[2]->parentID, 2);
  EXPECT_EQ(copy->layers[1]->parent, copy->layers[2]);
}

}  // namespace
