// The string layout: its text queue, escapes, pen and wrapping rules, glyph pages and cache,
// placement and colours, and what its draw sends to the device (recording backend).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "act/act_fixture.h"
#include "act/act_layer.h"
#include "layout2d/string_layout.h"
#include "layout2d_fixture.h"
#include "platform/system.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "binding/sqrat_class.h"
#include "squirrel/squirrel.h"

using namespace platform;
using layouttest::RecordingTest;

namespace {

// A string layout on a layer at (30, 40), with the clock under the test's control.
class StringLayoutTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    SetClockSource([this] { return now; });
    layer.dst_x = 30, layer.dst_y = 40;
    layout = std::make_unique<CStringLayout>();
    ASSERT_EQ(layout->SetLayer(&layer), S_OK);
  }
  void TearDown() override {
    layout.reset();
    SetClockSource({});
    RecordingTest::TearDown();
  }
  // The size the layout's font gives one character in its current style.
  std::pair<int32_t, int32_t> Measure(const char* ch) {
    CMFontGDI font;
    FontParameter parameter;
    parameter.SetFaceName(layout->stFontFaceName.c_str());
    parameter.height = layout->fontHeight;
    parameter.weight = layout->fontWeight;
    parameter.edgeWidth = layout->edgeLevel;
    parameter.charSpace = layout->charactorSpace;
    font.SetParameter(parameter);
    int32_t w = 0, h = 0;
    font.MeasureText(ch, &w, &h);
    return {w, h};
  }
  void Plot(const std::string& text) {
    ASSERT_TRUE(layout->PushBack(text.c_str()));
    ASSERT_EQ(layout->Update(), S_OK);
  }

  uint32_t now = 1000;
  CActLayer layer;
  std::unique_ptr<CStringLayout> layout;
};

TEST_F(StringLayoutTest, LineFeedsAndTabsMoveThePen) {
  const auto [wa, ha] = Measure("a");
  ASSERT_GT(wa, 0);
  Plot("ab\ncd");
  EXPECT_EQ(layout->stText, "ab\ncd");
  EXPECT_EQ(layout->stBackQueue, "");
  ASSERT_EQ(layout->glyphs.size(), 4u);
  const int32_t firstLine = std::max(16, ha);
  EXPECT_EQ(layout->glyphs[2].y, 2 + firstLine);
  EXPECT_EQ(layout->glyphs[2].x, 0);
  EXPECT_EQ(layout->cursorY, 2 + firstLine);
  EXPECT_EQ(layout->glyphs[1].x, wa);

  // Tab stops every four font heights; the escape and the character act alike, and an
  // escaped line break is kept in stText as a line feed.
  layout->Clear();
  Plot("\t");
  EXPECT_EQ(layout->cursorX, 64);
  Plot("\\t");
  EXPECT_EQ(layout->cursorX, 128);
  Plot("\\t[3]");
  EXPECT_EQ(layout->cursorX, 24);
  Plot("\\t[-3]");
  EXPECT_EQ(layout->cursorX, -24);
  Plot("\\n");
  EXPECT_EQ(layout->cursorX, 0);
  EXPECT_EQ(layout->stText, "\t\n");
}

// Heights and tab counts from escapes or a damaged record are kept in range: a font is at most
// 16384 high (so a tab stop is never zero), and pens saturate instead of wrapping.
TEST_F(StringLayoutTest, HugeHeightsAndTabCountsStayInRange) {
  Plot("\\s[1073741824]\\t");
  EXPECT_EQ(layout->fontHeight, 16384);
  EXPECT_EQ(layout->cursorX, 4 * 16384);
  layout->Clear();
  Plot("\\s[99999999999]");
  EXPECT_EQ(layout->fontHeight, 16384);
  Plot("\\s[0]\\t");  // no height, no tab stop
  EXPECT_EQ(layout->cursorX, 0);
  layout->Clear();
  layout->fontHeight = 16;
  Plot("\\t[2147483647]");
  EXPECT_EQ(layout->cursorX, INT32_MAX);
  Plot("\\t[-99999999999]");
  EXPECT_EQ(layout->cursorX, INT32_MIN);
  // A height stored in the record (not through the script's clamping setter).
  layout->Clear();
  layout->fontHeight = 1073741824;
  Plot("\t\n");
  EXPECT_EQ(layout->cursorX, 0);
  EXPECT_EQ(layout->cursorY, 2 + 16384);
  layout->Clear();
  layout->fontHeight = 16;
  layout->lineSpace = INT32_MAX;
  Plot("\n\n");
  EXPECT_EQ(layout->cursorY, INT32_MAX);
}

