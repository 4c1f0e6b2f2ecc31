// Acts drawn by the program's device on the GL backend: blits through pixel shaders, a text
// layer's snapshot and a trail sprite against a golden image; a device reset with text copied
// from a layout that is gone.
#include <filesystem>
#include <gtest/gtest.h>

#include <cstring>

#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_player.h"
#include "act/act_resource.h"
#include "act_fixture.h"
#include "layout2d/string_layout.h"
#include "layout2d/trail_sprite.h"
#include "platform/win_types.h"
#include "support/back_buffer.h"
#include "support/golden_image.h"
#include "support/test_env.h"
#include "support/program_device.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {

class ActGlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("LP_NUM_THREADS", "0", 0);
    window_ = testsupport::StartProgramDevice(true, GfxBackend::OpenGL);
  }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }
  void SetUp() override {
    if (!window_) GTEST_SKIP() << "no GL device on the offscreen driver here";
    acttest::ResetActTables();
    act = std::make_unique<CAct>();
    act->stName = "demo";
    bitmap = acttest::NewBitmap(1, "");
    bitmap->texture = Texture(16, 16, 0xFFC87828u);  // (200, 120, 40)
    bitmap->sharedTexture = true;
    bitmap->image_width = bitmap->image_height = 16;
    bitmap->src_width = bitmap->src_height = 16;
    act->resources.push_back(bitmap);
  }
  void TearDown() override {
    player.reset();
    act.reset();
    for (Handle h : textures_) CTextureManager::Instance().ReleaseTexture(h);
  }
  Handle Texture(int32_t w, int32_t h, D3DCOLOR colour) {
    Handle handle = CTextureManager::Instance().CreateTexture(w, h, D3DPOOL_MANAGED);
    IDirect3DTexture9* texture = CTextureManager::Instance().GetTexture(handle);
    D3DLOCKED_RECT locked{};
    if (texture && texture->LockRect(0, &locked, nullptr, 0) == D3D_OK) {
      for (int32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch));
        for (int32_t x = 0; x < w; ++x) row[x] = colour;
      }
      texture->UnlockRect(0);
    }
    textures_.push_back(handle);
    return handle;
  }
  CActPlayer& Staged() {
    ref = std::make_unique<CActRef>(act.get());
    player = CActPlayer::Create(ref.get());
    EXPECT_EQ(BindActingPlayer(vm.vm, player.get()), 0);
    EXPECT_EQ(player->BeginStage(0), 0);
    return *player;
  }
  // One frame as the act pass draws it, with extra drawing after the act; the top-left
  // width × height of the picture as 0x00RRGGBB.
  template <class Extra>
  std::vector<uint32_t> Frame(uint32_t width, uint32_t height, Extra&& extra) {
    EXPECT_EQ(player->Update(), 0);
    EXPECT_EQ(player->PrepareDraw(), 0);
    CGraphicsDevice& graphics = CGraphicsDevice::Instance();
    CRenderer& renderer = CRenderer::Instance();
    graphics.deviceLock.Enter();
    EXPECT_EQ(graphics.device->BeginScene(), D3D_OK);
    graphics.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    renderer.SetAlphaState(true, false);
    renderer.SetZState(false, false);
    renderer.SetCullMode(D3DCULL_NONE);
    renderer.SetBlendMode(1);
    renderer.SetTextureFilter(1);
    EXPECT_EQ(player->Render(0), 0);
    extra();
    renderer.EndScene();
    return ReadBack(width, height);
  }
  std::vector<uint32_t> Frame(uint32_t width, uint32_t height) {
    return Frame(width, height, [] {});
  }
  static std::vector<uint32_t> ReadBack(uint32_t width, uint32_t height) {
    std::vector<uint32_t> out = testsupport::ReadBackBuffer(CGraphicsDevice::Instance().device, width, height);
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
  }
  static bool Near(uint32_t c, uint32_t want) { return testsupport::RgbNear(c, want); }
  static uint32_t At(const std::vector<uint32_t>& p, uint32_t width, int x, int y) {
    return p[size_t(y) * width + size_t(x)];
  }

  static inline HWND window_ = nullptr;
  acttest::ScriptVM vm;
  std::unique_ptr<CAct> act;
  CActResource2D* bitmap = nullptr;
  std::unique_ptr<CActRef> ref;
  std::unique_ptr<CActPlayer> player;
  std::vector<Handle> textures_;
};

