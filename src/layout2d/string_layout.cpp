/*
 * Plots queued multi-byte text with backslash escapes as glyph sprites cut from font page
 * textures. Text waits in stBackQueue; Update moves it to stText character by character while
 * PlotCharacter advances the pen and adds glyphs, then uploads changed pages and places every
 * sprite. DrawLayout draws the glyphs as the last Update placed them, so a layout needs a layer
 * and an Update first. Plotted glyphs and cache entries each hold a use count on their page, and
 * Sweep drops pages from this layout once they are unused and old. Plotting reads style, a copy of
 * the properties taken at each Update.
 */
#include "layout2d/string_layout.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "act/act_layer.h"
#include "act/blend_mode.h"
#include "layout2d/layout_binding.h"
#include "platform/system.h"
#include "layout2d/layout_binders.h"
#include "property/property_record.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "binding/sqrat_class.h"
#include "core/float_to_int.h"

using namespace NamespaceProperty;
using namespace platform;
using QZ::CCriticalSectionLock;

namespace {
// Both textures of a page and the one made after a device reset share this size, because
// UpdateTexture copies only between matching textures.
constexpr int32_t kPageSize = 512;
// Cached glyphs unused for this long are dropped by the sweep.
constexpr uint32_t kCacheLifetime = 300000;
const char* const kFallbackFace = "ＭＳ ゴシック";

int32_t ClampChannel(int32_t value) { return std::clamp<int32_t>(value, 0, 255); }

// The lead bytes of two-byte characters in code page 932. The gap from 0xA0 to 0xDF holds
// single-byte characters, among them half-width katakana.
bool IsLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Reads "[d,d,...]" with exactly count runs of decimal digits at text; the values and the
// length of the whole argument on success.
// A decimal count (sign allowed) that saturates instead of overflowing.
int32_t ParseCount(const char* text) {
  // Parsing stops at the first character that is not part of the number, so a pointer into the
  // middle of the queue will do. Text without a number gives 0.
  const long long value = std::strtoll(text, nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// No font is taller than this: the text driver makes no bitmap with more rows.
constexpr int32_t kMaxFontHeight = 16384;

int32_t ClampFontHeight(int32_t height) { return std::clamp(height, 0, kMaxFontHeight); }

// A pen position from a 64-bit sum, kept inside the integer range.
int32_t ClampPen(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// For "[255,0,16]" with a count of 3 the values are 255, 0 and 16 and the length is 10. Signs,
// spaces and a wrong number of entries fail, and values may then be partly filled, so callers use
// them only on success.
bool ReadDigitList(const std::string& text, size_t at, int count, int32_t* values, size_t& length) {
  size_t i = at;
  if (i >= text.size() || text[i] != '[') return false;
  ++i;
  for (int n = 0; n < count; ++n) {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start) return false;
    values[n] = ParseCount(text.c_str() + start);
    const char expect = n + 1 < count ? ',' : ']';
    if (i >= text.size() || text[i] != expect) return false;
    ++i;
  }
  length = i - at;
  return true;
}

// The byte length of the last character of text (multi-byte aware from the start).
size_t LastCharBytes(const std::string& text) {
  // The scan has to start at the front: a trail byte can look like an ASCII character or a lead
  // byte. The pair 0x83 0x5C, for example, ends in the code of a backslash, which a look from the
  // back would take for a character of its own.
  size_t i = 0, last = 0;
  while (i < text.size()) {
    last = i;
    i += (IsLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size()) ? 2 : 1;
  }
  return text.size() - last;
}
}  // namespace

int32_t Cp932CharBytes(const char* text) {
  if (!text || text[0] == 0) return 0;
  // A lead byte cut off by the end of the string counts as one byte, so callers never step past
  // the terminator.
  return (IsLeadByte(static_cast<uint8_t>(text[0])) && text[1] != 0) ? 2 : 1;
}

std::string& StringLayoutDefaultFontFace() {
  // One string shared by all layouts and created on first use. A change reaches layouts
  // constructed afterwards, and those loaded afterwards with priorDefaultFont set.
  static std::string face;
  return face;
}

CStringLayoutProperty::CStringLayoutProperty() {
  const std::string& configured = StringLayoutDefaultFontFace();
  stFontFaceName = configured.empty() ? kFallbackFace : configured;
}

// Lists the members by name, type and offset. The type argument is written by hand, so it has to
// change together with the member.
void CStringLayout::DeclareProperties(TUserData<CStringLayout>& table) {
  table.AddProperty<std::string>("stText", KN_PROPERTY_OFFSET(CStringLayout, stText));
  table.AddProperty<std::string>("stBackQueue", KN_PROPERTY_OFFSET(CStringLayout, stBackQueue));
  table.AddProperty<std::string>("stFontFaceName", KN_PROPERTY_OFFSET(CStringLayout, stFontFaceName));
  table.AddProperty<int32_t>("fontHeight", KN_PROPERTY_OFFSET(CStringLayout, fontHeight));
  table.AddProperty<int32_t>("fontWeight", KN_PROPERTY_OFFSET(CStringLayout, fontWeight));
  table.AddProperty<int32_t>("colorR", KN_PROPERTY_OFFSET(CStringLayout, colorR));
  table.AddProperty<int32_t>("colorG", KN_PROPERTY_OFFSET(CStringLayout, colorG));
  table.AddProperty<int32_t>("colorB", KN_PROPERTY_OFFSET(CStringLayout, colorB));
  table.AddProperty<int32_t>("charactorSpace", KN_PROPERTY_OFFSET(CStringLayout, charactorSpace));
  table.AddProperty<int32_t>("lineSpace", KN_PROPERTY_OFFSET(CStringLayout, lineSpace));
  table.AddProperty<bool>("addEdge", KN_PROPERTY_OFFSET(CStringLayout, addEdge));
  table.AddProperty<int32_t>("alignment", KN_PROPERTY_OFFSET(CStringLayout, alignment));
  table.AddProperty<float>("scaleX", KN_PROPERTY_OFFSET(CStringLayout, scaleX));
  table.AddProperty<float>("scaleY", KN_PROPERTY_OFFSET(CStringLayout, scaleY));
  table.AddProperty<int32_t>("wordBreakWidth", KN_PROPERTY_OFFSET(CStringLayout, wordBreakWidth));
  table.AddProperty<bool>("priorDefaultFont", KN_PROPERTY_OFFSET(CStringLayout, priorDefaultFont));
  table.AddProperty<int32_t>("baseR", KN_PROPERTY_OFFSET(CStringLayout, baseR));
  table.AddProperty<int32_t>("baseG", KN_PROPERTY_OFFSET(CStringLayout, baseG));
  table.AddProperty<int32_t>("baseB", KN_PROPERTY_OFFSET(CStringLayout, baseB));
  table.AddProperty<float>("alpha", KN_PROPERTY_OFFSET(CStringLayout, alpha));
  table.AddProperty<int32_t>("blend", KN_PROPERTY_OFFSET(CStringLayout, blend));
  table.AddProperty<int32_t>("colorR2", KN_PROPERTY_OFFSET(CStringLayout, colorR2));
  table.AddProperty<int32_t>("colorG2", KN_PROPERTY_OFFSET(CStringLayout, colorG2));
  table.AddProperty<int32_t>("colorB2", KN_PROPERTY_OFFSET(CStringLayout, colorB2));
  table.AddProperty<bool>("useShadow", KN_PROPERTY_OFFSET(CStringLayout, useShadow));
  table.AddProperty<float>("shadowOffsetX", KN_PROPERTY_OFFSET(CStringLayout, shadowOffsetX));
  table.AddProperty<float>("shadowOffsetY", KN_PROPERTY_OFFSET(CStringLayout, shadowOffsetY));
  table.AddProperty<int32_t>("plotCharPerFrame", KN_PROPERTY_OFFSET(CStringLayout, plotCharPerFrame));
  table.AddProperty<int32_t>("plotSliceTime", KN_PROPERTY_OFFSET(CStringLayout, plotSliceTime));
}

IPropertyBinder& CStringLayout::GetBinder() { return BinderOf<CStringLayout>(); }

bool CStringLayout::Load(IByteReader* reader, int version) {
  if (!LoadStandardRecord(BinderOf<CStringLayout>(), reader, version, this)) return false;
  // The record brings text but no glyphs. The request makes the next Update put stText back in the
  // queue and plot it.
  rebuildRequested = true;
  // The configured face wins over the stored one when the layout asks for it.
  const std::string& configured = StringLayoutDefaultFontFace();
  if (priorDefaultFont && !configured.empty()) stFontFaceName = configured;
  return true;
}

bool CStringLayout::Save(IByteWriter* writer) { return SaveStandardRecord(BinderOf<CStringLayout>(), writer, this); }

FontPage::~FontPage() {
  // Comes first so that no device callback can reach the page while its textures are being
  // released.
  UnregisterRestore(this);
  CTextureManager& textures = CTextureManager::Instance();
  if (!drawTexture.IsNull()) textures.ReleaseTexture(drawTexture);
  if (!stagingTexture.IsNull()) textures.ReleaseTexture(stagingTexture);
}

CStringLayout::CStringLayout() {
  // Gives style usable values before the first Update copies the properties again.
  style = static_cast<const CStringLayoutProperty&>(*this);
}

CStringLayout::~CStringLayout() {
  // Clear only empties the two strings and leaves the glyphs standing; Requeue then releases them
  // and their use counts. With the cache counts taken back as well, Sweep finds this layout's
  // pages unused, while pages that another layout's glyphs still point to live on through those
  // pointers.
  Clear();
  Requeue();
  for (auto& [key, cached] : glyphCache) cached.page->useCount -= 1;
  glyphCache.clear();
  Sweep();
}

CActLayerLayout* CStringLayout::Clone() {
  auto* copy = new CStringLayout();
  static_cast<CStringLayoutProperty&>(*copy) = static_cast<const CStringLayoutProperty&>(*this);
  copy->style = style;
  copy->layer = layer;
  copy->originX = originX, copy->originY = originY;
  // The clone plots the shown text again from its own pages, from its own origin: its pen
  // starts at (0, 0) (the source's pen stands after the text), and the line heights are
  // summed anew as the lines are plotted. The widest pen position stays as a first measure.
  copy->ResetPen();
  copy->stText.clear();
  // Replaces the copied queue: text the source had not yet plotted is not carried over.
  copy->stBackQueue = stText;
  copy->textAreaWidth = textAreaWidth;
  return copy;
}

HRESULT CStringLayout::SetLayer(CActLayer* newLayer) {
  // Update and DrawLayout return E_FAIL as long as there is no layer.
  if (!newLayer) return E_FAIL;
  layer = newLayer;
  return S_OK;
}

// ---- text queue ----

bool CStringLayout::PushBack(const char* text) {
  if (!text) return false;
  CCriticalSectionLock guard(lock);
  // Only queues the text; glyphs appear with the next Update.
  stBackQueue += text;
  return true;
}

bool CStringLayout::PopFront(int32_t n) {
  if (n < 0) return false;
  {
    CCriticalSectionLock guard(lock);
    // Takes from the start of the text: plotted glyphs first, then the queue. Line breaks and tabs
    // have no glyph and do not count once plotted, but a waiting escape counts by its raw
    // characters, so \n takes two steps. The remaining glyphs keep their positions.
    for (int32_t i = 0; i < n; ++i) {
      if (!glyphs.empty()) {
        DropGlyph(glyphs.front());
        glyphs.pop_front();
      } else if (!stBackQueue.empty()) {
        stBackQueue.erase(0, Cp932CharBytes(stBackQueue.c_str()));
      } else {
        break;
      }
    }
  }
  Sweep();
  return true;
}

bool CStringLayout::PopBack(int32_t n) {
  if (n < 0) return false;
  {
    CCriticalSectionLock guard(lock);
    // Mirrors PopFront from the other end, since the queue follows the plotted text. With "ab"
    // waiting, five glyphs shown and n = 4, both letters and the last two glyphs go.
    while (n > 0) {
      if (!stBackQueue.empty()) {
        stBackQueue.erase(stBackQueue.size() - LastCharBytes(stBackQueue));
        --n;
        continue;
      }
      for (; n > 0 && !glyphs.empty(); --n) {
        DropGlyph(glyphs.back());
        glyphs.pop_back();
      }
      break;
    }
  }
  Sweep();
  return true;
}

bool CStringLayout::Clear() {
  {
    CCriticalSectionLock guard(lock);
    stText.clear();
    stBackQueue.clear();
    // The glyphs stay on screen until the next Update acts on this request. Text pushed in between
    // is kept and plotted then.
    rebuildRequested = true;
    ResetPen();
  }
  Sweep();
  return true;
}

int32_t CStringLayout::GetCharacterBytes(const char* text) { return Cp932CharBytes(text); }

bool CStringLayout::ReplicateText(CStringLayout* other) {
  if (!other) return false;
  {
    CCriticalSectionLock guard(lock);
    for (PlottedGlyph& glyph : glyphs) DropGlyph(glyph);
    glyphs.clear();
    // Replicating a layout from itself just leaves it without glyphs.
    if (other != this) {
      CCriticalSectionLock otherGuard(other->lock);
      for (const PlottedGlyph& glyph : other->glyphs) {
        glyphs.push_back(glyph);
        // The count keeps the owning layout's Sweep from dropping the page while the copied glyph
        // still shows a part of it.
        glyph.page->useCount += 1;
      }
    }
  }
  // The copied sprites carry the other layout's placement; this moves them to this layer's
  // position with this layout's scale and alignment.
  Update();
  return true;
}

bool CStringLayout::Rebuild() {
  // Deferred to Update, which does the work under the lock.
  rebuildRequested = true;
  return true;
}

void CStringLayout::ResetPen() {
  cursorX = cursorY = 0;
  // Reads the property and not style, which may still hold the values of the previous Update.
  lineHeight = ClampFontHeight(fontHeight);
  textAreaWidth = 0;
  textHeight = 0;
}

void CStringLayout::DropGlyph(PlottedGlyph& glyph) {
  // Gives back the page's count only; the caller removes the glyph from the list.
  if (glyph.page) glyph.page->useCount -= 1;
}

// The caller holds the lock. Shown text goes in front of the waiting text, so the reading order
// survives. Colour and size escapes were consumed when they ran and are not in stText, so replayed
// text takes the settings in force at that moment.
void CStringLayout::RequeueLocked() {
  stBackQueue = stText + stBackQueue;
  stText.clear();
  ResetPen();
  for (PlottedGlyph& glyph : glyphs) DropGlyph(glyph);
  glyphs.clear();
}

void CStringLayout::Requeue() {
  {
    CCriticalSectionLock guard(lock);
    RequeueLocked();
  }
  Sweep();
}

void CStringLayout::Sweep() {
  const uint32_t now = TimeGetTime();
  for (auto it = glyphCache.begin(); it != glyphCache.end();) {
    // The unsigned difference stays right when the millisecond timer wraps to zero. The limit
    // amounts to five minutes since the entry was last plotted.
    if (now - it->second.lastUsed >= kCacheLifetime) {
      it->second.page->useCount -= 1;
      it = glyphCache.erase(it);
    } else {
      ++it;
    }
  }
  // With no glyphs left this stays at INT_MAX, and the use count alone decides.
  int32_t minSerial = INT_MAX;
  for (const PlottedGlyph& glyph : glyphs) minSerial = std::min(minSerial, glyph.serial);
  // A page goes when the last glyph drawn into it is older than the oldest one plotted and nothing
  // counts on it. The serial is not enough by itself, because a cache hit reuses a page without
  // raising its lastSerial.
  std::erase_if(pages, [&](const FontPagePtr& page) { return page->lastSerial < minSerial && page->useCount < 1; });
}

// ---- plotting ----

FontPagePtr CStringLayout::NewPage() {
  auto page = std::make_shared<FontPage>();
  // These settings come from the live properties; PlotCharacter replaces them with those of style
  // before it measures or draws.
  FontParameter parameter;
  parameter.SetFaceName(stFontFaceName.c_str());
  parameter.height = fontHeight;
  parameter.weight = fontWeight;
  parameter.SetColour(static_cast<uint8_t>(colorR), static_cast<uint8_t>(colorG), static_cast<uint8_t>(colorB));
  parameter.edge = addEdge ? 1 : 0;
  parameter.edgeWidth = 0.5;
  parameter.charSpace = charactorSpace;
  parameter.lineSpace = lineSpace;
  page->font.SetParameter(parameter);
  CTextureManager& textures = CTextureManager::Instance();
  // Glyphs are drawn into the system-memory texture and copied to this one for display.
  // Default-pool textures are lost on a device reset, and the system-memory copy is what refills
  // them.
  page->drawTexture = textures.CreateTexture(kPageSize, kPageSize, D3DPOOL_DEFAULT);
  page->stagingTexture = textures.CreateTexture(kPageSize, kPageSize, D3DPOOL_SYSTEMMEM);
  // Registers a raw pointer, which the page's destructor takes back.
  RegisterRestore(page.get(), &FontPage::OnLostDevice, &FontPage::OnResetDevice);
  // The new page has to be the last one, as PlotCharacter fills only the page at the back.
  pages.push_back(page);
  return page;
}

void CStringLayout::PlotCharacter(const std::string& ch) {
  if (ch.empty()) return;
  const int32_t h = style.fontHeight;
  if (ch == "\t") {
    // Without a height there is no tab stop: the pen stays.
    if (h > 0) {
      // Tab stops lie four font heights apart. At a height of 16 they are 64 apart, so a pen at 70
      // moves to 70 + 64 - 6 = 128, and a pen already on 64 also moves on to 128.
      const int64_t stop = 4 * int64_t(h);
      cursorX = ClampPen(cursorX + stop - cursorX % stop);
    }
    return;
  }
  if (ch == "\n") {
    // Moves down by the tallest glyph of the finished line; the next line then starts again from
    // the plain font height.
    cursorY = ClampPen(int64_t(cursorY) + style.lineSpace + lineHeight);
    lineHeight = h;
    textHeight = ClampPen(int64_t(textHeight) + style.lineSpace + h);
    cursorX = 0;
    return;
  }
  // The colour is part of the key because it is drawn into the page: a red A is stored as
  // "A:255:0:0", apart from an A in another colour.
  const std::string key = ch + ":" + std::to_string(style.colorR) + ":" + std::to_string(style.colorG) + ":" +
                          std::to_string(style.colorB);
  const uint32_t now = TimeGetTime();
  int32_t glyphHeight = 0;
  // Each pass either finishes the character or makes room for it, with a fresh row or a fresh
  // page, and tries again.
  for (;;) {
    if (pages.empty()) NewPage();
    FontPagePtr page = pages.back();
    auto found = glyphCache.find(key);
    // A hit reuses the texture rectangle without drawing. It takes its own use count and renews
    // the time that keeps the entry from being swept.
    if (found != glyphCache.end()) {
      CachedGlyph& cached = found->second;
      PlottedGlyph glyph;
      glyph.sprite = cached.sprite;
      glyph.x = cursorX, glyph.y = cursorY;
      glyph.glyphWidth = cached.glyphWidth, glyph.glyphHeight = cached.glyphHeight;
      glyph.serial = nextSerial++;
      glyph.page = cached.page;
      cached.page->useCount += 1;
      cached.lastUsed = now;
      cursorX = ClampPen(int64_t(cursorX) + charactorSpace + cached.glyphWidth);
      glyphHeight = cached.glyphHeight;
      glyphs.push_back(std::move(glyph));
      break;
    }
    FontParameter parameter;
    parameter.SetFaceName(style.stFontFaceName.c_str());
    parameter.height = style.fontHeight;
    parameter.weight = style.fontWeight;
    parameter.edge = style.addEdge ? 1 : 0;
    parameter.edgeWidth = style.edgeLevel;
    parameter.SetColour(static_cast<uint8_t>(style.colorR), static_cast<uint8_t>(style.colorG),
                        static_cast<uint8_t>(style.colorB));
    parameter.charSpace = style.charactorSpace;
    parameter.lineSpace = style.lineSpace;
    page->font.SetParameter(parameter);
    int32_t w = 0, gh = 0;
    page->font.MeasureText(ch.c_str(), &w, &gh);
    // A glyph that cannot fit even an empty page, or has no extent, is skipped and the pen stays;
    // Update still records the character in stText.
    if (w >= page->pageWidth || gh >= page->pageHeight || w < 1 || gh < 1) return;
    // Starts a new row below the tallest glyph of this one. On a page 512 wide, a glyph of 12 at
    // penX = 500 already wraps, as the right edge must stay below the width. The check above
    // guarantees that it fits from column 0, so the retry gets further.
    if (page->penX + w >= page->pageWidth) {
      page->penY += page->rowHeight;
      page->penX = 0;
      page->rowHeight = 0;
      continue;
    }
    if (page->penY + gh >= page->pageHeight) {
      if (page->lastSerial == 0 && page->penX == 0 && page->penY == 0) return;
      // The full page stays in the list for the glyphs it already holds; the next pass draws into
      // the new one.
      NewPage();
      continue;
    }
    CTextureManager::Instance().DrawTextToTexture(w, gh, ch.c_str(), page->font, page->penX, page->penY,
                                                  page->stagingTexture);
    // This count belongs to the plotted glyph; the one added further down belongs to the cache
    // entry. The page is free only when both are given back.
    page->useCount += 1;
    page->dirty = true;
    page->changedSinceUpload = true;
    PlottedGlyph glyph;
    // The UVs refer to the drawn texture although the pixels were written to the staging one; both
    // use the same coordinates. ResetTransform must follow, as only the base corners are set here.
    glyph.sprite.SetTextureRect(page->drawTexture, page->penX, page->penY, w, gh);
    glyph.sprite.ResetTransform();
    glyph.x = cursorX, glyph.y = cursorY;
    glyph.glyphWidth = w, glyph.glyphHeight = gh;
    glyph.serial = nextSerial;
    glyph.page = page;
    page->lastSerial = nextSerial++;
    CachedGlyph cached;
    cached.glyphWidth = w, cached.glyphHeight = gh;
    cached.lastUsed = now;
    cached.sprite = glyph.sprite;
    cached.page = page;
    page->useCount += 1;
    // The lookup above found no entry under this key, so no older entry and its use count are
    // overwritten.
    glyphCache[key] = std::move(cached);
    glyphs.push_back(std::move(glyph));
    page->rowHeight = std::max(page->rowHeight, gh);
    page->penX += w;
    cursorX = ClampPen(int64_t(cursorX) + charactorSpace + w);
    glyphHeight = gh;
    break;
  }
  lineHeight = std::max(lineHeight, glyphHeight);
  // Breaks after the character that reaches the limit, not before it. With a limit of 100 and a
  // glyph taking the pen from 96 to 112, that glyph stays at 96 and the next one starts a new
  // line. A negative width turns wrapping off.
  if (wordBreakWidth >= 0 && cursorX >= wordBreakWidth) {
    cursorY = ClampPen(int64_t(cursorY) + lineHeight + style.lineSpace);
    textHeight = ClampPen(int64_t(textHeight) + lineHeight + style.lineSpace);
    cursorX = 0;
    lineHeight = style.fontHeight;
  }
  textAreaWidth = std::max(textAreaWidth, cursorX);
}

// Expects the lock to be held and the queue to begin with a backslash. Returns false only for \d,
// which ends the whole Update; stop is set by \w to end just the plotting.
bool CStringLayout::RunEscape(bool& stop) {
  const std::string& q = stBackQueue;
  if (q.size() < 2) {
    // A lone backslash at the end leaves the queue without plotting.
    stBackQueue.erase(0, 1);
    return true;
  }
  int32_t values[3] = {0, 0, 0};
  size_t length = 0;
  // A case whose argument is malformed breaks out to the shared ending, so "\c[1,2]" loses its
  // backslash and plots as "c[1,2]".
  switch (q[1]) {
    case 'c':
      if (!ReadDigitList(q, 2, 3, values, length)) break;
      // Set in the property as well as in style, because the next Update copies the properties
      // over style and would undo a change made to style alone.
      colorR = style.colorR = values[0];
      colorG = style.colorG = values[1];
      colorB = style.colorB = values[2];
      // The 2 covers the backslash and the letter: "\c[255,0,16]" takes 12 bytes off the queue.
      stBackQueue.erase(0, 2 + length);
      return true;
    case 'd':
      stBackQueue.erase(0, 2);
      // Emptied before requeuing so that the shown text is discarded instead of being plotted
      // again. For "ab\dcd" the queue is left as "cd", which the next Update plots.
      stText.clear();
      RequeueLocked();
      return false;
    case 'n':
    case 'r':
      stBackQueue.erase(0, 2);
      PlotCharacter("\n");
      // Recorded as a plain line feed, which PlotCharacter treats the same way when the text is
      // replayed.
      stText += '\n';
      return true;
    case 's':
      if (!ReadDigitList(q, 2, 1, values, length)) break;
      // The clamp keeps the height between 0 and kMaxFontHeight, a wider range than SetFontHeight
      // accepts.
      fontHeight = style.fontHeight = ClampFontHeight(values[0]);
      stBackQueue.erase(0, 2 + length);
      return true;
    case 't': {
      if (q.size() > 2 && q[2] == '[') {
        const size_t close = q.find(']', 3);
        if (close == std::string::npos) break;
        const int32_t n = ParseCount(q.c_str() + 3);
        // Sets the pen to an absolute place on the line in half font heights: "\t[3]" at a height
        // of 16 puts it at 24, whether that lies ahead of it or behind.
        cursorX = ClampPen(int64_t(n) * style.fontHeight / 2);
        stBackQueue.erase(0, close + 1);
        return true;
      }
      stBackQueue.erase(0, 2);
      PlotCharacter("\t");
      return true;
    }
    case 'w':
      if (!ReadDigitList(q, 2, 1, values, length)) break;
      // The wait is in milliseconds. Text after the escape stays queued, and later Updates return
      // at once until the time has passed.
      waitUntil = TimeGetTime() + static_cast<uint32_t>(values[0]);
      stBackQueue.erase(0, 2 + length);
      stop = true;
      return true;
    default:
      break;
  }
  // Not an escape: the backslash leaves the queue and the next character plots as text.
  stBackQueue.erase(0, 1);
  return true;
}

HRESULT CStringLayout::Update() {
  const uint32_t now = TimeGetTime();
  // Zero means no wait. During a wait the glyphs are neither moved nor recoloured, although
  // DrawLayout goes on drawing them.
  if (waitUntil != 0 && waitUntil >= now) return S_OK;
  waitUntil = 0;
  {
    CCriticalSectionLock guard(lock);
    style = static_cast<const CStringLayoutProperty&>(*this);
    // The property can hold an unbounded height from a loaded record, so the copy used for
    // plotting is clamped here.
    style.fontHeight = ClampFontHeight(style.fontHeight);
    if (!layer) return E_FAIL;
    // Comes after the style copy and before plotting, so the replayed text uses the current
    // settings.
    if (rebuildRequested) {
      RequeueLocked();
      rebuildRequested = false;
    }
    plotCharPerFrame = -1;
    const uint32_t start = TimeGetTime();
    while (!stBackQueue.empty()) {
      if (waitUntil != 0) break;
      // A slice below 1 means no time limit. Otherwise plotting stops once that many milliseconds
      // have gone by, and the rest of the queue waits for the next Update.
      if (style.plotSliceTime >= 1 && TimeGetTime() - start >= static_cast<uint32_t>(style.plotSliceTime)) break;
      if (stBackQueue[0] != '\\') {
        const std::string ch = stBackQueue.substr(0, Cp932CharBytes(stBackQueue.c_str()));
        PlotCharacter(ch);
        // Recorded even if no glyph came of it, so that a rebuild offers the character again.
        stText += ch;
        stBackQueue.erase(0, ch.size());
        continue;
      }
      bool stop = false;
      if (!RunEscape(stop)) return S_OK;  // \d ends the update at once
      if (stop) break;
    }
  }
  // Pages that gained glyphs or were restored go up to their drawn copies.
  IDirect3DDevice9* device = CRenderer::Instance().device;
  CTextureManager& textures = CTextureManager::Instance();
  auto upload = [&](FontPage* page) {
    // Without a device the flags stay set, and a later Update tries again. The same holds when the
    // copy below fails.
    if (!page->dirty || !page->changedSinceUpload || !device) return;
    IDirect3DTexture9* source = textures.GetTexture(page->stagingTexture);
    IDirect3DTexture9* dest = textures.GetTexture(page->drawTexture);
    if (source && dest && SUCCEEDED(device->UpdateTexture(source, dest))) page->changedSinceUpload = false;
  };
  for (const FontPagePtr& page : pages) upload(page.get());
  // Glyphs copied from another layout draw from its pages, which may have outlived it.
  for (const PlottedGlyph& glyph : glyphs)
    if (glyph.page && glyph.page->changedSinceUpload) upload(glyph.page.get());
  const uint32_t a = static_cast<uint32_t>(TruncateToInt(style.alpha * 255.0f)) & 0xFFu;
  const D3DCOLOR top = a << 24 | uint32_t(style.baseR & 0xFF) << 16 | uint32_t(style.baseG & 0xFF) << 8 |
                       uint32_t(style.baseB & 0xFF);
  // A negative value in any of the three channels turns the gradient off, and the whole glyph
  // takes the top colour.
  const bool gradient = colorR2 >= 0 && colorG2 >= 0 && colorB2 >= 0;
  const D3DCOLOR bottom =
      a << 24 | uint32_t(colorR2 & 0xFF) << 16 | uint32_t(colorG2 & 0xFF) << 8 | uint32_t(colorB2 & 0xFF);
  float wx = 0, wy = 0, wz = 0;
  layer->GetWorldPosition(&wx, &wy, &wz);
  // Whole numbers for the origin keep a layer at a fractional position from blurring the text.
  originX = TruncateToInt(wx), originY = TruncateToInt(wy);
  for (PlottedGlyph& glyph : glyphs) {
    glyph.sprite.SetColor(top);
    // Vertices 2 and 3 are the bottom corners, so the device blends from top to bottom across the
    // glyph.
    if (gradient) glyph.sprite.vertices[2].colour = glyph.sprite.vertices[3].colour = bottom;
    int32_t ex = glyph.x;
    // Shifts by the width of the whole text and not of each line, so the lines keep a common left
    // edge. With a width of 120 the shift is 60 for alignment 1 and 120 for alignment 2.
    if (style.alignment == 1) ex -= textAreaWidth / 2;
    else if (style.alignment == 2) ex -= textAreaWidth;
    const float px = style.scaleX * static_cast<float>(ex) + static_cast<float>(originX);
    const float gh = static_cast<float>(glyph.glyphHeight);
    // The first term centres the scaled glyph in its unscaled height: a glyph of 20 at scaleY 0.5
    // moves down by (20 - 10) * 0.5 = 5.
    const float py = (gh - gh * style.scaleY) * 0.5f + static_cast<float>(originY) +
                     style.scaleY * static_cast<float>(glyph.y);
    // Starting from the base corners keeps repeated Updates from compounding the scale. Scaling
    // comes before moving because Scale would multiply the offset too.
    glyph.sprite.ResetTransform();
    glyph.sprite.Scale(style.scaleX, style.scaleY, 1.0f);
    glyph.sprite.Translate(px, py, 0.0f);
  }
  return S_OK;
}

// ---- drawing ----

HRESULT CStringLayout::DrawLayout(float x, float y) {
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  IDirect3DDevice9* device = CRenderer::Instance().device;
  if (!device) return E_FAIL;
  // Saved after the early returns, so each path that changes the blend states also reaches the
  // code that puts them back.
  DWORD srcBlend = 0, destBlend = 0, blendOp = 0, blendEnable = 0;
  device->GetRenderState(D3DRS_SRCBLEND, &srcBlend);
  device->GetRenderState(D3DRS_DESTBLEND, &destBlend);
  device->GetRenderState(D3DRS_BLENDOP, &blendOp);
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blendEnable);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  ApplyBlendMode(device, style.blend);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  CRenderer::Instance().ForgetTextureFilter();  // text is always drawn filtered; not put back
  {
    CCriticalSectionLock guard(lock);
    std::vector<SpriteVertex> samples;
    for (PlottedGlyph& glyph : glyphs) {
      if (useShadow) {
        SpriteVertex saved[4];
        // The shadow overwrites the vertex colours, gradient included, so they are put aside and
        // copied back before the glyph itself is drawn.
        std::copy(std::begin(glyph.sprite.vertices), std::end(glyph.sprite.vertices), saved);
        samples.clear();
        for (int i = -3; i <= 3; ++i) {
          for (int j = -3; j <= 3; ++j) {
            const double t = std::sqrt(double(i * i + j * j));
            // Of the 49 offsets the 25 closer than three pixels remain, which makes a round blot
            // of 50 triangles.
            if (t >= 3.0) continue;
            // The strength falls off evenly with distance. At alpha 1 it is 3 * 255 / 3 / 5 = 51
            // in the centre and 17 two pixels away; overlapping copies add up to the soft shadow.
            const double level = (3.0 - t) * 255.0 / 3.0 / 5.0 * alpha;
            const uint32_t shadowAlpha = static_cast<uint32_t>(TruncateToRange(level, 0, 255));
            // Only the alpha byte is set, which leaves the vertex colour black.
            glyph.sprite.SetColor(shadowAlpha << 24);
            samples.resize(samples.size() + 6);
            glyph.sprite.WriteTriangleList(&samples[samples.size() - 6], x + i + shadowOffsetX, y + j + shadowOffsetY);
          }
        }
        CTextureManager::Instance().SetTexture(0, glyph.sprite.texture);
        device->SetFVF(kSpriteFvf);
        // One call draws all the copies for a glyph, which is why they were gathered as separate
        // triangles.
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(samples.size() / 3), samples.data(),
                                sizeof(SpriteVertex));
        std::copy(std::begin(saved), std::end(saved), glyph.sprite.vertices);
      }
      glyph.sprite.Draw(x, y);
    }
  }
  device->SetRenderState(D3DRS_SRCBLEND, srcBlend);
  device->SetRenderState(D3DRS_DESTBLEND, destBlend);
  device->SetRenderState(D3DRS_BLENDOP, blendOp);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, blendEnable);
  return S_OK;
}

