#pragma once
// The full-screen and down-sampling quad of the 3D frame: a source rectangle of a texture as
// four 28-byte pre-transformed vertices (corners moved by half a pixel), drawn at a point with
// a scale, with or without binding its texture to stage 0.
#include <cstdint>

#include "core/handle.h"
#include "platform/gfx/d3d9.h"

class CTextureManager;

class RenderSprite {
 public:
  struct Vertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
  };
  static constexpr uint32_t kFvf = platform::D3DFVF_XYZRHW | platform::D3DFVF_DIFFUSE | platform::D3DFVF_TEX1;
  static constexpr uint32_t kFvfXYZW = platform::D3DFVF_XYZW | platform::D3DFVF_DIFFUSE | platform::D3DFVF_TEX1;

  // Texture and source rectangle (texture coordinates from the texture's size), scale 1.
  void Set(CTextureManager& textures, Handle texture, int32_t x, int32_t y, int32_t width, int32_t height);
  // Places the corners for a draw at (x, y) and draws them as a two-triangle strip.
  // The bound texture is the one Set looked up.
  platform::HRESULT Draw(platform::IDirect3DDevice9* device, float x, float y, uint32_t fvf, bool bindTexture);

  Handle texture;
  platform::IDirect3DBaseTexture9* baseTexture = nullptr;  // no reference held
  float width = 0, height = 0;
  float scaleX = 1, scaleY = 1;
  Vertex vertices[4]{};
};