// An alpha or position far outside the integer range (a damaged record) draws without an
// undefined conversion: alpha keeps its low byte of the saturated value.
TEST_F(StringLayoutTest, OutOfRangeAlphaAndPlaceSaturate) {
  Plot("a");
  const struct {
    float alpha;
    uint32_t top;
  } cases[] = {{-3.4e38f, 0x00}, {3.4e38f, 0xFF}, {std::nanf(""), 0x00}, {2.0f, 0xFE}};
  layout->useShadow = true;
  for (const auto& c : cases) {
    layout->alpha = c.alpha;
    layer.dst_x = 1e20f;
    ASSERT_EQ(layout->Update(), S_OK);
    EXPECT_EQ(layout->glyphs.at(0).sprite.vertices[0].colour >> 24, c.top) << c.alpha;
    EXPECT_EQ(layout->originX, INT32_MAX);
    ASSERT_EQ(layout->DrawLayout(0, 0), S_OK);
  }
  layer.dst_x = 30;
}

// Text draws with linear filtering and leaves it on: the renderer's next filter request is
// written, not skipped as already in place.
TEST_F(StringLayoutTest, TheNextFilterRequestAfterTextIsWritten) {
  Plot("a");
  CRenderer& renderer = CRenderer::Instance();
  renderer.SetTextureFilter(1);
  ASSERT_EQ(layout->DrawLayout(0, 0), S_OK);
  DWORD filter = 0;
  CGraphicsDevice::Instance().device->GetSamplerState(0, D3DSAMP_MAGFILTER, &filter);
  ASSERT_EQ(filter, DWORD(D3DTEXF_LINEAR));
  renderer.SetTextureFilter(1);
  CGraphicsDevice::Instance().device->GetSamplerState(0, D3DSAMP_MAGFILTER, &filter);
  EXPECT_EQ(filter, DWORD(D3DTEXF_POINT));
}

TEST_F(StringLayoutTest, ColourEscapeRastersOnceAndReusesTheCachedGlyph) {
  Plot("\\c[255,0,0]A");
  EXPECT_EQ(layout->stText, "A");
  EXPECT_EQ(layout->colorR, 255);
  ASSERT_EQ(layout->glyphCache.count("A:255:0:0"), 1u);
  ASSERT_EQ(layout->pages.size(), 1u);
  const FontPagePtr page = layout->pages[0];
  const int32_t penAfterFirst = page->penX;
  Plot("A");
  ASSERT_EQ(layout->glyphs.size(), 2u);
  EXPECT_EQ(page->penX, penAfterFirst);  // nothing new rasterised
  EXPECT_EQ(page->useCount, 3);          // two plotted, one cached
  EXPECT_EQ(layout->glyphs[1].sprite.vertices[1].u, layout->glyphs[0].sprite.vertices[1].u);
  EXPECT_EQ(layout->glyphs[1].page, page);
  EXPECT_EQ(layout->glyphs[1].serial, 1);
  // Another colour is another glyph.
  Plot("\\c[0,0,255]A");
  EXPECT_EQ(layout->glyphCache.size(), 2u);
  EXPECT_GT(page->penX, penAfterFirst);
}

