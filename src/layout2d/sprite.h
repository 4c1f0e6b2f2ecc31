#pragma once
// The 2D quads the engine draws outside the effect pipeline: the drawable, transformable and
// colourable faces that layouts, actors and trails share, and the sprites behind them. A
// sprite is four pre-transformed vertices (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right) drawn at once as a two-triangle strip inside the frame's scene.
#include <cstdint>

#include "core/handle.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx9math.h"
#include "platform/win_types.h"

// One corner of a sprite, in the device's XYZRHW|DIFFUSE|TEX1 layout.
struct SpriteVertex {
  float x, y, z, rhw;
  uint32_t colour;  // A8R8G8B8
  float u, v;
};
static_assert(sizeof(SpriteVertex) == 28, "a sprite vertex is the device's 28-byte layout");

// Vertex formats the sprites draw with.
constexpr uint32_t kSpriteFvf = platform::D3DFVF_XYZRHW | platform::D3DFVF_DIFFUSE | platform::D3DFVF_TEX1;  // 0x144
constexpr uint32_t kSpriteFvfXYZW = platform::D3DFVF_XYZW | platform::D3DFVF_DIFFUSE | platform::D3DFVF_TEX1;  // 0x4142
constexpr uint32_t kSprite3DFvf = platform::D3DFVF_XYZ | platform::D3DFVF_DIFFUSE | platform::D3DFVF_TEX1;  // 0x142

class IColor {
 public:
  virtual ~IColor() = default;
  virtual void SetColor(platform::D3DCOLOR colour) = 0;
  virtual void ModulateColor(platform::D3DCOLOR colour) = 0;
};

class IRender {
 public:
  virtual ~IRender() = default;
  virtual platform::HRESULT Render() = 0;
  virtual platform::HRESULT RenderWithMatrix(const platform::D3DXMATRIX* matrix) = 0;
  virtual platform::HRESULT RenderAt(float x, float y, float z) = 0;
};

class ITransform {
 public:
  virtual ~ITransform() = default;
  virtual void ResetTransform() = 0;
  virtual void SetTransform(const platform::D3DXMATRIX* matrix) = 0;
  virtual void Scale(float x, float y, float z) = 0;
  // Degrees.
  virtual void Rotate(float x, float y, float z) = 0;
  virtual void Translate(float x, float y, float z) = 0;
  virtual void MultiplyTransform(const platform::D3DXMATRIX* matrix) = 0;
};

// A texture and four vertices.
class CSpriteBase : public IColor {
 public:
  CSpriteBase() = default;
  // All four vertex colours := colour.
  void SetColor(platform::D3DCOLOR colour) override;
  // Vertex 0's colour bytes scaled by the colour's (rounding down); the other three corners
  // take vertex 0's new colour.
  void ModulateColor(platform::D3DCOLOR colour) override;

  Handle texture;
  // Zeroed at construction, so that copying a sprite that was never set up reads no
  // indeterminate values.
  SpriteVertex vertices[4]{};
};

// A sprite with nothing of its own.
class CTile : public CSpriteBase {};

// The simple screen sprite: a source rectangle of its texture placed by a pivot, scaled and
// turned about the draw point.
class CSprite : public CSpriteBase, public IRender {
 public:
  CSprite() = default;
  virtual void Set(Handle texture, int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t pivotX,
                   int32_t pivotY);
  virtual void SetNoPivot(Handle texture, int32_t srcX, int32_t srcY, int32_t width, int32_t height);
  // The quad over the rectangle as last set up (no pivot, scale or angle).
  virtual platform::HRESULT DrawRect(float left, float top, float right, float bottom);
  virtual platform::HRESULT Draw(float x, float y);
  // As Draw, with the XYZW format (inside an effect pass).
  virtual platform::HRESULT DrawXYZW(float x, float y);
  // As Draw, leaving texture stage 0 as the caller set it.
  virtual platform::HRESULT DrawForEffect(float x, float y);

  platform::HRESULT Render() override { return RenderAt(0, 0, 0); }
  platform::HRESULT RenderWithMatrix(const platform::D3DXMATRIX*) override { return platform::S_OK; }
  platform::HRESULT RenderAt(float x, float y, float) override { return Draw(x, y); }

  float width = 0, height = 0;
  float pivotX = 0, pivotY = 0;
  float scaleX = 1, scaleY = 1;
  float angle = 0;  // degrees, clockwise on screen

 private:
  // Places the corners for a draw at (x, y) and draws them with the format.
  platform::HRESULT DrawWith(float x, float y, uint32_t fvf, bool bindTexture);
};

// The sprite whose four corners are free 3D points, transformed in place.
class CSpriteEx : public CSpriteBase, public IRender, public ITransform {
 public:
  CSpriteEx() = default;
  CSpriteEx(const CSpriteEx& other) = default;
  CSpriteEx& operator=(const CSpriteEx& other) = default;

  // Takes the texture and source rectangle: UVs from the texture's size (kept as they are
  // without a texture), base corners (0,0,0) (w,0,0) (0,h,0) (w,h,0), opaque white.
  void SetTextureRect(Handle texture, int32_t srcX, int32_t srcY, int32_t width, int32_t height);
  // Current corners scaled about the centre, per axis.
  void ScaleAbout(float sx, float sy, float sz, float cx, float cy, float cz);
  // Current corners turned about the centre: about z, then y, then x (degrees; 0 skips a step).
  void RotateAbout(float angleZ, float angleY, float angleX, float cx, float cy, float cz);
  // Six vertices of two triangles (0,1,2) and (3,2,1) placed at (x, y).
  void WriteTriangleList(SpriteVertex* out, float x, float y) const;

  void ResetTransform() override;
  void SetTransform(const platform::D3DXMATRIX* matrix) override;
  void Scale(float x, float y, float z) override;
  void Rotate(float x, float y, float z) override;
  void Translate(float x, float y, float z) override;
  void MultiplyTransform(const platform::D3DXMATRIX* matrix) override;

  platform::HRESULT Render() override;
  platform::HRESULT RenderWithMatrix(const platform::D3DXMATRIX* matrix) override;
  platform::HRESULT RenderAt(float x, float y, float z) override;

  virtual platform::HRESULT Draw(float x, float y) { return RenderAt(x, y, 0.5f); }
  // The corners transformed by the matrix, drawn as untransformed 3D positions.
  virtual platform::HRESULT DrawWithMatrix3D(const platform::D3DXMATRIX* matrix);
  // The corners as Render places them, drawn as untransformed 3D positions with the
  // vertices' colours and UVs.
  virtual platform::HRESULT Draw3D();

  float textureWidth = 0, textureHeight = 0;
  platform::D3DXVECTOR3 baseCorners[4];
  platform::D3DXVECTOR3 corners[4];
  float uExtent = 0, vExtent = 0;

 private:
  platform::HRESULT DrawStrip(const void* vertexData, uint32_t fvf);
  // Draws positions written into the y, z and rhw fields, read as the 24-byte XYZ|DIFFUSE|TEX1
  // layout at the 28-byte stride.
  platform::HRESULT DrawShifted3D(const platform::D3DXVECTOR3 (&positions)[4]);
};

// The size recorded for a texture (false for the null or a stale handle).
bool GetTextureSize(Handle texture, float& width, float& height);

// Degrees to radians as the sprites turn: angle × π × (1/180) in single precision.
inline float SpriteRadians(float degrees) { return degrees * platform::D3DX_PI * (1.0f / 180.0f); }
