#include "render/texture_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "io/data_file.h"
#include "recording_fixture.h"
#include "render/bitmap_data.h"
#include "render/font/mfont.h"
#include "render_fixtures.h"

using namespace platform;
using rendertest::MakeBmp;
using rendertest::MakeDds;

namespace {

class TextureManagerTest : public rendertest::RecordingDeviceTest {
 protected:
  void SetUp() override {
    RecordingDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    SetUseConvertedAssets(false);
    textures = std::make_unique<CTextureManager>(graphics);
    bmp = folder.Write("a.bmp", MakeBmp(3, 2, 24, {0x00FF00, 0x102030, 0xFFFFFF, 1, 2, 3}));
  }
  void TearDown() override {
    textures.reset();
    GetCurrentPalette().Clear();
    RecordingDeviceTest::TearDown();
  }
  uint32_t Texel32(IDirect3DTexture9* texture, int x, int y) {
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
    texture->UnlockRect(0);
    return v;
  }
  rendertest::TempFolder folder;
  std::string bmp;
  std::unique_ptr<CTextureManager> textures;
};

TEST_F(TextureManagerTest, LoadsAreSharedByNameAndCounted) {
  Handle a = textures->LoadTexture(bmp.c_str());
  ASSERT_FALSE(a.IsNull());
  Handle b = textures->LoadTexture(bmp.c_str());
  EXPECT_EQ(a, b);
  CTextureManager::TEXTURE_INFO info{};
  ASSERT_TRUE(textures->GetInfo(a, info));
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.state, CTextureManager::kReady);
  IDirect3DTexture9* texture = textures->GetTexture(a);
  ASSERT_NE(texture, nullptr);
  D3DSURFACE_DESC desc{};
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(Texel32(texture, 0, 0), 0u);  // the green key
  EXPECT_EQ(Texel32(texture, 1, 0), 0xFF102030u);

  EXPECT_TRUE(textures->ReleaseTexture(a));
  EXPECT_NE(textures->GetTexture(a), nullptr);  // one use left
  EXPECT_TRUE(textures->ReleaseTexture(a));
  EXPECT_EQ(textures->GetTexture(a), nullptr);
  EXPECT_FALSE(textures->ReleaseTexture({}));

  // Loading the name again makes a new slot; a missing or broken file gives none.
  Handle again = textures->LoadTexture(bmp.c_str());
  EXPECT_FALSE(again.IsNull());
  EXPECT_NE(again, a);
  EXPECT_TRUE(textures->LoadTexture(folder.Path("missing.bmp").c_str()).IsNull());
  std::string broken = folder.Write("broken.bmp", {'B', 'M', 1, 2, 3});
  EXPECT_TRUE(textures->LoadTexture(broken.c_str()).IsNull());
  EXPECT_TRUE(textures->ReleaseTexture(again));
}

TEST_F(TextureManagerTest, UnnamedSlotInTheIndexOfAReleasedNameStaysUnnamed) {
  Handle named = textures->LoadTexture(bmp.c_str());
  ASSERT_TRUE(textures->ReleaseTexture(named));
  // The freed slot is reused without a name, and the name is loaded into another slot.
  Handle unnamed = textures->CreateTexture(8, 8, D3DPOOL_MANAGED);
  EXPECT_EQ(unnamed.index, named.index);
  Handle renamed = textures->LoadTexture(bmp.c_str());
  ScopedMessageBoxRecorder boxes;
  EXPECT_TRUE(textures->ReleaseTexture(unnamed));
  EXPECT_EQ(textures->GetTexture(unnamed), nullptr);  // really freed
  EXPECT_NE(textures->GetTexture(renamed), nullptr);  // and the name's count untouched
  EXPECT_TRUE(textures->ReleaseTexture(renamed));
  EXPECT_EQ(textures->GetTexture(renamed), nullptr);
  EXPECT_EQ(boxes.Count(), 0u);  // no "ObjectAlreadyRelease" from a miscounted name
}

