/*
 * Checks the binary records of layouts and acts by saving, loading and comparing them, and by
 * loading hand-built records that are short, oversized or of the wrong class. A record starts with
 * a byte of 1, a schema and the property values, followed by what the class adds, such as chips or
 * nested objects. The binders are shared per class and reading a schema changes their read codes,
 * so several tests reset them first.
 */
#include <gtest/gtest.h>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/act_time_line.h"
#include "layout2d/2d_layout.h"
#include "layout2d/2d_map_layout.h"
#include "layout2d/string_layout.h"
#include "act/act_binders.h"
#include "layout2d/layout_binders.h"
#include "property/property_record.h"
#include "record_io.h"
#include "support/byte_writer.h"

using namespace NamespaceProperty;
using testsupport::ByteWriter;

namespace {

// The property part of a map layout as its class writes it.
std::vector<uint8_t> MapLayoutProperties(C2DMapLayout& layout) {
  CMemoryWriter w;
  // Everything up to the chips, in stream order. The tests append the chip part by hand, so that
  // its format is checked against literal bytes rather than against the class itself.
  WriteU8(w, 1);
  BinderOf<C2DMapLayout>().WriteSchema(&w);
  BinderOf<C2DMapLayout>().WriteProperties(&w, &layout);
  return w.Bytes();
}

TEST(MapLayoutRecord, ChipTrailerIsWrittenAsFortyByteRecords) {
  BinderOf<C2DMapLayout>().ResetReadCodes();
  C2DMapLayout layout;
  ChipLayout chip;
  chip.chipID = 3;
  chip.left = 100;
  chip.top = 50;
  chip.scaleX = 2.0f;
  chip.angle = 90.0f;
  chip.boxWidth = 32;
  chip.f_left = 9.0f;  // not stored
  // Not stored either: loading numbers the chips by their position, so this one comes back as 0.
  chip.layoutID = 17;
  layout.chips = {chip, ChipLayout{}};

  ByteWriter expected;
  expected.Bytes(MapLayoutProperties(layout).data(), MapLayoutProperties(layout).size());
  // Two records of ten 4-byte fields each, from chipID to the box height; f_left would start at
  // byte 40 and is therefore outside.
  expected.U32(2).U32(40);
  expected.I32(3).I32(100).I32(50).F32(2.0f).F32(1.0f).F32(90.0f).I32(0).I32(0).I32(32).I32(0);
  // A default chip is stored with a scale of 1 in both directions and 0 in the other fields.
  expected.I32(0).I32(0).I32(0).F32(1.0f).F32(1.0f).F32(0).I32(0).I32(0).I32(0).I32(0);
  EXPECT_EQ(SaveToBytes(layout), expected.bytes);

  C2DMapLayout back;
  CMemoryReader reader(expected.bytes);
  ASSERT_TRUE(back.Load(&reader, 1));
  EXPECT_EQ(reader.Remaining(), 0u);
  ASSERT_EQ(back.chips.size(), 2u);
  EXPECT_EQ(back.chips[0].chipID, 3);
  EXPECT_EQ(back.chips[0].angle, 90.0f);
  EXPECT_EQ(back.chips[0].f_left, 0.0f);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.chips[i].layoutID, i);
    EXPECT_TRUE(back.chips[i].visible);
    EXPECT_EQ(back.chips[i].alpha, 1.0f);
  }
  EXPECT_FALSE(back.Load(&reader, 2));
}

