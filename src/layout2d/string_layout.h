#pragma once
// The layout that plots text: its stored properties, the text queue that scripts push into,
// the per-frame plotting with escapes, the glyph pages and cache, and the draw.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/critical_section.h"
#include "core/handle.h"
#include "layout2d/act_layer_layout.h"
#include "layout2d/sprite.h"
#include "property/user_data.h"
#include "render/font/mfont_gdi.h"
#include "squirrel/squirrel.h"

// The face that new string layouts start with; set from the settings before any script runs.
std::string& StringLayoutDefaultFontFace();

struct CStringLayoutProperty {
  CStringLayoutProperty();

  std::string stText;
  std::string stBackQueue;
  std::string stFontFaceName;
  int32_t fontHeight = 16;
  int32_t fontWeight = 1;
  int32_t colorR = 0, colorG = 0, colorB = 0;
  int32_t charactorSpace = 0;
  int32_t lineSpace = 2;
  bool addEdge = false;
  int32_t alignment = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  int32_t wordBreakWidth = -1;
  bool priorDefaultFont = true;
  int32_t baseR = 255, baseG = 255, baseB = 255;
  float alpha = 1.0f;
  int32_t blend = 1;
  int32_t colorR2 = -1, colorG2 = -1, colorB2 = -1;
  bool useShadow = false;
  float shadowOffsetX = 0, shadowOffsetY = 0;
  int32_t plotCharPerFrame = -1;
  int32_t plotSliceTime = -1;
  float edgeLevel = 1.1f;
};

// One 512 × 512 glyph atlas: glyphs are rasterised into the staging texture row by row and
// drawn from the default-pool copy.
struct FontPage {
  FontPage() = default;
  FontPage(const FontPage&) = delete;
  FontPage& operator=(const FontPage&) = delete;
  // Releases both textures and leaves the restore list.
  ~FontPage();
  // The drawn texture lives in the default pool: every page lets it go before a device reset
  // and makes it again afterwards, whichever layouts still draw from the page.
  void OnLostDevice();
  void OnResetDevice();

  int32_t penX = 0, penY = 0;
  int32_t rowHeight = 0;
  int32_t pageWidth = 512, pageHeight = 512;
  int32_t lastSerial = 0;
  CMFontGDI font;
  Handle drawTexture;
  Handle stagingTexture;
  int32_t useCount = 0;
  bool dirty = false;
  // Changed since the last copy to the drawn texture: the device stand-in copies whole
  // textures, so unchanged pages are not copied again.
  bool changedSinceUpload = false;
};

// Pages are shared, so that glyphs replicated into another layout keep their page alive as
// long as they are drawn.
using FontPagePtr = std::shared_ptr<FontPage>;

struct PlottedGlyph {
  int32_t x = 0, y = 0;
  int32_t serial = 0;
  int32_t glyphWidth = 0, glyphHeight = 0;
  CSpriteEx sprite;
  FontPagePtr page;
};

struct CachedGlyph {
  int32_t glyphWidth = 0, glyphHeight = 0;
  uint32_t lastUsed = 0;
  CSpriteEx sprite;
  FontPagePtr page;
};

class CStringLayout : public CActLayerLayout, public CStringLayoutProperty {
 public:
  CStringLayout();
  ~CStringLayout() override;
  CStringLayout(const CStringLayout&) = delete;
  CStringLayout& operator=(const CStringLayout&) = delete;

  bool Save(NamespaceProperty::IByteWriter* writer) override;
  bool Load(NamespaceProperty::IByteReader* reader, int version) override;
  NamespaceProperty::IPropertyBinder& GetBinder() override;
  static void DeclareProperties(NamespaceProperty::TUserData<CStringLayout>& table);

