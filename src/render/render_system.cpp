/*
 * Starts and stops the 2D side of rendering and draws debug strings, numbers and gauges at once.
 * The start brings up the texture threads and switches, either through the installed hooks or
 * here, then sets the alpha defaults and renders one sheet of characters. Strings are drawn by
 * cutting cells out of that sheet, so the sheet has to be set before any text is drawn. The free
 * functions forward to the program's own renderer, texture manager and debug text.
 */
#include "render/render_system.h"

#include <cstdio>
#include <string>

#include "render/font/mfont.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

std::string BuildSheetText() {
  std::string text;
  for (int row = 2; row <= 7; ++row) {
    for (int column = 0; column < 16; ++column) {
      const char c = char(row * 16 + column);
      // The replacement keeps its cell, so the characters after it stay in the columns that
      // DrawString computes.
      text += c == '<' ? ' ' : c;
    }
    text += "<br>";
  }
  return text;
}

}  // namespace

CDebugText& CDebugText::Instance() {
  static CDebugText instance;
  return instance;
}

const char* CDebugText::SheetText() {
  // Static, because the returned pointer refers to this string's storage.
  static const std::string text = BuildSheetText();
  return text.c_str();
}

void CDebugText::Create(CTextureManager& textures) {
  FontParameter parameter;
  parameter.SetFaceName("ＭＳ ゴシック");
  // Font and cell constants have to agree, since DrawString cuts the sheet by kCellWidth and
  // kCellHeight alone: height 16 plus line space 2 is the cell's 18.
  parameter.height = 16;
  parameter.weight = 100;
  parameter.SetColour(255, 255, 255);
  parameter.edge = 1;
  parameter.charSpace = 2;
  parameter.lineSpace = 2;
  CMFont font;
  font.SetParameter(parameter);
  SetSheet(textures, textures.CreateTextTexture(SheetText(), font));
}

void CDebugText::Release(CTextureManager& textures) {
  if (!sheet.IsNull()) textures.ReleaseTexture(sheet);
  // Clears the handle too, so a second release does nothing, and puts the grid steps back to those
  // of a 256×256 sheet.
  SetSheet(textures, Handle{});
}

void CDebugText::SetSheet(CTextureManager& textures, Handle handle) {
  sheet = handle;
  float width = 256.0f, height = 256.0f;
  CTextureManager::TEXTURE_INFO info{};
  if (!handle.IsNull() && textures.GetInfo(handle, info) && info.width && info.height) {
    width = float(info.width);
    height = float(info.height);
  }
  // One cell as a fraction of the texture: a width of 256 gives 10/256 per column, a width of 512
  // gives 10/512.
  uStep = float(kCellWidth) / width;
  vStep = float(kCellHeight) / height;
  // Depth, rhw and colour are set here once; DrawString rewrites only position and texture
  // coordinates, so it relies on this having run.
  for (GlyphVertex& v : quad) v = GlyphVertex{0, 0, 0.5f, 1.0f, 0xFFFFFFFFu, 0, 0};
}

void CDebugText::DrawString(IDirect3DDevice9* device, CTextureManager& textures, int32_t x, int32_t y,
                            const char* text) {
  if (!device || !text) return;
  float penX = float(x);
  for (const char* p = text; *p; ++p) {
    const int32_t c = static_cast<signed char>(*p);
    const float left = penX - 0.5f, right = left + float(kCellWidth);
    const float top = float(y) - 0.5f, bottom = top + float(kCellHeight);
    // Bytes outside 0x20-0x7F select rows outside the sheet's six.
    const int32_t column = c & 15, row = (c - 32) >> 4;
    // 'A' (65) is column 1, row 2: its cell starts at 10/256, 36/256 on a 256×256 sheet.
    const float u0 = float(column) * uStep, u1 = float(column + 1) * uStep;
    const float v0 = float(row) * vStep, v1 = float(row + 1) * vStep;
    // Strip order: top left, top right, bottom left, bottom right.
    quad[0].x = left, quad[0].y = top, quad[0].u = u0, quad[0].v = v0;
    quad[1].x = right, quad[1].y = top, quad[1].u = u1, quad[1].v = v0;
    quad[2].x = left, quad[2].y = bottom, quad[2].u = u0, quad[2].v = v1;
    quad[3].x = right, quad[3].y = bottom, quad[3].u = u1, quad[3].v = v1;
    textures.SetTexture(0, sheet);
    device->SetFVF(kFvf);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(GlyphVertex));
    penX += float(kAdvance);
  }
}

void CDebugText::DrawInteger(IDirect3DDevice9* device, CTextureManager& textures, int32_t x, int32_t y,
                             int32_t value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  DrawString(device, textures, x, y, buffer);
}

void CDebugText::DrawFloat(IDirect3DDevice9* device, CTextureManager& textures, int32_t x, int32_t y, float value) {
  char buffer[64];
  // The largest float prints 39 digits, a point and six decimals, which with a sign is 47
  // characters and fits.
  std::snprintf(buffer, sizeof buffer, "%f", double(value));
  DrawString(device, textures, x, y, buffer);
}

