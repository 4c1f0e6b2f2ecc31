#pragma once
// Characters on a generated terrain: a game folder with the support figure (its script file
// served from memory) and a world over flat walkable ground 4000 units square with a 40-unit
// ledge and a wall.
#include <memory>
#include <string>
#include <vector>

#include "mesh/bounding.h"
#include "platform/system.h"
#include "support/game_folder.h"
#include "support/character_figure.h"
#include "world3d/character.h"
#include "world3d_fixture.h"

namespace world3dtest {

// Records every message box instead of showing it.
struct BoxRecorder : platform::IMessageBoxSink {
  int Show(void*, const std::string& text, const std::string& title, uint32_t) override {
    boxes.push_back(title + ":" + text);
    return 1;
  }
  std::vector<std::string> boxes;
};

class CharacterTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    previousSink_ = platform::SetMessageBoxSink(&boxes);
    BindCharacter();
    SetCharacterScriptRunner(&RunFromMemoryIn);
    WriteFigure("data/chara/hero.mot", nullptr);
    Scripts()["data/chara/hero.nut"] =
        "function Init(data) { ::inits <- data; }"
        "function BeginTake() { ::log.push(\"take\" + this.motion); }";
    ASSERT_TRUE(Run("log <- []; inits <- null;"
                    "function V(x, y, z) { local v = Vector3(); v.x = x; v.y = y; v.z = z; return v; }"));
    CreateWorld(nullptr);
    world = GetWorld();
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 40;
    ground.nodeFlags = 0x22;
    terrain_.reset(MakeTerrainRoot({MakeTerrainMesh(ground), MakeBoxMesh("high", 1600, 900, 20, 200, 900, 20, 0x22),
                                    MakeBoxMesh("wall", 3000, 2000, 200, 10, 2000, 200, 0x22)}));
    ASSERT_TRUE(world->CreateTerrainFrom(terrain_.get()));
    world->SetState(0);
  }
  void TearDown() override {
    ReleaseWorld();
    WorldTest::TearDown();
    terrain_.reset();
    platform::SetMessageBoxSink(previousSink_);
  }

  // The figure's files; the motion data names the take and mesh files beside it, and the
  // second volume list holds `shape` when given; with headBone the figure has a head.
  void WriteFigure(const std::string& motionName, std::unique_ptr<CBounding> shape,
                   std::unique_ptr<CBounding> bodyVolume = nullptr, const std::string& headBone = "") {
    const std::string name = motionName.substr(std::string("data/chara/").size());
    for (auto& [path, bytes] : testsupport::MakeFigureFiles("data/chara/", name, "data/chara/hero.nut",
                                                            std::move(shape), 50, 10, std::move(bodyVolume),
                                                            headBone)
                                   .files)
      game.Write(path, bytes);
  }

  // Runs n frames of the world (characters and physics alternate).
  void Frames(int n) {
    for (int i = 0; i < n; ++i) UpdateWorld();
  }

  World* world = nullptr;
  testsupport::GameFolder game{"kn_chara_"};
  BoxRecorder boxes;

 private:
  std::unique_ptr<CMeshRoot> terrain_;
  platform::IMessageBoxSink* previousSink_ = nullptr;
};

}  // namespace world3dtest
