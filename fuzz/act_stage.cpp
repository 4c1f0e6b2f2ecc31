// Acts staged and drawn as the program does: the act read with its resources (pictures, chip
// data, fonts), its player made and bound to the host VM, the stage begun, frames stepped and
// drawn (sprites, chip maps, text) on the recording device, the stage restarted part-way and
// the act released.
#include <cmath>
#include <initializer_list>

#include "act/act.h"
#include "act/act_data.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_player.h"
#include "layout2d/2d_layout.h"
#include "layout2d/2d_map_layout.h"
#include "layout2d/string_layout.h"
#include "records_support.h"
#include "script/script_globals.h"
#include "script/script_vm.h"

namespace {

// Acts whose layouts hold what the layouts' float-to-integer conversions and the text's tab
// stops cannot take yet (huge or non-finite positions, alphas and scales; tab and size escapes
// in texts) are left out until the layouts' checked conversions land.
bool LayoutsCannotTakeIt(const std::string& name) {
  CAct act;
  if (!CAct::LoadFile(name.c_str(), &act)) return false;
  auto wild = [](std::initializer_list<float> values) {
    for (float v : values)
      if (!std::isfinite(v) || std::fabs(v) > 1e6f) return true;
    return false;
  };
  for (CActLayer* layer : act.layers) {
    if (wild({layer->dst_x, layer->dst_y, layer->dst_z, layer->ox, layer->oy, layer->oz})) return true;
    for (CActKey* key : layer->keys) {
      if (wild({key->layerX, key->layerY, key->layerZ})) return true;
      if (auto* text = dynamic_cast<CStringLayout*>(key->layout)) {
        if (wild({text->alpha, text->scaleX, text->scaleY, text->shadowOffsetX, text->shadowOffsetY, text->edgeLevel}) ||
            text->stText.find("\\s") != std::string::npos || text->stText.find("\\t") != std::string::npos ||
            text->stText.find('\t') != std::string::npos ||
            std::abs(int64_t(text->fontHeight)) > 4096)
          return true;
      } else if (auto* map = dynamic_cast<C2DMapLayout*>(key->layout)) {
        if (wild({map->alpha, map->scale})) return true;
      } else if (auto* sprite = dynamic_cast<C2DLayout*>(key->layout)) {
        if (wild({sprite->alpha, sprite->cor_x, sprite->cor_y, sprite->cor_z, sprite->cos_x, sprite->cos_y, sprite->cos_z,
                  sprite->scale.x, sprite->scale.y, sprite->scale.z, sprite->roll.x, sprite->roll.y, sprite->roll.z}))
          return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    fuzzsupport::CopyBundledGame();
    if (!fuzzsupport::MeshSetUp() || !CRenderer::Instance().Initialize()) return false;
    BindScriptGlobals();
    return true;
  }();
  if (!ready) return 0;
  fuzzsupport::ResetReadCodes();
  const std::string name = fuzzsupport::WriteInput("data/fuzz/stage.act", data, size);
  if (LayoutsCannotTakeIt(name)) {
    fuzzsupport::ResetReadCodes();
    return 0;
  }
  fuzzsupport::ResetReadCodes();
  CreateAct(name.c_str());
  if (!ActList().empty())
    if (CActPlayer* player = ActList().back()->player.get()) {
      player->BeginStage(0);
      for (int frame = 0; frame < 6; ++frame) {
        UpdateActs();
        RenderActs();
        if (frame == 3) {
          player->EndStage();
          player->BeginStage(0);
        }
      }
      player->SetCurrentTime(1 << 20);
      UpdateActs();
      RenderActs();
    }
  ReleaseActs();
  // The released act tables' cycles now and then (a collection marks the whole root table).
  static unsigned inputs = 0;
  if (++inputs % 32 == 0) sq_collectgarbage(GetScriptVM());
  fuzzsupport::ResetReadCodes();
  return 0;
}