TEST_F(TextureManagerTest, AStaleHandleReleasesNothingOfTheTextureNowInItsSlot) {
  Handle gone = textures->CreateTexture(8, 8, D3DPOOL_MANAGED);
  ASSERT_TRUE(textures->ReleaseTexture(gone));
  // The freed slot goes to a named texture, held twice.
  Handle named = textures->LoadTexture(bmp.c_str());
  ASSERT_EQ(named.index, gone.index);
  ASSERT_EQ(textures->LoadTexture(bmp.c_str()), named);
  ScopedMessageBoxRecorder boxes;
  EXPECT_FALSE(textures->ReleaseTexture(gone));
  EXPECT_FALSE(textures->ReleaseTextureAsync(gone));
  // Both references are still there: one release leaves the texture, the second frees it.
  EXPECT_TRUE(textures->ReleaseTexture(named));
  EXPECT_NE(textures->GetTexture(named), nullptr);
  EXPECT_TRUE(textures->ReleaseTexture(named));
  EXPECT_EQ(textures->GetTexture(named), nullptr);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(TextureManagerTest, SwapSetAndStaleHandles) {
  Handle a = textures->CreateTexture(4, 4, D3DPOOL_MANAGED);
  Handle b = textures->CreateTexture(8, 2, D3DPOOL_MANAGED);
  IDirect3DTexture9* ta = textures->GetTexture(a);
  IDirect3DTexture9* tb = textures->GetTexture(b);
  EXPECT_TRUE(textures->SwapTextures(a, b));
  EXPECT_EQ(textures->GetTexture(a), tb);
  CTextureManager::TEXTURE_INFO info{};
  textures->GetInfo(a, info);
  EXPECT_EQ(info.width, 4);  // sizes stay with the slots
  EXPECT_FALSE(textures->SwapTextures(a, {}));
  control->ClearCalls();
  textures->SetTexture(1, b);
  textures->SetTexture(1, {});
  auto sets = control->CallsNamed("SetTexture");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].args[1], double(GfxObjectId(ta)));
  EXPECT_EQ(sets[1].args[1], 0.0);
  textures->ReleaseTexture(a);
  EXPECT_EQ(textures->GetTexture(a), nullptr);
  EXPECT_FALSE(textures->SwapTextures(a, b));

  // Released in place: the handle stays and can take a new texture.
  EXPECT_TRUE(textures->ReleaseTextureInPlace(b));
  ASSERT_TRUE(textures->GetInfo(b, info));
  EXPECT_EQ(info.state, CTextureManager::kReleased);
  EXPECT_EQ(textures->GetTexture(b), nullptr);
  IDirect3DTexture9* fresh = nullptr;
  ASSERT_EQ(graphics.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &fresh, nullptr), D3D_OK);
  EXPECT_TRUE(textures->SetSlotTexture(b, fresh, 4, 4));
  EXPECT_EQ(textures->GetTexture(b), fresh);
  EXPECT_FALSE(textures->SetSlotTexture(a, fresh, 4, 4));  // a stale handle
  textures->ReleaseTexture(b);
}

TEST_F(TextureManagerTest, DdsFiles) {
  // Two DXT1 levels of 8×4: 4 blocks, then 2 blocks (4×2), then one block (2×1) ignored.
  std::vector<uint8_t> blocks(8 * 2 + 8 * 1, 0x11);
  std::vector<uint8_t> dxt = MakeDds(8, 4, MakeFourCC('D', 'X', 'T', '1'), false, blocks);
  dxt[4 + 24] = 2;     // mip count
  dxt[4 + 4 + 2] = 2;  // with the flag that says it is there
  std::string dxtPath = folder.Write("t.dds", dxt);
  Handle h = textures->LoadTexture(dxtPath.c_str());
  ASSERT_FALSE(h.IsNull());
  CTextureManager::TEXTURE_INFO info{};
  textures->GetInfo(h, info);
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.height, 4);
  D3DSURFACE_DESC desc{};
  textures->GetTexture(h)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_DXT1);
  EXPECT_EQ(textures->GetTexture(h)->GetLevelCount(), 2u);

  // A cube map is stored with no size.
  std::vector<uint8_t> faces(6 * 4 * 4 * 4, 0x7F);
  std::string cubePath = folder.Write("c.dds", MakeDds(4, 4, 0, true, faces));
  Handle cube = textures->CreateTextureFromFile(cubePath.c_str());
  ASSERT_FALSE(cube.IsNull());
  textures->GetInfo(cube, info);
  EXPECT_EQ(info.width, 0);
  EXPECT_EQ(textures->GetTexture(cube), nullptr);  // not a 2D texture
  ASSERT_NE(textures->GetBaseTexture(cube), nullptr);
  EXPECT_EQ(textures->GetBaseTexture(cube)->GetType(), D3DRTYPE_CUBETEXTURE);

  // An uncompressed 2D DDS fails in both decoders; cut-short data fail too.
  std::string plain = folder.Write("p.dds", MakeDds(4, 4, 0, false, std::vector<uint8_t>(64)));
  EXPECT_TRUE(textures->LoadTexture(plain.c_str()).IsNull());
  std::vector<uint8_t> cut(dxt.begin(), dxt.end() - 9);
  std::string cutPath = folder.Write("cut.dds", cut);
  EXPECT_TRUE(textures->LoadTexture(cutPath.c_str()).IsNull());
  std::string header = folder.Write("h.dds", std::vector<uint8_t>(dxt.begin(), dxt.begin() + 60));
  EXPECT_TRUE(textures->LoadTexture(header.c_str()).IsNull());
  textures->ReleaseTexture(h);
  textures->ReleaseTexture(cube);
}