TEST_F(StringLayoutTest, WaitEscapeHoldsEveryUpdateUntilItsTime) {
  Plot("a\\w[500]b");
  EXPECT_EQ(layout->stText, "a");
  EXPECT_EQ(layout->stBackQueue, "b");
  now += 500;
  layout->Update();
  EXPECT_EQ(layout->stText, "a");
  now += 1;
  layout->Update();
  EXPECT_EQ(layout->stText, "ab");
  EXPECT_EQ(layout->glyphs.size(), 2u);
}

TEST_F(StringLayoutTest, ClearingEscapeEndsTheUpdateAndKeepsTheRestQueued) {
  Plot("ab\\dcd");
  EXPECT_EQ(layout->stText, "");
  EXPECT_TRUE(layout->glyphs.empty());
  EXPECT_EQ(layout->stBackQueue, "cd");
  EXPECT_EQ(layout->cursorX, 0);
  layout->Update();
  EXPECT_EQ(layout->stText, "cd");
}

TEST_F(StringLayoutTest, MalformedEscapesPlotTheFollowingCharacter) {
  struct Case {
    const char* queue;
    const char* text;
  } cases[] = {
      {"\\c[1,2]x", "c[1,2]x"}, {"\\s[]", "s[]"}, {"\\q", "q"}, {"\\", ""}, {"\\w[-5]", "w[-5]"}, {"\\t[5", "t[5"},
  };
  for (const Case& c : cases) {
    layout->Clear();
    layout->Update();
    Plot(c.queue);
    EXPECT_EQ(layout->stText, c.text) << c.queue;
    EXPECT_EQ(layout->stBackQueue, "") << c.queue;
  }
  // The size escape takes any height, without the script's clamp.
  Plot("\\s[200]");
  EXPECT_EQ(layout->fontHeight, 200);
}

TEST_F(StringLayoutTest, WordBreakAfterTheGlyphThatReachesTheWidth) {
  const auto [wa, ha] = Measure("a");
  layout->wordBreakWidth = 2 * wa;
  Plot("aaa");
  ASSERT_EQ(layout->glyphs.size(), 3u);
  const int32_t line = std::max(16, ha);
  EXPECT_EQ(layout->glyphs[1].y, 0);
  EXPECT_EQ(layout->glyphs[2].x, 0);
  EXPECT_EQ(layout->glyphs[2].y, line + 2);
  // The widest pen is taken after the break: the wrapped line's width is not kept.
  EXPECT_EQ(layout->textAreaWidth, wa);
  EXPECT_EQ(layout->GetTextAreaHeight(), line + 2 + std::max(layout->lineHeight, 16));
}

TEST_F(StringLayoutTest, PlacementAlignmentScaleAndColours) {
  layout->charactorSpace = 1;
  Plot("aa");
  // The drawn cell (which takes in the font's own spacing) plus the layout's spacing.
  const int32_t wa = layout->glyphs.at(0).glyphWidth;
  EXPECT_EQ(layout->textAreaWidth, 2 * wa + 2);
  EXPECT_EQ(layout->GetTextAreaHeight(), std::max(layout->lineHeight, 16));
  const struct {
    int32_t alignment;
    int32_t shift;
  } cases[] = {{0, 0}, {1, -(2 * wa + 2) / 2}, {2, -(2 * wa + 2)}};
  for (const auto& c : cases) {
    layout->alignment = c.alignment;
    layout->Update();
    EXPECT_FLOAT_EQ(layout->glyphs[1].sprite.corners[0].x, float(30 + wa + 1 + c.shift)) << c.alignment;
    EXPECT_FLOAT_EQ(layout->glyphs[1].sprite.corners[0].y, 40.0f);
  }
  // Scaled about the top-left horizontally and the middle vertically.
  layout->alignment = 0;
  layout->scaleX = 2, layout->scaleY = 2;
  layout->Update();
  const PlottedGlyph& g = layout->glyphs[1];
  EXPECT_FLOAT_EQ(g.sprite.corners[0].x, 30.0f + 2.0f * float(wa + 1));
  EXPECT_FLOAT_EQ(g.sprite.corners[0].y, 40.0f - float(g.glyphHeight) * 0.5f);
  EXPECT_FLOAT_EQ(g.sprite.corners[3].x - g.sprite.corners[0].x, 2.0f * float(g.glyphWidth));

  // Alpha truncates into the top byte; a second colour makes the bottom edge a gradient.
  layout->alpha = 0.5f;
  layout->baseR = 10, layout->baseG = 20, layout->baseB = 30;
  layout->Update();
  EXPECT_EQ(g.sprite.vertices[3].colour, 0x7F0A141Eu);
  layout->SetColorR2(1), layout->SetColorG2(2), layout->SetColorB2(3);
  layout->Update();
  EXPECT_EQ(g.sprite.vertices[0].colour, 0x7F0A141Eu);
  EXPECT_EQ(g.sprite.vertices[1].colour, 0x7F0A141Eu);
  EXPECT_EQ(g.sprite.vertices[2].colour, 0x7F010203u);
  EXPECT_EQ(g.sprite.vertices[3].colour, 0x7F010203u);
}

