// 2D animation data with a palette: the palette read into the shared palette of 8-bit
// pictures, the animation data read with it (its sheets made into textures through that
// palette), then every motion played key by key and drawn on the screen as an on-screen actor
// is. The input is the palette file and the animation file, split by fuzzsupport::SplitInput.
#include "records_support.h"
#include "render/render_fixtures.h"
#include "world2d/animation_controller.h"
#include "world2d/animation_data_2d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::CopyBundledGame();
    if (!fuzzsupport::MeshSetUp() || !CRenderer::Instance().Initialize()) return false;
    // An 8-bit sheet beside the inputs, whose colours come from the palette.
    const std::vector<uint8_t> sheet = rendertest::MakeBmp(4, 2, 8, {0, 1, 2, 3, 3, 2, 1, 0}, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
    fuzzsupport::WriteInput("data/actor/sheet8.bmp", sheet.data(), sheet.size());
    return true;
  }();
  if (!ready) return 0;
  const fuzzsupport::TwoParts parts = fuzzsupport::SplitInput(data, size);
  const std::string palette = fuzzsupport::WriteInput("data/actor/fuzz.pal", parts.first, parts.firstSize);
  const std::string file = fuzzsupport::WriteInput("data/actor/fuzz.anm", parts.second, parts.secondSize);
  AnimationData2D animation;
  if (LoadAnimationData2DWithPalette(animation, file, palette)) {
    platform::D3DXMATRIX view;
    platform::D3DXMatrixIdentity(&view);
    AnimationController2DOnScreen controller(nullptr, &animation);
    int played = 0;
    for (const auto& [id, take] : animation.animationMotions) {
      if (++played > 16) break;
      (void)take;
      controller.SetMotion(id, 0);
      for (int step = 0; step < 32; ++step) {
        controller.Update();
        controller.Draw(view);
      }
      controller.SetMotion(id, 1);
      controller.Draw(view);
    }
  }
  animation.Clear();
  return 0;
}