RenderSwitches& GetRenderSwitches() {
  static RenderSwitches switches;
  return switches;
}

void SetDebugAlphaDefaults(CRenderer& renderer) {
  // With blending off, the test drops texels of alpha 0 and draws those of 1 to 255 at full
  // strength.
  renderer.SetAlphaState(false, true);
  renderer.SetAlphaFunc(D3DCMP_GREATEREQUAL);
  renderer.SetAlphaRef(1);
}

namespace {

RenderManagerHooks& Hooks() {
  static RenderManagerHooks hooks;
  return hooks;
}

// What the 3D renderer's start does when no render manager is installed.
void StartTexturesAndSwitches(CTextureManager& textures) {
  textures.StartThreads();
  RenderSwitches& switches = GetRenderSwitches();
  switches.shadowsEnabled = 1;
  switches.outlinesEnabled = 1;
}

void Init2D(CRenderer& renderer, CTextureManager& textures) {
  // The state setters use the device without checking it, so they are skipped when there is none;
  // the sheet is still attempted.
  if (renderer.device) SetDebugAlphaDefaults(renderer);
  CDebugText::Instance().Create(textures);
}

}  // namespace

// Replaces the whole set, so a member left null returns that part to the built-in path. It has to
// come before InitRenderSystem to affect the start.
void SetRenderManagerHooks(const RenderManagerHooks& hooks) { Hooks() = hooks; }

// Ignores the hooks, unlike the overload without arguments.
void InitRenderSystem(CRenderer& renderer, CTextureManager& textures) {
  StartTexturesAndSwitches(textures);
  Init2D(renderer, textures);
}

void InitRenderSystem() {
  CRenderer& renderer = CRenderer::Instance();
  CTextureManager& textures = CTextureManager::Instance();
  if (Hooks().initialize)
    Hooks().initialize();
  else
    StartTexturesAndSwitches(textures);
  Init2D(renderer, textures);
}

void ReleaseRenderSystem(CTextureManager& textures) {
  textures.StopThreads();
  CDebugText::Instance().Release(textures);
}

void ReleaseRenderSystem() {
  CTextureManager& textures = CTextureManager::Instance();
  // The threads stop before the sheet is released, the reverse of the start.
  if (Hooks().finalize)
    Hooks().finalize();
  else
    textures.StopThreads();
  CDebugText::Instance().Release(textures);
}

void DrawString(int32_t x, int32_t y, const char* text) {
  CDebugText::Instance().DrawString(CRenderer::Instance().device, CTextureManager::Instance(), x, y, text);
}

void DrawInteger(int32_t x, int32_t y, int32_t value) {
  CDebugText::Instance().DrawInteger(CRenderer::Instance().device, CTextureManager::Instance(), x, y, value);
}

void DrawFloat(int32_t x, int32_t y, float value) {
  CDebugText::Instance().DrawFloat(CRenderer::Instance().device, CTextureManager::Instance(), x, y, value);
}

// The filled part is width × value / max, rounded toward zero: x = 10, width = 200, value = 30 and
// max = 120 end it at 60. The value is not clamped, so one above max runs past the frame.
void DrawGage(CRenderer& renderer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t value, int32_t max,
              int32_t colour) {
  if (max <= 0 || !renderer.device) return;
  // The product in 64 bits: a large width × value must not overflow.
  const int32_t right = int32_t(int64_t(x) + int64_t(width) * value / max);
  const float l = float(x) - 0.5f, t = float(y) - 0.5f;
  const float r = float(right) - 0.5f, b = float(int64_t(y) + height) - 0.5f;
  const D3DCOLOR fill = (uint32_t(colour) & 0xFFFFFFu) | 0xFF000000u;
  CRenderer::ScreenVertex strip[4] = {
      {l, t, 0.5f, 1.0f, fill}, {r, t, 0.5f, 1.0f, fill}, {l, b, 0.5f, 1.0f, fill}, {r, b, 0.5f, 1.0f, fill}};
  renderer.DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(CRenderer::ScreenVertex), CRenderer::kScreenFvf, {});
  // Passed without the half-pixel shift, since DrawLine applies it; the frame comes last and
  // covers the fill's edge.
  renderer.DrawRect(0xFF000000u, float(x), float(y), float(int64_t(x) + width), float(int64_t(y) + height), false);
}

void DrawGage(int32_t x, int32_t y, int32_t width, int32_t height, int32_t value, int32_t max, int32_t colour) {
  DrawGage(CRenderer::Instance(), x, y, width, height, value, max, colour);
}

// Without an initialize hook the start sets both switches to 1, so a value set before it is lost.
void SetRenderStateShadow(bool enabled) { GetRenderSwitches().shadowsEnabled = enabled ? 1 : 0; }
void SetRenderStateOutline(bool enabled) { GetRenderSwitches().outlinesEnabled = enabled ? 1 : 0; }