// ---- device restore ----

void FontPage::OnLostDevice() { CTextureManager::Instance().ReleaseTextureInPlace(drawTexture); }

// Puts a new texture in the slot behind the existing handle, so the plotted and cached sprites
// that hold the handle need no change.
void FontPage::OnResetDevice() {
  IDirect3DDevice9* device = CGraphicsDevice::Instance().device;
  if (!device || drawTexture.IsNull()) return;
  IDirect3DTexture9* texture = nullptr;
  if (SUCCEEDED(device->CreateTexture(kPageSize, kPageSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                      nullptr)) &&
      texture)
    CTextureManager::Instance().SetSlotTexture(drawTexture, texture, kPageSize, kPageSize);
  // The next update of a layout drawing from the page copies the whole staging page up again.
  dirty = true;
  changedSinceUpload = true;
}

// ---- script face ----

void CStringLayout::SetFontFaceName(const char* face) {
  // Like the other setters, this changes only the property; the next Update carries it into style.
  stFontFaceName = (!face || face[0] == 0) ? kFallbackFace : face;
}
// Keeps the height between 1 and 127: 0 becomes 1, and 128 or 200 becomes 127.
void CStringLayout::SetFontHeight(int32_t value) { fontHeight = value <= 0 ? 1 : (value >= 128 ? 127 : value); }
void CStringLayout::SetFontWeight(int32_t value) { fontWeight = value <= 0 ? 1 : value; }
// Sets the lower gradient colour too, so a script that wants a gradient sets colorR2 after colorR.
// The clamp also means the setters cannot store the negative value that turns the gradient off.
void CStringLayout::SetColorR(int32_t value) { colorR = colorR2 = ClampChannel(value); }
void CStringLayout::SetColorG(int32_t value) { colorG = colorG2 = ClampChannel(value); }
void CStringLayout::SetColorB(int32_t value) { colorB = colorB2 = ClampChannel(value); }
void CStringLayout::SetColorR2(int32_t value) { colorR2 = ClampChannel(value); }
void CStringLayout::SetColorG2(int32_t value) { colorG2 = ClampChannel(value); }
void CStringLayout::SetColorB2(int32_t value) { colorB2 = ClampChannel(value); }
void CStringLayout::SetBaseR(int32_t value) { baseR = ClampChannel(value); }
void CStringLayout::SetBaseG(int32_t value) { baseG = ClampChannel(value); }
void CStringLayout::SetBaseB(int32_t value) { baseB = ClampChannel(value); }
void CStringLayout::SetLineSpace(int32_t value) { lineSpace = value < 0 ? 0 : value; }