TEST_F(StringLayoutTest, PopFrontAndPopBackWalkGlyphsAndQueue) {
  Plot("xy");
  layout->PushBack("abc");
  EXPECT_TRUE(layout->PopFront(3));
  EXPECT_TRUE(layout->glyphs.empty());
  EXPECT_EQ(layout->stBackQueue, "bc");
  EXPECT_EQ(layout->stText, "xy");  // the shown text is left alone
  EXPECT_FALSE(layout->PopFront(-1));

  layout->Clear();
  Plot("xy");
  layout->PushBack("ab");
  EXPECT_TRUE(layout->PopBack(3));
  EXPECT_EQ(layout->stBackQueue, "");
  ASSERT_EQ(layout->glyphs.size(), 1u);
  EXPECT_EQ(layout->glyphs[0].x, 0);  // the oldest stays
  EXPECT_FALSE(layout->PopBack(-2));

  // Double-byte characters leave the queue whole. Cleared glyphs go at the next update.
  layout->Clear();
  layout->Update();
  layout->PushBack("あaい");
  EXPECT_TRUE(layout->PopBack(1));
  EXPECT_EQ(layout->stBackQueue, "あa");
  EXPECT_TRUE(layout->PopFront(1));
  EXPECT_EQ(layout->stBackQueue, "a");
  EXPECT_FALSE(layout->PushBack(nullptr));
  EXPECT_EQ(layout->GetQueueCount(), 1);
}

TEST_F(StringLayoutTest, CharacterBytes) {
  EXPECT_EQ(layout->GetCharacterBytes("あい"), 2);
  EXPECT_EQ(layout->GetCharacterBytes("ab"), 1);
  EXPECT_EQ(layout->GetCharacterBytes(""), 0);
  EXPECT_EQ(layout->GetCharacterBytes(nullptr), 0);
  // A lead byte without its trail is one byte.
  EXPECT_EQ(layout->GetCharacterBytes("\x82"), 1);
}

TEST_F(StringLayoutTest, ScriptSettersClamp) {
  layout->SetColorR(300);
  EXPECT_EQ(layout->colorR, 255);
  EXPECT_EQ(layout->colorR2, 255);
  layout->SetColorG(-4);
  EXPECT_EQ(layout->colorG2, 0);
  layout->SetBaseB(999);
  EXPECT_EQ(layout->baseB, 255);
  const struct {
    int32_t in, out;
  } heights[] = {{0, 1}, {-5, 1}, {127, 127}, {128, 127}, {200, 127}, {40, 40}};
  for (const auto& c : heights) {
    layout->SetFontHeight(c.in);
    EXPECT_EQ(layout->fontHeight, c.out) << c.in;
  }
  layout->SetFontWeight(0);
  EXPECT_EQ(layout->fontWeight, 1);
  layout->SetLineSpace(-3);
  EXPECT_EQ(layout->lineSpace, 0);
  layout->SetFontFaceName("");
  EXPECT_EQ(layout->stFontFaceName, "ＭＳ ゴシック");
}