TEST(MapLayoutRecord, StoredRecordSizes) {
  struct Case {
    uint32_t recordSize;
    bool loads;
    float fLeft, fTop;
  };
  const Case cases[] = {
      {48, true, 1.5f, 2.5f},  // reaches f_left and f_top
      {44, true, 1.5f, 0.0f},  // reaches f_left only
      {100, true, 1.5f, 2.5f}, // beyond what a record holds: the rest is passed over
      {20, true, 0.0f, 0.0f},  // a short record fills the first five fields
      {0, false, 0, 0},        // no bytes per record
  };
  C2DMapLayout empty;
  // Taken once from an empty layout, so the cases differ in their chip records alone.
  const std::vector<uint8_t> head = MapLayoutProperties(empty);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordSize);
    ByteWriter w;
    w.Bytes(head.data(), head.size()).U32(2).U32(c.recordSize);
    for (int chip = 0; chip < 2; ++chip) {
      ByteWriter record;
      record.I32(7 + chip).I32(1).I32(2).F32(3).F32(4).F32(5).I32(6).I32(7).I32(8).I32(9).F32(1.5f).F32(2.5f);
      // The record is built with all twelve fields, 48 bytes, then cut or padded to the size of
      // the case. The 0xCD filling would show up if padding reached a field.
      record.bytes.resize(c.recordSize, 0xCD);
      w.Bytes(record.bytes.data(), record.bytes.size());
    }
    w.U8(0x55);  // what follows the layout
    C2DMapLayout layout;
    CMemoryReader reader(w.bytes);
    ASSERT_EQ(layout.Load(&reader, 1), c.loads);
    if (!c.loads) continue;
    // Just the extra byte is left, so for a size of 100 the 52 bytes beyond the known fields were
    // skipped in both records.
    EXPECT_EQ(reader.Remaining(), 1u);
    ASSERT_EQ(layout.chips.size(), 2u);
    // The second chip is the one checked, because it is found only if the first was stepped over
    // by its full stored size.
    EXPECT_EQ(layout.chips[1].chipID, 8);
    // angle is the sixth field and starts at byte 20, so a 20-byte record ends just before it and
    // leaves the default.
    EXPECT_EQ(layout.chips[1].angle, c.recordSize >= 24 ? 5.0f : 0.0f);
    EXPECT_EQ(layout.chips[1].f_left, c.fLeft);
    EXPECT_EQ(layout.chips[1].f_top, c.fTop);
    EXPECT_EQ(layout.chips[1].boxLeft, c.recordSize >= 40 ? 6 : 0);
  }
  // A chip count beyond the bytes left fails before anything is allocated.
  ByteWriter huge;
  huge.Bytes(head.data(), head.size()).U32(0x7FFFFFFF).U32(40);
  C2DMapLayout layout;
  CMemoryReader reader(huge.bytes);
  EXPECT_FALSE(layout.Load(&reader, 1));
}

TEST(StringLayoutRecord, TheConfiguredFaceReplacesTheStoredOneWhenAsked) {
  BinderOf<CStringLayout>().ResetReadCodes();
  CStringLayout stored;
  EXPECT_EQ(stored.stFontFaceName, "ＭＳ ゴシック");  // no face configured
  stored.stFontFaceName = "stored face";
  // The configured face is shared by the process; it is cleared at the end of the test so that
  // later string layouts start with the built-in face again.
  StringLayoutDefaultFontFace() = "configured";
  for (bool prior : {true, false}) {
    stored.priorDefaultFont = prior;
    const std::vector<uint8_t> record = SaveToBytes(stored);
    // A fresh object, so the flag that decides between the two faces has to come from the record.
    CStringLayout back;
    CMemoryReader reader(record);
    ASSERT_TRUE(back.Load(&reader, 1));
    EXPECT_TRUE(back.rebuildRequested);
    EXPECT_EQ(back.stFontFaceName, prior ? "configured" : "stored face");
  }
  StringLayoutDefaultFontFace().clear();
  EXPECT_FALSE(CStringLayout().Load(nullptr, 1));
}