// Doubles the red of the texture and halves and quarters the other two.
constexpr const char* kWarmShader = "ps_1_1\ndef c0, 1, 0.5, 0.25, 1\ntex t0\nmul_x2 r0, t0, c0\n";
// The texture's colour with red and blue exchanged.
constexpr const char* kSwapShader = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0.bgra\n";

// A script string literal of the text.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + "\"";
}

TEST_F(ActGlTest, PixelShadersKeepTheirIndicesAndDrawTheirBlits) {
  CActPlayer& p = Staged();
  ASSERT_TRUE(vm.Run("::bad <- demo.pl.CreatePixelShader(" + Quoted("ps_1_1\nmov r0, q7") + ");\n::warm <- " +
                     "demo.pl.CreatePixelShader(" + Quoted(kWarmShader) + ");\n::swap <- demo.pl.CreatePixelShader(" +
                     Quoted(kSwapShader) + ");\n"));
  EXPECT_EQ(vm.Int("bad"), -1);
  EXPECT_EQ(vm.Int("warm"), 0);  // a failed text takes no index
  EXPECT_EQ(vm.Int("swap"), 1);
  EXPECT_EQ(p.SetCurrentPixelShader(-1), int32_t(E_FAIL));
  EXPECT_EQ(p.SetCurrentPixelShader(2), int32_t(E_FAIL));

  ASSERT_TRUE(vm.Run("local pl = demo.pl, r = demo.resource.R1;\n"
                     "pl.BitBltPS(0, 0, 16, 16, r, 0, 0, warm);\npl.BitBltPS(20, 0, 16, 16, r, 0, 0, swap);\n"
                     "pl.BitBlt(40, 0, 16, 16, r, 0, 0, 1, 1.0);\npl.BitBltPS(60, 0, 16, 16, r, 0, 0, 7);\n"));
  std::vector<uint32_t> frame = Frame(80, 16);
  EXPECT_TRUE(Near(At(frame, 80, 8, 8), 0xFF7814)) << std::hex << At(frame, 80, 8, 8);
  EXPECT_TRUE(Near(At(frame, 80, 28, 8), 0x2878C8)) << std::hex << At(frame, 80, 28, 8);
  EXPECT_TRUE(Near(At(frame, 80, 48, 8), 0xC87828)) << std::hex << At(frame, 80, 48, 8);
  EXPECT_TRUE(Near(At(frame, 80, 68, 8), 0xC87828)) << "an index of no shader draws without one";

  // A released shader keeps its index: the next one gets the next; its blits draw as the
  // device stands.
  EXPECT_EQ(p.SetCurrentPixelShader(1), -1);
  EXPECT_EQ(p.ReleasePixelShader(1), 0);
  EXPECT_EQ(p.currentPixelShader, -1);
  EXPECT_EQ(p.ReleasePixelShader(1), int32_t(E_FAIL));
  EXPECT_EQ(p.SetCurrentPixelShader(1), -1);  // a released index may be made current
  EXPECT_EQ(p.CreatePixelShader(kWarmShader), 2);
  ASSERT_TRUE(vm.Run("demo.pl.BitBltPS(0, 0, 16, 16, demo.resource.R1, 0, 0, 1);"));
  frame = Frame(80, 16);
  EXPECT_TRUE(Near(At(frame, 80, 8, 8), 0xC87828));
}

