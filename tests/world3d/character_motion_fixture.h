#pragma once
// A figure with the character's motion half over a three-bone chain ("bone0" > "bone1" >
// "bone2"), motion data made in memory, and a script class "MotionFigure" whose instance is the
// callbacks' this; the callbacks are the root functions Update, BeginTake, EndTake and
// BeginKeyFrame when defined.
#include <memory>
#include <string>

#include "binding/sqrat_class.h"
#include "support/mesh_builder.h"
#include "world3d/character_motion.h"
#include "world3d/character_parts_controller.h"
#include "world3d_fixture.h"

namespace world3dtest {

struct MotionFigure : CharacterMotion {
  platform::D3DXVECTOR3* GetPosition() override { return &position; }
  platform::D3DXVECTOR3 position{0, 0, 0};
};

// One take of a motion: its take name, loop switch, blend frames and the end frames of its keys.
struct TakeDef {
  std::string takeName;
  bool loop = false;
  int32_t blendFrames = 0;
  std::vector<int32_t> keyEnds{100};
};

inline std::unique_ptr<MotionRecord> MakeMotion(int32_t id, const std::vector<TakeDef>& takes) {
  auto record = std::make_unique<MotionRecord>();
  record->id = id;
  for (const TakeDef& def : takes) {
    record->takeNames.push_back(def.takeName);
    MotionTakeEntry entry;
    entry.loop = def.loop;
    entry.blendFrames = def.blendFrames;
    record->takes.push_back(entry);
    std::vector<std::unique_ptr<MotionFrameEntry>> keys;
    for (size_t k = 0; k < def.keyEnds.size(); ++k) {
      auto key = std::make_unique<MotionFrameEntry>();
      key->endFrame = def.keyEnds[k];
      key->functionNames[0] = def.takeName + std::to_string(k);
      key->values[10] = int32_t(k) + 1;  // volume
      key->flags[0] = k % 2 == 1;       // isAir on odd keys
      keys.push_back(std::move(key));
    }
    record->keys.push_back(std::move(keys));
  }
  return record;
}

class MotionTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    Sqrat::Class<MotionFigure, Sqrat::NoConstructor<MotionFigure>> cls(vm);
    cls.Var("motion", &MotionFigure::motion)
        .Var("take", &MotionFigure::take)
        .Var("frame", &MotionFigure::frame)
        .Var("keyFrame", &MotionFigure::keyFrame)
        .Var("motionNext", &MotionFigure::motionNext)
        .Var("takeNext", &MotionFigure::takeNext)
        .Var("frameTime", &MotionFigure::frameTime);
    Sqrat::RootTable(vm).Bind("MotionFigure", cls);
    BindCharacterPartsController();
  }
  void TearDown() override {
    figure.reset();
    WorldTest::TearDown();
  }
  // The figure with takes "walk" (64 ms), "run" (64 ms), "turn" (160 ms) and "idle" (0 ms), the
  // given motions, and the script's callbacks.
  void MakeFigure(std::vector<std::unique_ptr<MotionRecord>> motions, const std::string& script) {
    ASSERT_TRUE(Run("log <- [];" + script));
    figure = std::make_unique<MotionFigure>();
    figure->bodyTakes.AddTake(
        testsupport::MakeChainTake(3, 100, {{"walk", 64, {}}, {"run", 64, {{{0, 0.0f}}, {{0, 0.0f}, {64, 90.0f}}}},
                                            {"turn", 160, {}}, {"idle", 0, {}}}));
    figure->bodyTakes.Build();
    figure->motionData = std::make_unique<MotionData>();
    for (auto& m : motions) figure->motionData->motions.push_back(std::move(m));
    figure->BuildMotionMap();
    figure->motionPath = "data/character/motion/figure.dat";
    figure->instance = Sqrat::Object(figure.get(), vm);
    Sqrat::RootTable root(vm);
    root.SetValue("figure", figure->instance);
    auto bind = [&](Sqrat::Function& callback, const char* name) {
      Sqrat::Object function = root.GetSlot(name);
      callback.Assign(figure->instance, function);
    };
    bind(figure->updateCallback, "Update");
    bind(figure->beginTakeCallback, "BeginTake");
    bind(figure->endTakeCallback, "EndTake");
    bind(figure->beginKeyFrameCallback, "BeginKeyFrame");
  }
  // The log the callbacks wrote, joined with spaces, and emptied.
  std::string Log() {
    return testsupport::EvaluateString(vm, "local s = \"\"; foreach (i, e in log) s += (i ? \" \" : \"\") + e; log.clear(); return s;");
  }
  // The character update's motion steps.
  void Step() {
    figure->ApplyNextMotion();
    figure->StepFrame();
    figure->ApplyNextMotion();
    figure->UpdateRootTransform();
    figure->AdvanceTakeTime();
  }

  std::unique_ptr<MotionFigure> figure;
};

}  // namespace world3dtest