TEST_F(StringLayoutTest, ReplicatedGlyphsDrawFromTheSourcePages) {
  CStringLayout source;
  ASSERT_EQ(source.SetLayer(&layer), S_OK);
  source.PushBack("hello");
  source.Update();
  ASSERT_EQ(source.glyphs.size(), 5u);
  const FontPagePtr page = source.pages.at(0);
  const int32_t before = page->useCount;
  Plot("zz");
  EXPECT_TRUE(layout->ReplicateText(&source));
  ASSERT_EQ(layout->glyphs.size(), 5u);
  for (const PlottedGlyph& g : layout->glyphs) EXPECT_EQ(g.page, page);
  EXPECT_EQ(page->useCount, before + 5);
  EXPECT_FALSE(layout->ReplicateText(nullptr));
}

TEST_F(StringLayoutTest, SweepFreesPagesOnceNothingUsesThem) {
  Plot("ab");
  ASSERT_EQ(layout->pages.size(), 1u);
  Handle drawn = layout->pages[0]->drawTexture;
  EXPECT_FALSE(drawn.IsNull());
  layout->Clear();
  layout->Update();
  EXPECT_EQ(layout->pages.size(), 1u);  // the cache still holds its glyphs
  now += 299999;
  layout->PopFront(0);
  EXPECT_EQ(layout->glyphCache.size(), 2u);
  now += 1;
  layout->PopFront(0);
  EXPECT_TRUE(layout->glyphCache.empty());
  EXPECT_TRUE(layout->pages.empty());
  EXPECT_EQ(CTextureManager::Instance().GetTexture(drawn), nullptr);
}

TEST_F(StringLayoutTest, ReloadedOrClonedLayoutPlotsItsTextAgain) {
  Plot("abc");
  std::unique_ptr<CActLayerLayout> copy(layout->Clone());
  auto* text = dynamic_cast<CStringLayout*>(copy.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->stBackQueue, "abc");
  EXPECT_TRUE(text->pages.empty());
  text->Update();
  EXPECT_EQ(text->stText, "abc");
  EXPECT_EQ(text->glyphs.size(), 3u);
  EXPECT_NE(text->pages.at(0), layout->pages.at(0));
  // From its own origin, not from where the source's pen stood after the text.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text->glyphs[i].x, layout->glyphs[i].x);
    EXPECT_EQ(text->glyphs[i].y, layout->glyphs[i].y);
  }
  EXPECT_EQ(text->cursorX, layout->cursorX);
  EXPECT_EQ(text->GetTextAreaHeight(), layout->GetTextAreaHeight());

  // A requested rebuild lays the shown text out again with the current properties.
  layout->charactorSpace = 5;
  layout->Rebuild();
  layout->Update();
  EXPECT_EQ(layout->glyphs.size(), 3u);
  EXPECT_EQ(layout->glyphs[1].x, layout->glyphs[0].glyphWidth + 5);
}

TEST_F(StringLayoutTest, DeviceResetGivesPagesNewTexturesUnderTheSameHandles) {
  Plot("a");
  const FontPagePtr page = layout->pages.at(0);
  const uint32_t before = TextureId(page->drawTexture);
  page->dirty = false;
  ASSERT_TRUE(CGraphicsDevice::Instance().Reset());
  EXPECT_NE(TextureId(page->drawTexture), 0u);
  EXPECT_NE(TextureId(page->drawTexture), before);
  EXPECT_TRUE(page->dirty);
  control->ClearCalls();
  layout->Update();
  EXPECT_EQ(control->CallsNamed("UpdateTexture").size(), 1u);
  // A page is copied again only once it has changed.
  layout->Update();
  EXPECT_EQ(control->CallsNamed("UpdateTexture").size(), 1u);
  Plot("b");
  EXPECT_EQ(control->CallsNamed("UpdateTexture").size(), 2u);
}