bool CStringLayout::Bind(HSQUIRRELVM vm) {
  if (!vm) return false;
  Sqrat::ClassTypeScope<CStringLayout> scope(vm);
  Sqrat::FlexibleClass<CStringLayout> cls(vm);
  // Members bound with Var are written directly, without the limits the setters apply. Those bound
  // with Prop go through the setters, and the ones with only a getter are read-only for scripts.
  cls.ErrorOnEmptyInstances("CStringLayout");
  cls.Func("PushBack", &CStringLayout::PushBack)
      .Func("Clear", &CStringLayout::Clear)
      .Func("PopFront", &CStringLayout::PopFront)
      .Func("PopBack", &CStringLayout::PopBack)
      .Func("GetCharacterBytes", &CStringLayout::GetCharacterBytes)
      .Func("ReplicateText", &CStringLayout::ReplicateText)
      .Func("Rebuild", &CStringLayout::Rebuild)
      .Var("alpha", &CStringLayout::alpha)
      .Var("scaleX", &CStringLayout::scaleX)
      .Var("scaleY", &CStringLayout::scaleY)
      .Var("shadowOffsetX", &CStringLayout::shadowOffsetX)
      .Var("shadowOffsetY", &CStringLayout::shadowOffsetY)
      .Var("edgeLevel", &CStringLayout::edgeLevel)
      .Var("blend", &CStringLayout::blend)
      .Var("alignment", &CStringLayout::alignment)
      .Var("wordBreakWidth", &CStringLayout::wordBreakWidth)
      .Var("plotCharPerFrame", &CStringLayout::plotCharPerFrame)
      .Var("plotSliceTime", &CStringLayout::plotSliceTime)
      .Var("stText", &CStringLayout::stText)
      .Var("stBackQueue", &CStringLayout::stBackQueue)
      .Var("useShadow", &CStringLayout::useShadow)
      .Var("addEdge", &CStringLayout::addEdge)
      .Var("charactorSpace", &CStringLayout::charactorSpace)
      .Prop("stFontFaceName", &CStringLayout::GetFontFaceName, &CStringLayout::SetFontFaceName)
      .Prop("fontHeight", &CStringLayout::GetFontHeight, &CStringLayout::SetFontHeight)
      .Prop("fontWeight", &CStringLayout::GetFontWeight, &CStringLayout::SetFontWeight)
      .Prop("colorR", &CStringLayout::GetColorR, &CStringLayout::SetColorR)
      .Prop("colorG", &CStringLayout::GetColorG, &CStringLayout::SetColorG)
      .Prop("colorB", &CStringLayout::GetColorB, &CStringLayout::SetColorB)
      .Prop("colorR2", &CStringLayout::GetColorR2, &CStringLayout::SetColorR2)
      .Prop("colorG2", &CStringLayout::GetColorG2, &CStringLayout::SetColorG2)
      .Prop("colorB2", &CStringLayout::GetColorB2, &CStringLayout::SetColorB2)
      .Prop("baseR", &CStringLayout::GetBaseR, &CStringLayout::SetBaseR)
      .Prop("baseG", &CStringLayout::GetBaseG, &CStringLayout::SetBaseG)
      .Prop("baseB", &CStringLayout::GetBaseB, &CStringLayout::SetBaseB)
      .Prop("lineSpace", &CStringLayout::GetLineSpace, &CStringLayout::SetLineSpace)
      .Prop("cursorX", &CStringLayout::GetCursorX)
      .Prop("cursorY", &CStringLayout::GetCursorY)
      .Prop("queueCount", &CStringLayout::GetQueueCount)
      .Prop("textAreaWidth", &CStringLayout::GetTextAreaWidth)
      .Prop("textAreaHeight", &CStringLayout::GetTextAreaHeight);
  // Published last, once the class has its full set of members.
  Sqrat::RootTable(vm).Bind("CStringLayout", cls);
  return true;
}

HRESULT CStringLayout::BindInstance() {
  const HRESULT published = PublishLayout(layer, this, "CStringLayout", &CStringLayout::Bind);
  if (FAILED(published)) return published;
  // The layer receives pointers into this object, so the layout has to outlive their use and stay
  // where it is in memory.
  layer->alpha = &alpha;
  layer->blend = &blend;
  layer->colorR = &colorR, layer->colorG = &colorG, layer->colorB = &colorB;
  return S_OK;
}
