// CreateAct from the boot script's side: acts read from game files, reached through their
// tables in the root table, advanced by the boot scene's frame and released at its end.
#include <gtest/gtest.h>

#include "act/act.h"
#include "act/act_data.h"
#include "act/act_resource.h"
#include "host_fixture.h"
#include "property/byte_stream.h"
#include "support/byte_writer.h"

namespace {

using hosttest::HostTest;

class ActNativesTest : public HostTest {
 protected:
  void TearDown() override {
    ReleaseActs();
    HostTest::TearDown();
  }
  // An act file: the header, then the act's own record.
  void WriteAct(const std::string& name, CAct& act) {
    NamespaceProperty::CMemoryWriter record;
    ASSERT_TRUE(act.Save(&record));
    testsupport::ByteWriter w;
    w.U32(kActFileMagic).U32(1).U32(0);
    w.Bytes(record.Bytes().data(), record.Bytes().size());
    folder.Write(name, w.bytes);
  }
};

TEST_F(ActNativesTest, ScriptsStartActsThatEveryFrameAdvances) {
  CAct act;
  act.stName = "hero";
  act.resolutionMs = 10;
  const std::string script =
      "function OnCreate() { ::created <- 1; }\n"
      "function Init() { ::inits <- 1; }\n"
      "function Update() { ::ticks += 1; }\n";
  act.script.SetSource(script.data(), static_cast<int32_t>(script.size()));
  WriteAct("data/act/hero.act", act);

  Exec("::ticks <- 0;\n::made <- CreateAct(\"data/act/hero.act\");\n::created2 <- ::created;\n");
  EXPECT_EQ(Int("made"), 1);
  EXPECT_EQ(Int("created2"), 1);
  ASSERT_EQ(ActList().size(), 1u);
  // No stage yet: the frames advance, the scripts do not run.
  UpdateActs();
  EXPECT_EQ(Int("ticks"), 0);
  Exec("hero.pl.BeginStage(0);\n");
  EXPECT_EQ(Int("inits"), 1);
  UpdateActs();
  UpdateActs();
  Exec("::time <- hero.pl.GetCurrentTime();\n");
  EXPECT_EQ(Int("ticks"), 2);
  EXPECT_EQ(Int("time"), 20);
  // The hidden picture of the 3D scene is among the staged resources.
  Exec("::sceneId <- hero.resource.hTargetColor0.resourceID;\n");
  EXPECT_EQ(Int("sceneId"), 0xffff);

  ReleaseActs();
  EXPECT_TRUE(ActList().empty());
  EXPECT_EQ(Type("hero"), OT_NULL);
}

TEST_F(ActNativesTest, AMissingFileGivesAnEmptyActNamedAct) {
  Exec("::made <- CreateAct(\"data/act/none.act\");\n::again <- CreateAct(\"data/act/other.act\");\n");
  EXPECT_EQ(Int("made"), 1);
  EXPECT_EQ(Int("again"), 1);
  ASSERT_EQ(ActList().size(), 2u);
  const NamespaceGlobal::ActData* first = ActList().front();
  EXPECT_EQ(first->act->stName, "act");
  EXPECT_TRUE(first->act->layers.empty());
  ASSERT_EQ(first->act->resources.size(), 1u);
  EXPECT_EQ(first->act->resources[0]->stName, "hTargetColor0");
  EXPECT_EQ(first->act->resources[0]->resourceID, 0xffff);
  EXPECT_EQ(Type("act"), OT_TABLE);
  // The second act of the same name is listed and ticks, but no script reaches it.
  const NamespaceGlobal::ActData* second = ActList().back();
  EXPECT_TRUE(second->player->actName.empty());
  UpdateActs();
  EXPECT_EQ(second->player->GetCurrentTime(), 16);
  Exec("::staged <- act.pl.BeginStage(0);\n");
  EXPECT_EQ(Int("staged"), 0);
}

}  // namespace
