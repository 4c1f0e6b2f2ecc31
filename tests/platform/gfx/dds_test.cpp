// DDS files in memory to textures: formats by pixel format, mip levels, cube faces, and
// files that are cut short or of an unknown kind.
#include <gtest/gtest.h>

#include "platform/gfx/d3dx9tex.h"
#include "platform/gfx/recording.h"
#include "support/byte_writer.h"

using namespace platform;
using testsupport::ByteWriter;

namespace {

// A DDS header; pixel format either a FourCC or RGB masks.
ByteWriter Dds(uint32_t w, uint32_t h, uint32_t mips, uint32_t fourCC, uint32_t bits, uint32_t r, uint32_t g,
               uint32_t b, uint32_t a, bool cube = false) {
  // Writes the 4-byte magic and the 124-byte header, 128 bytes in all, so callers append pixel
  // data straight after it. Height goes before width, and the mip count flag is raised only for
  // more than one level.
  ByteWriter out;
  out.U32(0x20534444).U32(124)  // "DDS "
     .U32(0x1007 | (mips > 1 ? 0x20000 : 0)).U32(h).U32(w).U32(0).U32(0).U32(mips);
  for (int i = 0; i < 11; ++i) out.U32(0);
  // A nonzero FourCC sets the FourCC flag; otherwise the RGB flag is set, with the alpha flag
  // added only when there is an alpha mask.
  out.U32(32).U32(fourCC ? 0x4 : (0x40 | (a ? 0x1 : 0))).U32(fourCC).U32(bits).U32(r).U32(g).U32(b).U32(a);
  // 0xFE00 is the cube map bit 0x200 plus the six face bits 0xFC00. This is the one field that
  // tells a cube file from a 2D one.
  out.U32(0x1000).U32(cube ? 0xFE00 : 0).U32(0).U32(0).U32(0);
  return out;
}

class DdsLoading : public ::testing::Test {
 protected:
  void SetUp() override { device = CreateRecordingDevice(MakeWindowedPresentParameters(nullptr, 64, 64)); }
  void TearDown() override { SafeRelease(device); }
  IDirect3DDevice9* device = nullptr;
};

TEST_F(DdsLoading, UncompressedWithMipsKeepsTheBytes) {
  ByteWriter f = Dds(4, 2, 2, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  for (uint32_t i = 0; i < 8; ++i) f.U32(0xFF000000u | i);  // level 0: 4x2
  for (uint32_t i = 0; i < 2; ++i) f.U32(0x80000000u | i);  // level 1: 2x1
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, f.bytes.data(), UINT(f.Size()), &t), D3D_OK);
  D3DSURFACE_DESC desc;
  t->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(t->GetLevelCount(), 2u);
  D3DLOCKED_RECT lr;
  t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
  // With tightly packed rows of four pixels, index 5 is row 1, column 1, so this also checks that
  // the second row follows the first.
  EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[5], 0xFF000005u);
  t->UnlockRect(0);
  t->LockRect(1, &lr, nullptr, D3DLOCK_READONLY);
  // Alpha 0x80 occurs only in level 1, so reading it here shows that the levels were not mixed up.
  EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[1], 0x80000001u);
  t->UnlockRect(1);
  t->Release();
}

TEST_F(DdsLoading, FormatsByPixelFormat) {
  struct Case {
    uint32_t fourCC, bits, r, g, b, a;
    D3DFORMAT expected;
  } cases[] = {
      {D3DFMT_DXT1, 0, 0, 0, 0, 0, D3DFMT_DXT1},       {D3DFMT_DXT5, 0, 0, 0, 0, 0, D3DFMT_DXT5},
      {0, 32, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_X8R8G8B8}, {0, 16, 0xF800, 0x7E0, 0x1F, 0, D3DFMT_R5G6B5},
      {0, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, D3DFMT_A1R5G5B5},
  };
  for (auto& c : cases) {
    ByteWriter f = Dds(8, 8, 1, c.fourCC, c.bits, c.r, c.g, c.b, c.a);
    // 256 bytes fits the 32-bit case exactly and is more than the others need (DXT1 takes 32), so
    // trailing bytes must be accepted.
    f.bytes.resize(f.bytes.size() + 8 * 8 * 4, 0);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, f.bytes.data(), UINT(f.Size()), &t), D3D_OK) << c.expected;
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, c.expected);
    t->Release();
  }
}

TEST_F(DdsLoading, CubeMapsAndBadFiles) {
  ByteWriter cube = Dds(4, 4, 1, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, true);
  // Each face is filled with its own index, in file order +X, -X, +Y, -Y, +Z, -Z, so a pixel tells
  // which face it came from: +Z reads 4.
  for (uint32_t face = 0; face < 6; ++face)
    for (int i = 0; i < 16; ++i) cube.U32(face);
  IDirect3DCubeTexture9* c = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, cube.bytes.data(), UINT(cube.Size()), &c), D3D_OK);
  D3DLOCKED_RECT lr;
  c->LockRect(D3DCUBEMAP_FACE_POSITIVE_Z, 0, &lr, nullptr, D3DLOCK_READONLY);
  EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[3], 4u);
  c->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_Z, 0);
  c->Release();

  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, cube.bytes.data(), UINT(cube.Size()), &t), D3DXERR_INVALIDDATA)
      << "a cube map is not a 2D texture";
  ByteWriter shortFile = Dds(8, 8, 1, D3DFMT_DXT1, 0, 0, 0, 0, 0);
  shortFile.bytes.resize(shortFile.bytes.size() + 31);  // needs 4 blocks of 8 bytes
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, shortFile.bytes.data(), UINT(shortFile.Size()), &t),
            D3DXERR_INVALIDDATA);
  ByteWriter odd = Dds(8, 8, 1, 0x12345678, 0, 0, 0, 0, 0);
  // 1024 bytes is ample for an 8x8 image, so the refusal must come from the unknown FourCC and not
  // from missing data.
  odd.bytes.resize(odd.bytes.size() + 1024);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, odd.bytes.data(), UINT(odd.Size()), &t), D3DXERR_INVALIDDATA);
  const char notDds[] = "BM this is a bitmap";
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, notDds, sizeof(notDds), &t), D3DXERR_INVALIDDATA);
  // Four failing calls were given t, and none may leave a texture in it.
  EXPECT_EQ(t, nullptr);
}

}  // namespace