// The golden frame: a blit through each of two pixel shaders, the snapshot of a text layer
// blitted beside them, and a trail sprite drawn over the act.
TEST_F(ActGlTest, GoldenFrameOfShadersTextSnapshotAndTrail) {
  CActPlayer& p = Staged();
  ASSERT_EQ(p.CreatePixelShader(kWarmShader), 0);
  ASSERT_EQ(p.CreatePixelShader(kSwapShader), 1);
  ASSERT_TRUE(vm.Run(R"(
    local pl = demo.pl, r = demo.resource.R1;
    local text = pl.CreateLayerString("caption", false);
    text.layout.fontHeight = 16;
    text.colorR = 255; text.colorG = 255; text.colorB = 160;
    text.layout.PushBack("Ab");
    ::snap <- pl.CreateLayerSnap(text);
    text.visible = false;
    pl.BitBltPS(4, 4, 16, 16, r, 0, 0, 0);
    pl.BitBltPS(24, 4, 16, 16, r, 0, 0, 1);
    pl.BitBlt(48, 4, snap.image_width, snap.image_height, snap, 0, 0, 1, 1.0);
  )")) << Sqrat::LastErrorString(vm.vm);
  EXPECT_GT(vm.Int("snap.image_width"), 8);
  EXPECT_GE(vm.Int("snap.image_height"), 16);
  CTrailSprite trail;
  trail.SetMaxPoints(8);
  trail.halfWidth = 3.0f;
  trail.texture = bitmap->texture;
  trail.SetColor(0xFFFFFFFFu);
  for (float x : {8.0f, 28.0f, 48.0f, 68.0f, 88.0f}) trail.AddPoint(D3DXVECTOR3(x, x == 48.0f ? 36.0f : 48.0f, 0));
  trail.SetTexCoords(0.0f, 0.0f, 1.0f, 1.0f);
  std::vector<uint32_t> frame = Frame(96, 64, [&] { EXPECT_EQ(trail.RenderWithMatrix(nullptr), S_OK); });
  EXPECT_TRUE(Near(At(frame, 96, 12, 12), 0xFF7814));
  EXPECT_TRUE(Near(At(frame, 96, 32, 12), 0x2878C8));
  EXPECT_TRUE(Near(At(frame, 96, 18, 48), 0xC87828)) << "the trail draws the texture";
  EXPECT_TRUE(testsupport::MatchesGolden(frame, 96, 64, (std::filesystem::path(testsupport::SourceDir()) / "tests" / "act" / "golden" / "act_frame.png").string(), 8));
}

// Alt+Enter resets the device: text replicated from a layout that is gone still has its page,
// which lets its texture go and makes it again with the others, and the next frame draws it.
TEST_F(ActGlTest, DeviceResetWithCopiedTextWhoseSourceIsGone) {
  CActLayer* holder = acttest::NewLayer(5);
  act->layers.push_back(holder);
  auto copy = std::make_unique<CStringLayout>();
  {
    auto source = std::make_unique<CStringLayout>();
    source->SetLayer(holder);
    source->colorR = source->colorG = source->colorB = 255;
    source->style.colorR = source->style.colorG = source->style.colorB = 255;
    source->PushBack("Hi");
    ASSERT_EQ(source->Update(), S_OK);
    ASSERT_FALSE(source->glyphs.empty());
    copy->SetLayer(holder);
    ASSERT_TRUE(copy->ReplicateText(source.get()));
  }
  ASSERT_FALSE(copy->glyphs.empty());
  ASSERT_TRUE(CGraphicsDevice::Instance().Reset());
  EXPECT_EQ(CGraphicsDevice::Instance().device->TestCooperativeLevel(), D3D_OK);
  ASSERT_EQ(copy->Update(), S_OK);
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  graphics.deviceLock.Enter();
  ASSERT_EQ(graphics.device->BeginScene(), D3D_OK);
  graphics.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  CRenderer::Instance().SetAlphaState(true, false);
  EXPECT_EQ(copy->DrawLayout(0, 0), S_OK);
  CRenderer::Instance().EndScene();
  std::vector<uint32_t> frame = ReadBack(32, 24);
  int lit = 0;
  for (uint32_t p : frame) lit += (p & 0xFF) > 128;
  EXPECT_GT(lit, 10) << "the copied glyphs draw after the reset";
}

}  // namespace
