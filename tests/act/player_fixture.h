#pragma once
// Acts with players for the tests: an act built in memory whose layers show one bitmap
// resource over given key ranges, its player attached to the root table of a test VM.
#include <memory>
#include <string>

#include "act/act_player.h"
#include "act_fixture.h"
#include "platform/system.h"

namespace acttest {

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetActTables();
    act = std::make_unique<CAct>();
    act->stName = "demo";
    bitmap = NewBitmap(1, "");
    act->resources.push_back(bitmap);
  }
  void TearDown() override {
    player.reset();
    act.reset();
    platform::SetClockSource(nullptr);
  }

  // A root layer (or a child of parent) with one key [begin, begin + length) showing the bitmap.
  CActLayer* AddLayer(int32_t layerID, int32_t begin, int32_t length, CActLayer* parent = nullptr) {
    CActLayer* layer = NewLayer(layerID, parent ? parent->layerID : -1, 1);
    CActLayer::AddKey(layer, NewKey(begin, length, 1));
    layer->AssociateResource(bitmap);
    if (parent) CActLayer::SetParent(layer, parent);
    act->layers.push_back(layer);
    return layer;
  }
  void SetActScript(const std::string& source) {
    act->script.SetSource(source.data(), static_cast<int32_t>(source.size()));
  }
  static void SetLayerScript(CActLayer* layer, const std::string& source) {
    layer->script.SetSource(source.data(), static_cast<int32_t>(source.size()));
  }
  // Makes the player over the act and attaches it to the root table.
  CActPlayer& Attach() {
    ref = std::make_unique<CActRef>(act.get());
    player = CActPlayer::Create(ref.get());
    EXPECT_EQ(BindActingPlayer(vm.vm, player.get()), 0);
    return *player;
  }
  // The player without a table.
  CActPlayer& Detached() {
    ref = std::make_unique<CActRef>(act.get());
    player = CActPlayer::Create(ref.get());
    return *player;
  }

  ScriptVM vm;
  std::unique_ptr<CAct> act;
  CActResource2D* bitmap = nullptr;
  std::unique_ptr<CActRef> ref;
  std::unique_ptr<CActPlayer> player;
};

}  // namespace acttest