  // A layout with the same properties, layer and measures that plots this one's text again.
  CActLayerLayout* Clone() override;
  platform::HRESULT SetLayer(CActLayer* newLayer) override;
  // Plots queued characters, uploads changed pages, colours and places every glyph.
  platform::HRESULT Update() override;
  // Draws the plotted glyphs (with their shadows) at the offset in the style's blend mode.
  platform::HRESULT DrawLayout(float x, float y) override;
  // Publishes the layout as "CStringLayout" and points the layer's alpha, blend and colour
  // cells at it.
  platform::HRESULT BindInstance() override;
  // Registers the script class "CStringLayout" in the VM's root table.
  static bool Bind(HSQUIRRELVM vm);

  // The text queue.
  bool PushBack(const char* text);
  bool PopFront(int32_t n);
  bool PopBack(int32_t n);
  bool Clear();
  int32_t GetCharacterBytes(const char* text);
  bool ReplicateText(CStringLayout* other);
  bool Rebuild();

  // Script property setters with their clamps, and the read-only measures.
  void SetFontFaceName(const char* face);
  void SetFontHeight(int32_t value);
  void SetFontWeight(int32_t value);
  void SetColorR(int32_t value);
  void SetColorG(int32_t value);
  void SetColorB(int32_t value);
  void SetColorR2(int32_t value);
  void SetColorG2(int32_t value);
  void SetColorB2(int32_t value);
  void SetBaseR(int32_t value);
  void SetBaseG(int32_t value);
  void SetBaseB(int32_t value);
  void SetLineSpace(int32_t value);
  std::string GetFontFaceName() const { return stFontFaceName; }
  int32_t GetFontHeight() const { return fontHeight; }
  int32_t GetFontWeight() const { return fontWeight; }
  int32_t GetColorR() const { return colorR; }
  int32_t GetColorG() const { return colorG; }
  int32_t GetColorB() const { return colorB; }
  int32_t GetColorR2() const { return colorR2; }
  int32_t GetColorG2() const { return colorG2; }
  int32_t GetColorB2() const { return colorB2; }
  int32_t GetBaseR() const { return baseR; }
  int32_t GetBaseG() const { return baseG; }
  int32_t GetBaseB() const { return baseB; }
  int32_t GetLineSpace() const { return lineSpace; }
  int32_t GetCursorX() const { return cursorX; }
  int32_t GetCursorY() const { return cursorY; }
  int32_t GetTextAreaWidth() const { return textAreaWidth; }
  int32_t GetQueueCount() const { return static_cast<int32_t>(stBackQueue.size()); }
  int32_t GetTextAreaHeight() const { return textHeight + std::max(lineHeight, fontHeight); }

  CStringLayoutProperty style;
  CActLayer* layer = nullptr;  // not owned
  std::vector<FontPagePtr> pages;
  std::deque<PlottedGlyph> glyphs;
  std::map<std::string, CachedGlyph> glyphCache;
  int32_t nextSerial = 0;
  int32_t cursorX = 0, cursorY = 0;
  int32_t textAreaWidth = 0;
  int32_t textHeight = 0;
  int32_t lineHeight = 16;
  int32_t originX = 0, originY = 0;
  // Set by a load or a script: the plotted text is laid out again on the next update.
  bool rebuildRequested = false;
  uint32_t waitUntil = 0;
  QZ::CCriticalSection lock;

 private:
  // Plots one character (empty: nothing) at the pen; the caller holds the lock.
  void PlotCharacter(const std::string& ch);
  FontPagePtr NewPage();
  // Moves the shown text back to the queue and drops every plotted glyph; caller holds the lock.
  void RequeueLocked();
  void Requeue();
  void DropGlyph(PlottedGlyph& glyph);
  void Sweep();
  void ResetPen();
  // Handles the escape at the front of the queue (which starts with a backslash); false when
  // the update must end at once.
  bool RunEscape(bool& stop);
};

// Byte length of the CP932 character at text (0 at the terminator, 1 or 2).
int32_t Cp932CharBytes(const char* text);
