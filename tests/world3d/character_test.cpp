// Characters made by the world's script: creation and its failures, the script face, walking
// and jumping under the world's frame, releasing, queries and holding.
#include "world3d/character_manager.h"
#include "world3d/kinematic_character_controller.h"
#include "character_fixture.h"

using namespace world3dtest;

namespace {

constexpr const char* kMake =
    "hero <- world.CreateCharacter(\"hero\", \"data/chara/hero.mot\", V(500.0, 500.0, 0.0), {value = 7});";

TEST_F(CharacterTest, CreationRunsTheScriptAndEntersTheWorld) {
  ASSERT_TRUE(Run(kMake));
  ASSERT_EQ(Int("hero == null ? 0 : 1"), 1);
  EXPECT_EQ(Int("inits.value"), 7);  // Init ran with the creation data, in the character's table
  EXPECT_EQ(Int("log.len()"), 1);    // BeginTake after the first motion
  EXPECT_EQ(Int("hero.u.rawin(\"Init\") ? 1 : 0"), 1);
  EXPECT_EQ(Int("hero.isActive ? 1 : 0"), 1);
  EXPECT_EQ(Int("hero.group"), -1);
  EXPECT_EQ(Int("hero.frameTime"), 16);
  EXPECT_NEAR(Float("hero.x"), 500, 0.01f);
  Character* hero = world->characters.Find("hero");
  ASSERT_NE(hero, nullptr);
  EXPECT_TRUE(hero->inWorld);
  // No second volume list: the default sphere of radius 30 with its step height.
  EXPECT_FLOAT_EQ(hero->radius, 30);
  EXPECT_FLOAT_EQ(hero->stepHeight, 30);
  EXPECT_EQ(hero->bodyGroup, 0x80);
  EXPECT_EQ(hero->groupArgument, 0x7801);
  EXPECT_EQ(hero->maskArgument, 0x790);
  EXPECT_EQ(world->characters.MeshFiles(0).at("hero"), "data/chara/body.msh");
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(CharacterTest, FailuresGiveNullOrAnInitBox) {
  // A motion file that is not there, and one whose mesh list names a missing file.
  ASSERT_TRUE(Run("a <- world.CreateCharacter(\"a\", \"data/chara/none.mot\", null, null);"));
  EXPECT_EQ(Int("a == null ? 1 : 0"), 1);
  game.Write("data/chara/body.msh", {1, 2, 3});
  ASSERT_TRUE(Run("b <- world.CreateCharacter(\"b\", \"data/chara/hero.mot\", null, null);"));
  EXPECT_EQ(Int("b == null ? 1 : 0"), 1);
  EXPECT_EQ(world->characters.Find("b"), nullptr);
  EXPECT_TRUE(world->characters.UpdateList().empty());
  // An Init that fails shows its box with the motion path; the character is made all the same.
  WriteFigure("data/chara/hero.mot", nullptr);
  Scripts()["data/chara/hero.nut"] = "function Init(data) { throw \"no\"; }";
  ASSERT_TRUE(Run("c <- world.CreateCharacter(\"c\", \"data/chara/hero.mot\", null, null);"));
  EXPECT_EQ(Int("c == null ? 1 : 0"), 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0], "Error-Init():data/chara/hero.mot");
}

TEST_F(CharacterTest, ShapeAndFilterFromVolumesAndSize) {
  auto box = std::make_unique<CBoundingBox>();
  const float lengths[3] = {40, 60, 200};
  for (int r = 0; r < 3; ++r) box->matrix[r * 5] = lengths[r];
  box->matrix[15] = 1;
  WriteFigure("data/chara/boxed.mot", std::move(box));
  Scripts()["data/chara/hero.nut"] = "function Init(data) { this.collisionSize = 5; }";
  ASSERT_TRUE(Run("b <- world.CreateCharacter(\"b\", \"data/chara/boxed.mot\", null, null);"));
  Character* b = world->characters.Find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(b->radius, 20);
  EXPECT_FLOAT_EQ(b->shapeHeight, 160);
  EXPECT_EQ(b->collisionSize, 3);
  EXPECT_EQ(b->bodyGroup, 0x400);
  EXPECT_EQ(b->attackGroup, 0x4000);
  EXPECT_EQ(b->groupArgument, 0x4001);
  ASSERT_TRUE(Run("b.SetCollisionFilter(3, 9);"));
  EXPECT_EQ(b->groupArgument, 3);
  EXPECT_EQ(b->maskArgument, 9);
  EXPECT_EQ(b->ghost->getBroadphaseHandle()->m_collisionFilterMask, 3);
}

TEST_F(CharacterTest, KeyDataReachesTheScriptViews) {
  ASSERT_TRUE(Run(kMake + std::string("hero.SetMotion(1, 0, false);")));
  EXPECT_EQ(Int("hero.motion"), 1);
  EXPECT_EQ(Int("hero.flag.isAir ? 1 : 0"), 0);
  Frames(12);  // past the first key's end (2 frames of 16 ms)
  EXPECT_EQ(Int("hero.keyFrame"), 1);
  EXPECT_EQ(Int("hero.flag.isAir ? 1 : 0"), 1);
  EXPECT_EQ(Int("hero.val.atk"), 25);
  EXPECT_EQ(Int("hero.str.funcName == \"Swing\" ? 1 : 0"), 1);
  // A script's write lasts until the next key overwrites it.
  ASSERT_TRUE(Run("hero.flag.isAir = false; hero.val.atk = 3;"));
  Character* hero = world->characters.Find("hero");
  EXPECT_FALSE(hero->flag.isAir);
  EXPECT_EQ(hero->val.atk, 3);
  ASSERT_TRUE(Run("own <- CharacterFlag(); own.isAir = true;"));
  EXPECT_EQ(Int("own.isAir ? 1 : 0"), 1);
}

TEST_F(CharacterTest, WalksFallsAndJumpsUnderTheWorldFrame) {
  // Made 100 units above the ground: it falls and lands, then walks along +x at 5 a frame.
  ASSERT_TRUE(Run("hero <- world.CreateCharacter(\"hero\", \"data/chara/hero.mot\", V(500.0, 500.0, 100.0), null);"));
  // Slow falls go down by the walker's 16-unit snap a physics step (two frames) until the
  // fall is faster.
  Frames(3);
  EXPECT_EQ(Int("hero.groundState"), 1);
  EXPECT_NEAR(Float("hero.z"), 84, 0.01f);
  Frames(30);
  EXPECT_EQ(Int("hero.groundState"), 0);
  EXPECT_NEAR(Float("hero.z"), 2, 0.1f);  // resting on the ground's margin
  ASSERT_TRUE(Run("hero.vx = 5.0;"));
  const float x0 = Float("hero.x");
  Frames(40);
  EXPECT_NEAR(Float("hero.x") - x0, 200, 10.5f);  // 10 a physics step, within one step's lag
  ASSERT_TRUE(Run("hero.vx = 0.0; hero.Jump(600.0);"));
  float top = 0;
  for (int i = 0; i < 40; ++i) {
    Frames(1);
    top = std::max(top, Float("hero.z"));
  }
  EXPECT_NEAR(top, 84, 1.5f);  // the arc of the walker's jump
  EXPECT_NEAR(Float("hero.z"), 2, 0.1f);
  EXPECT_EQ(Int("hero.groundState"), 0);
}

TEST_F(CharacterTest, ReleaseLeavesTheNameMapAndTheWorld) {
  ASSERT_TRUE(Run(kMake));
  Character* hero = world->characters.Find("hero");
  ASSERT_NE(hero, nullptr);
  btCollisionObject* ghost = hero->ghost.get();
  ASSERT_TRUE(Run("hero.Release();"));
  Frames(2);
  EXPECT_EQ(world->characters.Find("hero"), nullptr);
  D3DXVECTOR3 p;
  EXPECT_FALSE(world->characters.FindPosition("hero", p));
  btCollisionObjectArray& objects = world->physics.world->getCollisionObjectArray();
  EXPECT_EQ(objects.findLinearSearch(ghost), objects.size());
  EXPECT_TRUE(world->characters.UpdateList().empty());
  EXPECT_FALSE(Run("hero.x = 1.0;"));  // the instance no longer has a character
  // A second character of the same name takes the entry over; releasing the first keeps it.
  ASSERT_TRUE(Run(kMake + std::string("first <- hero;") + kMake));
  Character* second = world->characters.Find("hero");
  ASSERT_TRUE(Run("first.Release();"));
  Frames(2);
  EXPECT_EQ(world->characters.Find("hero"), second);
}

TEST_F(CharacterTest, DirectionsDistancesAndBoxes) {
  ASSERT_TRUE(Run(kMake));
  struct Case {
    float from, to, turn;
  };
  for (const Case& c : {Case{350, 10, 20}, Case{10, 350, -20}, Case{0, 180, 180}, Case{0, 540, 180}, Case{90, -90, 180}})
    EXPECT_FLOAT_EQ(Float("hero.GetRelativeDirection(" + std::to_string(c.from) + ", " + std::to_string(c.to) + ")"),
                    c.turn)
        << c.from << " to " << c.to;
  EXPECT_NEAR(Float("hero.GetDistancePoint(hero.x + 3.0, hero.y + 4.0, hero.z)"), 5, 1e-4f);
  EXPECT_EQ(Int("hero.IsHitBox(hero.x, hero.y - 40.0, hero.z, 100.0, 90.0) ? 1 : 0"), 1);
  EXPECT_EQ(Int("hero.IsHitBox(hero.x, hero.y - 60.0, hero.z, 100.0, 90.0) ? 1 : 0"), 0);
  EXPECT_EQ(Int("hero.IsHitSphere(hero.x + 10.0, hero.y, hero.z, 10.0) ? 1 : 0"), 1);
  EXPECT_EQ(Int("hero.SearchVehicle(1000.0).len()"), 0);
}

}  // namespace
