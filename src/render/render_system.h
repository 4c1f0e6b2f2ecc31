#pragma once
// The rendering side of the script host's start: the 2D alpha-test defaults, the debug glyph
// sheet (printable ASCII in a 16-column grid of a 256×256 text texture) and the immediate
// debug drawing of the scripts: strings, numbers and gauges. Also the render switches that
// scripts set (shadows, outlines, the world target taken from an act).
#include <cstdint>

#include "core/handle.h"
#include "platform/gfx/d3d9.h"

class CRenderer;
class CTextureManager;

// One screen-space vertex of the glyph quad (XYZRHW | DIFFUSE | TEX1).
struct GlyphVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(GlyphVertex) == 28);

class CDebugText {
 public:
  static CDebugText& Instance();

  static constexpr int32_t kCellWidth = 10;
  static constexpr int32_t kCellHeight = 18;
  static constexpr int32_t kAdvance = 8;  // cells overlap by two pixels
  static constexpr uint32_t kFvf = platform::D3DFVF_XYZRHW | platform::D3DFVF_DIFFUSE | platform::D3DFVF_TEX1;

  // Rows 2-7 of the character table (0x20-0x7F), '<' as a space so that no tag starts, each
  // row ended by "<br>".
  static const char* SheetText();

  // Draws the sheet into a new text texture; without one the handle stays {0,0} and strings
  // draw as untextured cells.
  void Create(CTextureManager& textures);
  // Releases the sheet (the script host's stop).
  void Release(CTextureManager& textures);
  // Takes the sheet and the grid steps from its slot (256×256 for none).
  void SetSheet(CTextureManager& textures, Handle handle);

  // One cell per byte until the NUL, pen x advancing by 8 from x.
  void DrawString(platform::IDirect3DDevice9* device, CTextureManager& textures, int32_t x, int32_t y,
                  const char* text);
  // "%d" and "%f" into 64 characters, then DrawString.
  void DrawInteger(platform::IDirect3DDevice9* device, CTextureManager& textures, int32_t x, int32_t y,
                   int32_t value);
  void DrawFloat(platform::IDirect3DDevice9* device, CTextureManager& textures, int32_t x, int32_t y, float value);

  Handle sheet;
  float uStep = float(kCellWidth) / 256.0f;
  float vStep = float(kCellHeight) / 256.0f;
  GlyphVertex quad[4]{};
};

// The switches of the 3D renderer that scripts set; both on once the render system started.
struct RenderSwitches {
  uint8_t shadowsEnabled = 0;
  uint8_t outlinesEnabled = 0;
  Handle worldTarget;  // read by no drawing code
};
RenderSwitches& GetRenderSwitches();

// The 3D renderer's start and stop, which own the texture threads and the switches. The render
// manager installs them; until it is installed the render system does that part itself.
struct RenderManagerHooks {
  bool (*initialize)() = nullptr;
  void (*finalize)() = nullptr;
};
void SetRenderManagerHooks(const RenderManagerHooks& hooks);

// The render system's start on the program's renderer: the 3D renderer's start, the 2D alpha
// defaults, the debug glyph sheet. Once, after the device and renderer exist.
void InitRenderSystem();
// The same on the given objects, with the texture threads and switches started here.
void InitRenderSystem(CRenderer& renderer, CTextureManager& textures);
// Its stop: the 3D renderer's stop (or the texture threads), then the glyph sheet.
void ReleaseRenderSystem();
void ReleaseRenderSystem(CTextureManager& textures);

// The 2D defaults: blending off, alpha test on (GREATEREQUAL 1), stage 0 alpha MODULATE.
void SetDebugAlphaDefaults(CRenderer& renderer);

// The script natives. They draw at once, so scripts call them while a pass is open.
void DrawString(int32_t x, int32_t y, const char* text);
void DrawInteger(int32_t x, int32_t y, int32_t value);
void DrawFloat(int32_t x, int32_t y, float value);
void DrawGage(int32_t x, int32_t y, int32_t width, int32_t height, int32_t value, int32_t max, int32_t colour);
void DrawGage(CRenderer& renderer, int32_t x, int32_t y, int32_t width, int32_t height, int32_t value, int32_t max,
              int32_t colour);
void SetRenderStateShadow(bool enabled);
void SetRenderStateOutline(bool enabled);