TEST_F(TextureManagerTest, EightBitImagesUseTheCurrentPalette) {
  std::string indexed = folder.Write("i.bmp", MakeBmp(2, 1, 8, {1, 2}, {0, 0xFF0000, 0x00FF00}));
  Handle own = textures->CreateTextureFromFile(indexed.c_str());
  ASSERT_FALSE(own.IsNull());
  D3DSURFACE_DESC desc{};
  textures->GetTexture(own)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A1R5G5B5);
  auto texel16 = [](IDirect3DTexture9* t, int x) {
    D3DLOCKED_RECT locked{};
    t->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
    uint16_t v;
    std::memcpy(&v, static_cast<uint8_t*>(locked.pBits) + x * 2, 2);
    t->UnlockRect(0);
    return v;
  };
  EXPECT_EQ(texel16(textures->GetTexture(own), 0), 0xFC00);

  PaletteData& current = GetCurrentPalette();
  current.depth = 16;
  current.entries16.assign(256, 0);
  current.entries16[1] = 0x801F;
  current.entries16[2] = 0x7C00;
  Handle themed = textures->CreateTextureFromFile(indexed.c_str());
  ASSERT_FALSE(themed.IsNull());
  EXPECT_EQ(texel16(textures->GetTexture(themed), 0), 0x801F);
  EXPECT_EQ(texel16(textures->GetTexture(themed), 1), 0x7C00);

  // An 8-bit converted image without a current palette has no colours and fails.
  current.Clear();
  testsupport::ByteWriter cv2;
  cv2.U8(8).I32(1).I32(1).I32(4).U32(0).U32(0);
  folder.Write("k.cv2", cv2.bytes);
  SetUseConvertedAssets(true);
  EXPECT_TRUE(textures->CreateTextureFromFile(folder.Path("k.bmp").c_str()).IsNull());
  SetUseConvertedAssets(false);
  textures->ReleaseTexture(own);
  textures->ReleaseTexture(themed);
}