TEST(ActRecord, NestedRecordsRoundTrip) {
  // A read code left over from another test's schema could make a field be skipped, so the binders
  // used below go back to their declared layout first.
  for (auto* table : std::initializer_list<CUserDataBase*>{&BinderOf<CAct>(), &BinderOf<CActLayer>(),
                                                          &BinderOf<CActKey>(), &BinderOf<CActTimeLine>(),
                                                          &BinderOf<CActScript>(), &BinderOf<C2DLayout>(),
                                                          &BinderOf<CStringLayout>(), &BinderOf<CActRenderTarget>()})
    table->ResetReadCodes();
  CAct act;
  act.stName = "title";
  // The buffer carries its own closing zero, which must survive the round trip like any other
  // byte.
  act.script.buffer = {'x', '=', '1', '\0'};
  // The nested objects are handed over by raw pointer: layouts to keys, keys and time lines to the
  // layer, the layer and the resource to the act. The test deletes none of them itself.
  auto* layer = new CActLayer;
  layer->layerID = 4;
  layer->dst_x = 12.0f;
  auto* key = new CActKey;
  key->beginFrame = 5;
  auto* text = new CStringLayout;
  text->stText = "こんにちは";
  key->layout = text;
  layer->keys.push_back(key);
  auto* plain = new CActKey;
  plain->layout = new C2DLayout;
  layer->keys.push_back(plain);
  auto* line = new CActTimeLine;
  line->entries = {{1, 2}};
  layer->timeLines.push_back(line);
  act.layers.push_back(layer);
  auto* target = new CActRenderTarget;
  target->resourceID = 2;
  act.resources.push_back(target);
  const std::vector<uint8_t> bytes = SaveToBytes(act);

  CAct back;
  CMemoryReader reader(bytes);
  ASSERT_TRUE(back.Load(&reader, 1));
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(back.stName, "title");
  EXPECT_EQ(back.script.buffer, act.script.buffer);
  ASSERT_EQ(back.layers.size(), 1u);
  ASSERT_EQ(back.layers[0]->keys.size(), 2u);
  EXPECT_EQ(back.layers[0]->keys[0]->beginFrame, 5);
  auto* backText = QueryAs<CStringLayout>(back.layers[0]->keys[0]->layout);
  ASSERT_NE(backText, nullptr);
  EXPECT_EQ(backText->stText, "こんにちは");
  EXPECT_NE(QueryAs<C2DLayout>(back.layers[0]->keys[1]->layout), nullptr);
  EXPECT_EQ(back.layers[0]->timeLines[0]->entries, line->entries);
  ASSERT_EQ(back.resources.size(), 1u);
  EXPECT_NE(QueryAs<CActRenderTarget>(back.resources[0]), nullptr);
  EXPECT_EQ(back.resources[0]->resourceID, 2);
  // Saving the loaded act again must give the same bytes, which also covers the fields not
  // compared one by one.
  EXPECT_EQ(SaveToBytes(back), bytes);

  // Every cut of the record fails without a crash.
  for (size_t size = 0; size < bytes.size(); size += 7) {
    CAct cut;
    // The sizes go 0, 7, 14 and so on, always below the full length; a step of 7 makes the cuts
    // fall at changing places inside the 4-byte fields.
    CMemoryReader part(bytes.data(), static_cast<uint32_t>(size));
    EXPECT_FALSE(cut.Load(&part, 1)) << size;
  }
}

TEST(ActRecord, LayerWithoutKeyTimingShowsItsKeysFromFrameZero) {
  BinderOf<CActLayer>().ResetReadCodes();
  BinderOf<CActKey>().ResetReadCodes();
  CActLayer layer;
  layer.dst_y = 3.0f;
  auto* key = new CActKey;
  key->beginFrame = 9;
  key->activeLength = 4;
  layer.keys.push_back(key);
  // Store the layer with a schema that leaves useKeyTimeline out.
  CActLayer source;
  ByteWriter record;
  // The leading byte, a schema with the single entry dst_y, and its value. Since useKeyTimeline is
  // not listed, the loader can tell that the keys have no timing of their own to rely on.
  record.U8(1).U32(1).PrefixedString("dst_y").U32(1).F32(3.0f);
  CMemoryWriter rest;
  // The part after the properties: one tagged key, no time lines, then the script, in the order
  // the layer reads them.
  WriteU32(rest, 1);
  WriteClassTag(&rest, BinderOf<CActKey>());
  key->Save(&rest);
  WriteU32(rest, 0);
  source.script.Save(&rest);
  record.Bytes(rest.Bytes().data(), rest.Bytes().size());
  CActLayer back;
  CMemoryReader reader(record.bytes);
  ASSERT_TRUE(back.Load(&reader, 1));
  ASSERT_EQ(back.keys.size(), 1u);
  // The key was stored with start 9 and length 4; loading replaces them with 0 and 1 and hands the
  // layer's dst_y down to it.
  EXPECT_EQ(back.keys[0]->beginFrame, 0);
  EXPECT_EQ(back.keys[0]->activeLength, 1);
  EXPECT_EQ(back.keys[0]->layerY, 3.0f);
  EXPECT_TRUE(back.useKeyTimeline);
  // Reading the one-entry schema changed the shared layer binder, so it is put back for the tests
  // that follow.
  BinderOf<CActLayer>().ResetReadCodes();
}

TEST(ActRecord, AKeyListEntryOfAnotherClassFailsTheLayer) {
  BinderOf<CActLayer>().ResetReadCodes();
  CActLayer layer;
  CMemoryWriter w;
  // Written piece by piece instead of through Save, so that a wrong class tag can be put into the
  // key list.
  ASSERT_TRUE(SaveStandardRecord(BinderOf<CActLayer>(), &w, &layer));
  // A time line tagged where a key belongs.
  WriteU32(w, 1);
  WriteClassTag(&w, BinderOf<CActTimeLine>());
  CActTimeLine line;
  line.Save(&w);
  WriteU32(w, 0);
  layer.script.Save(&w);
  CActLayer back;
  CMemoryReader reader(w.Bytes());
  EXPECT_FALSE(back.Load(&reader, 1));
  EXPECT_TRUE(back.keys.empty());
}

}  // namespace