TEST_F(StringLayoutTest, ShadowDrawsTwentyFiveSamplesBeforeEachGlyph) {
  Plot("a");
  layout->useShadow = true;
  layout->shadowOffsetX = 2;
  control->ClearCalls();
  ASSERT_EQ(layout->DrawLayout(0, 0), S_OK);
  const auto draws = control->CallsNamed("DrawPrimitiveUP");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].args.at(0), double(D3DPT_TRIANGLELIST));
  EXPECT_EQ(draws[0].args.at(1), 50.0);
  EXPECT_EQ(draws[1].args.at(0), double(D3DPT_TRIANGLESTRIP));
  // The glyph keeps its own colours after the shadow pass.
  EXPECT_EQ(layout->glyphs[0].sprite.vertices[0].colour, 0xFFFFFFFFu);

  layer.visible = false;
  control->ClearCalls();
  EXPECT_EQ(layout->DrawLayout(0, 0), S_OK);
  EXPECT_TRUE(control->CallsNamed("DrawPrimitiveUP").empty());
  CStringLayout detached;
  EXPECT_EQ(detached.DrawLayout(0, 0), E_FAIL);
  EXPECT_EQ(detached.Update(), E_FAIL);
}

TEST_F(StringLayoutTest, ScriptFaceDrivesTheQueueAndClampsItsProperties) {
  acttest::ScriptVM vm;
  EXPECT_EQ(layout->BindInstance(), E_FAIL);  // no script instance yet
  ASSERT_TRUE(vm.Run("class LayerFace { layout = null; script = null; } face <- LayerFace(); face.script = {};"));
  layer.scriptInstance = vm.Root().GetSlot("face");
  ASSERT_EQ(layout->BindInstance(), S_OK);
  EXPECT_EQ(layer.alpha, &layout->alpha);
  EXPECT_EQ(layer.colorG, &layout->colorG);
  ASSERT_TRUE(vm.Run("local l = face.layout; l.PushBack(\"ab\"); l.fontHeight = 0; l.colorR = 300;"
                     "l.lineSpace = -1; l.stFontFaceName = \"\"; l.blend = 3; l.useShadow = true;"
                     "n <- l.GetCharacterBytes(\"xy\"); ok <- l.PopBack(-1);"));
  EXPECT_EQ(layout->stBackQueue, "ab");
  EXPECT_EQ(layout->fontHeight, 1);
  EXPECT_EQ(layout->colorR2, 255);
  EXPECT_EQ(layout->lineSpace, 0);
  EXPECT_EQ(layout->stFontFaceName, "ＭＳ ゴシック");
  EXPECT_EQ(layout->blend, 3);
  EXPECT_TRUE(layout->useShadow);
  EXPECT_EQ(vm.Int("n"), 1);
  EXPECT_EQ(vm.Int("ok ? 1 : 0"), 0);
  EXPECT_EQ(vm.Int("face.script.layout.queueCount"), 2);
  layout->fontHeight = 16;
  layout->Update();
  EXPECT_EQ(vm.Int("face.layout.cursorX"), layout->cursorX);
  EXPECT_EQ(vm.Int("face.layout.textAreaHeight"), layout->GetTextAreaHeight());
  // Another layout's instance is a valid argument.
  CStringLayout other;
  other.SetLayer(&layer);
  {
    Sqrat::ClassTypeScope<CStringLayout> scope(vm.vm);
    Sqrat::RootTable(vm.vm).SetInstance<CStringLayout>("other", &other);
  }
  ASSERT_TRUE(vm.Run("copied <- face.layout.ReplicateText(other);"));
  EXPECT_EQ(vm.Int("copied ? 1 : 0"), 1);
  EXPECT_TRUE(layout->glyphs.empty());
  layer.scriptInstance = Sqrat::Object();
}

}  // namespace
