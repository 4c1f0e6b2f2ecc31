// Acts staged and drawn as the program does: the act read with its resources (pictures, chip
// data, fonts), its player made and bound to the host VM, the stage begun, frames stepped and
// drawn (sprites, chip maps, text) on the recording device, the stage restarted part-way and
// the act released.
#include "act/act.h"
#include "act/act_data.h"
#include "act/act_player.h"
#include "records_support.h"
#include "script/script_globals.h"
#include "script/script_vm.h"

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