TEST_F(TextureManagerTest, BackgroundLoadsAndReleases) {
  textures->StartThreads();
  Handle a = textures->LoadTextureAsync(bmp.c_str());
  Handle b = textures->LoadTextureAsync(bmp.c_str());
  ASSERT_FALSE(a.IsNull());
  EXPECT_EQ(a, b);
  textures->WaitIdle();
  CTextureManager::TEXTURE_INFO info{};
  ASSERT_TRUE(textures->GetInfo(a, info));
  EXPECT_EQ(info.state, CTextureManager::kReady);
  EXPECT_EQ(info.width, 3);
  EXPECT_TRUE(textures->ReleaseTextureAsync(a));
  EXPECT_NE(textures->GetTexture(a), nullptr);
  EXPECT_TRUE(textures->ReleaseTextureAsync(a));
  EXPECT_FALSE(textures->GetInfo(a, info));
  textures->WaitIdle();
  EXPECT_EQ(textures->ReleaseQueueSize(), 0u);

  EXPECT_TRUE(textures->LoadTextureAsync(folder.Path("none.bmp").c_str()).IsNull());
  // A file that exists and does not decode: the slot fails, it does not stay pending.
  Handle broken = textures->LoadTextureAsync(folder.Write("broken.bmp", {'B', 'M', 1, 2, 3}).c_str());
  ASSERT_FALSE(broken.IsNull());
  textures->WaitIdle();
  ASSERT_TRUE(textures->GetInfo(broken, info));
  EXPECT_EQ(info.state, CTextureManager::kFailed);
  EXPECT_EQ(textures->GetTexture(broken), nullptr);
  EXPECT_TRUE(textures->ReleaseTextureAsync(broken));

  // Released before the loader got to it: the late texture is thrown away, never stored in a
  // slot that another texture reuses.
  textures->StopThreads();
  Handle late = textures->LoadTextureAsync(bmp.c_str());
  EXPECT_TRUE(textures->ReleaseTextureAsync(late));
  Handle reuse = textures->CreateTexture(2, 2, D3DPOOL_MANAGED);
  EXPECT_EQ(reuse.index, late.index);
  IDirect3DTexture9* mine = textures->GetTexture(reuse);
  textures->StartThreads();
  textures->WaitIdle();
  EXPECT_EQ(textures->GetTexture(reuse), mine);
  EXPECT_EQ(textures->ReleaseQueueSize(), 0u);
  textures->ReleaseTexture(reuse);

  // While the device is lost nothing loads; afterwards the queue is worked off.
  graphics.device->SimulateDeviceLost();
  graphics.TestCooperativeLevel();
  Handle waiting = textures->LoadTextureAsync(bmp.c_str());
  Sleep(40);
  ASSERT_TRUE(textures->GetInfo(waiting, info));
  EXPECT_EQ(info.state, CTextureManager::kPending);
  graphics.device->SimulateDeviceRestorable();
  graphics.TestCooperativeLevel();
  ASSERT_TRUE(graphics.Reset());
  graphics.TestCooperativeLevel();
  textures->WaitIdle();
  ASSERT_TRUE(textures->GetInfo(waiting, info));
  EXPECT_EQ(info.state, CTextureManager::kReady);
  textures->ReleaseTexture(waiting);
  textures->StopThreads();
}

}  // namespace

namespace {

// A font that draws a fixed pattern: odd columns opaque (their column number in the low
// byte), even columns transparent, over the extents it reports.
class PatternFont : public CMFont {
 public:
  PatternFont(int32_t w, int32_t h) : w_(w), h_(h) {}
  void DrawText(const char*, int32_t* outWidth, int32_t* outHeight) override {
    for (int32_t y = 0; y < std::min(h_, outputHeight); ++y)
      for (int32_t x = 0; x < std::min(w_, outputWidth); ++x)
        outputBuffer[size_t(y) * size_t(outputPitch) + size_t(x)] = (x % 2) ? 0xFF00FF00u | uint32_t(x) : 0x0000FFFFu;
    if (outWidth) *outWidth = w_;
    if (outHeight) *outHeight = h_;
  }

 private:
  int32_t w_, h_;
};

TEST_F(TextureManagerTest, TextIntoTexturesClipsAndSkipsTransparentPixels) {
  Handle target = textures->CreateTexture(16, 8, D3DPOOL_MANAGED);
  IDirect3DTexture9* texture = textures->GetTexture(target);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, "\x11\x11\x11\x11", 4);
  texture->UnlockRect(0);

  PatternFont font(10, 4);
  int32_t w = -1, h = -1;
  textures->DrawTextToTexture(w, h, "x", font, 11, 2, target);
  EXPECT_EQ(w, 5);  // clipped to the texture's right edge
  EXPECT_EQ(h, 4);
  EXPECT_EQ(Texel32(texture, 12, 2), 0xFF00FF01u);  // scratch column 1
  EXPECT_EQ(Texel32(texture, 11, 2), 0x11111111u);  // transparent: left as it was
  EXPECT_EQ(Texel32(texture, 10, 2), 0x11111111u);
  EXPECT_EQ(Texel32(texture, 12, 6), 0x11111111u);  // below the text
  EXPECT_EQ(Texel32(texture, 14, 5), 0xFF00FF03u);

  Handle text = textures->CreateTextTexture("x", font);
  ASSERT_FALSE(text.IsNull());
  CTextureManager::TEXTURE_INFO info{};
  textures->GetInfo(text, info);
  EXPECT_EQ(info.width, 256);
  EXPECT_EQ(Texel32(textures->GetTexture(text), 3, 1), 0xFF00FF03u);
  EXPECT_EQ(Texel32(textures->GetTexture(text), 20, 1), 0u);  // the rest cleared
  textures->DrawTextToTexture(w, h, "x", font, 0, 0, {});    // no texture: nothing happens
  textures->ReleaseTexture(text);
  textures->ReleaseTexture(target);
}

}  // namespace
