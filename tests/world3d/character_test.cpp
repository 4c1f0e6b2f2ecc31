// Characters made by the world's script: creation and its failures, the script face, walking
// and jumping under the world's frame, releasing, queries and holding.
#include "mesh/mesh_root_ex.h"
#include "mesh/register_mesh_classes.h"
#include "world3d/character_manager.h"
#include "world3d/kinematic_character_controller.h"
#include "script/script_vm.h"
#include "character_fixture.h"
#include "world_device_fixture.h"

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

// A script error in a character's callback reaches the terminal with its text, file and line
// through the host's report of failed engine calls; the game shows nothing more for it.
TEST_F(CharacterTest, AnErrorInUpdateIsWrittenToStandardError) {
  Scripts()["data/chara/hero.nut"] =
      "function Init(data) {}\n"
      "function Update() {\n"
      "  this.x += nosuch;\n"
      "}\n";
  Sqrat::OnFailedCall = &ReportFailedEngineCall;
  ASSERT_TRUE(Run(kMake));
  testing::internal::CaptureStderr();
  Frames(2);
  const std::string written = testing::internal::GetCapturedStderr();
  Sqrat::OnFailedCall = nullptr;
  // Once: the same line again right after is left out.
  EXPECT_EQ(written, "data/chara/hero.nut:3: the index 'nosuch' does not exist (a script function the engine called)\n");
  EXPECT_TRUE(boxes.boxes.empty());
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

// The name map keeps the name a character was made with; renamed and released, it is gone.
TEST_F(CharacterTest, ARenamedCharacterLeavesTheNameMapOnRelease) {
  ASSERT_TRUE(Run(kMake + std::string("hero.name = \"renamed\";")));
  D3DXVECTOR3 p;
  EXPECT_TRUE(world->characters.FindPosition("hero", p));
  ASSERT_TRUE(Run("hero.Release();"));
  Frames(2);
  EXPECT_FALSE(world->characters.FindPosition("hero", p));
  EXPECT_FALSE(world->characters.FindPosition("renamed", p));
  EXPECT_EQ(world->characters.Find("hero"), nullptr);
}

TEST_F(CharacterTest, ReleaseLeavesTheNameMapAndTheWorld) {
  ASSERT_TRUE(Run(kMake));
  Character* hero = world->characters.Find("hero");
  ASSERT_NE(hero, nullptr);
  btCollisionObject* ghost = hero->ghost.get();
  // The camera's target follows the character while it lives.
  ASSERT_TRUE(Run("world.SetCameraTarget(hero);"));
  Frames(3);
  EXPECT_NEAR(world->camera.targetPosition.x, 500, 0.01f);
  EXPECT_NEAR(world->camera.targetPosition.z, hero->vPos.z, 0.01f);
  ASSERT_TRUE(Run("hero.Release();"));
  Frames(2);
  EXPECT_EQ(world->characters.Find("hero"), nullptr);
  D3DXVECTOR3 p;
  EXPECT_FALSE(world->characters.FindPosition("hero", p));
  btCollisionObjectArray& objects = world->physics.world->getCollisionObjectArray();
  EXPECT_EQ(objects.findLinearSearch(ghost), objects.size());
  EXPECT_TRUE(world->characters.UpdateList().empty());
  EXPECT_FALSE(Run("hero.x = 1.0;"));  // the instance no longer has a character
  EXPECT_TRUE(world->cameraTarget.expired());
  // A second character of the same name takes the entry over; releasing the first keeps it.
  ASSERT_TRUE(Run(kMake + std::string("first <- hero;") + kMake));
  Character* second = world->characters.Find("hero");
  ASSERT_TRUE(Run("first.Release();"));
  Frames(2);
  EXPECT_EQ(world->characters.Find("hero"), second);
}

// The detail mask: well outside one of the camera's side planes (by more than twice the
// figure's centre height) a figure is drawn at no band (0xFF); in view it takes its band by
// distance, or band 0 while the camera turns slowly.
TEST_F(CharacterTest, LevelOfDetailFromTheViewAndTheDistance) {
  RegisterMeshClasses();  // the bands are the engine-side mesh root's
  ASSERT_TRUE(Run(kMake));
  Character* hero = world->characters.Find("hero");
  ASSERT_NE(hero, nullptr);
  auto* meshRoot = dynamic_cast<CMeshRootEx*>(hero->bodyMesh.root->source);
  ASSERT_NE(meshRoot, nullptr);
  // The mesh may be shared: its bands go back at the end.
  const float kept[6] = {meshRoot->lodNear0, meshRoot->lodNear1, meshRoot->lodNear2,
                         meshRoot->lodFar0,  meshRoot->lodFar1,  meshRoot->lodFar2};
  meshRoot->lodNear0 = 0, meshRoot->lodFar0 = 1000;
  meshRoot->lodNear1 = 1000, meshRoot->lodFar1 = 2000;
  meshRoot->lodNear2 = meshRoot->lodFar2 = 0;
  Camera& camera = world->camera;
  const float r = hero->CentreHeight();
  const D3DXVECTOR3 centre = hero->vPos + D3DXVECTOR3(0, 0, r);
  for (auto& plane : camera.frustumPlanes) plane = platform::D3DXPLANE(0, 0, 0, -1);
  struct Case {
    float outside;   // how far the centre lies beyond the left plane
    float distance;  // from the eye
    float moveRatio;
    int expected;
  };
  for (const Case& c : {Case{2 * r + 1, 500, 1, -1}, Case{2 * r + 1, 2500, 0.5f, -1}, Case{2 * r - 1, 500, 1, 1},
                        Case{-100, 1500, 1, 2}, Case{-100, 2500, 1, 0}, Case{-100, 2500, 0.75f, 1}}) {
    SCOPED_TRACE(testing::Message() << c.outside << " " << c.distance << " " << c.moveRatio);
    // A plane along x, its normal along -y, placed so that the centre lies c.outside beyond it.
    camera.frustumPlanes[0] = platform::D3DXPLANE(0, -1, 0, centre.y + c.outside);
    camera.vEye = centre - D3DXVECTOR3(c.distance, 0, 0);
    camera.moveRatio = c.moveRatio;
    hero->UpdateTransform();
    EXPECT_EQ(int(hero->detailMask), c.expected);
    EXPECT_TRUE(hero->isNear);
  }
  camera.vEye = centre - D3DXVECTOR3(3000, 0, 0);
  hero->UpdateTransform();
  EXPECT_FALSE(hero->isNear);
  meshRoot->lodNear0 = kept[0], meshRoot->lodNear1 = kept[1], meshRoot->lodNear2 = kept[2];
  meshRoot->lodFar0 = kept[3], meshRoot->lodFar1 = kept[4], meshRoot->lodFar2 = kept[5];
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

namespace {

// The hero at (500, 500) and three others of group 1: "a" 500 ahead along +x, "b" 500 to the
// left, "c" beyond the wall (face at x = 2990).
class CharacterQueryTest : public CharacterTest {
 protected:
  void SetUp() override {
    CharacterTest::SetUp();
    ASSERT_TRUE(Run(std::string(kMake) +
                    "a <- world.CreateCharacter(\"a\", \"data/chara/hero.mot\", V(1000.0, 500.0, 0.0), null);"
                    "b <- world.CreateCharacter(\"b\", \"data/chara/hero.mot\", V(500.0, 1000.0, 0.0), null);"
                    "c <- world.CreateCharacter(\"c\", \"data/chara/hero.mot\", V(3500.0, 500.0, 0.0), null);"
                    "foreach (o in [a, b, c]) o.group = 1;"
                    "function Names(list) { local s = \"\"; foreach (o in list) s += o.name; return s; }"));
    Frames(3);  // placed by the physics pass
  }
  std::string Names(const std::string& call) {
    return testsupport::EvaluateString(vm, "return Names(" + call + ");");
  }
};

TEST_F(CharacterQueryTest, SightSeesWithinRangeAngleAndWalls) {
  EXPECT_EQ(Names("hero.SearchBySight(500.0, 30.0, 0.0, 0.0, 1)"), "a");
  EXPECT_EQ(Names("hero.SearchBySight(499.0, 30.0, 0.0, 0.0, 1)"), "");
  EXPECT_EQ(Names("hero.SearchBySight(500.0, 30.0, 0.0, 0.0, 2)"), "");    // no group shared
  EXPECT_EQ(Names("hero.SearchBySight(600.0, 100.0, 45.0, 0.0, 1)"), "ab");  // both in a wide cone
  EXPECT_EQ(Names("hero.SearchBySight(3500.0, 10.0, 0.0, 0.0, 1)"), "a");  // c stands behind the wall
  ASSERT_TRUE(Run("a.sightRatio = 2.0;"));
  EXPECT_EQ(Names("hero.SearchBySight(250.0, 30.0, 0.0, 0.0, 1)"), "a");
  ASSERT_TRUE(Run("a.isActive = false;"));
  EXPECT_EQ(Names("hero.SearchBySight(600.0, 100.0, 45.0, 0.0, 1)"), "b");
}

TEST_F(CharacterQueryTest, SoundReachesByVolumeAndRatio) {
  ASSERT_TRUE(Run("a.volume = 50; b.volume = 0;"));
  EXPECT_EQ(Names("hero.SearchBySound(1000.0, 1)"), "a");  // 500 <= 50 x 1000 x 0.01
  EXPECT_EQ(Names("hero.SearchBySound(999.0, 1)"), "");
  EXPECT_EQ(Names("hero.SearchBySound(1000.0, 2)"), "");
  ASSERT_TRUE(Run("b.volume = 100;"));
  EXPECT_EQ(Names("hero.SearchBySound(1000.0, 1)"), "ab");
  ASSERT_TRUE(Run("b.volumeRatio = 0.4;"));
  EXPECT_EQ(Names("hero.SearchBySound(1000.0, 1)"), "a");
}

TEST_F(CharacterQueryTest, HoldingMovesBetweenHoldersAndReleases) {
  Character* a = world->characters.Find("a");
  ASSERT_TRUE(Run("hero.HoldCharacter(a, \"bone1\");"));
  EXPECT_EQ(Int("hero.refTo == a ? 1 : 0"), 1);
  EXPECT_EQ(Int("a.refFrom == hero ? 1 : 0"), 1);
  EXPECT_FALSE(a->inWorld);
  Frames(4);
  // a stands on the hero's "bone1", 50 units along the hero's chain.
  EXPECT_NEAR(Float("a.GetDistanceCharacter(hero)"), 50, 0.5f);
  // A held character cannot hold; b takes a over, and the hero lets go of it.
  ASSERT_TRUE(Run("a.HoldCharacter(c, \"bone1\"); b.HoldCharacter(a, \"bone1\");"));
  EXPECT_EQ(Int("a.refTo == null ? 1 : 0"), 1);
  EXPECT_EQ(Int("hero.refTo == null ? 1 : 0"), 1);
  EXPECT_EQ(Int("b.refTo == a ? 1 : 0"), 1);
  Frames(4);
  EXPECT_NEAR(Float("a.GetDistanceCharacter(b)"), 50, 0.5f);
  ASSERT_TRUE(Run("hero.ReleaseCharacter(); b.ReleaseCharacter();"));
  EXPECT_EQ(Int("a.refFrom == null ? 1 : 0"), 1);
  EXPECT_TRUE(a->inWorld);
  Frames(30);
  EXPECT_EQ(Int("a.groundState"), 0);  // back on the ground
}

// A held character released by its script: the holder's hands are empty (refTo null), it can
// hold another, and a holder released while holding puts its charge back on the ground.
TEST_F(CharacterQueryTest, ReleasingTheHeldOrTheHolderEndsTheHold) {
  ASSERT_TRUE(Run("b.HoldCharacter(a, \"bone1\");"));
  Frames(2);
  ASSERT_TRUE(Run("a.Release();"));
  Frames(2);
  EXPECT_EQ(Int("b.refTo == null ? 1 : 0"), 1);
  ASSERT_TRUE(Run("b.HoldCharacter(c, \"bone1\");"));
  EXPECT_EQ(Int("b.refTo == c ? 1 : 0"), 1);
  Frames(2);
  ASSERT_TRUE(Run("b.Release();"));
  Frames(30);
  EXPECT_EQ(Int("c.refFrom == null ? 1 : 0"), 1);
  EXPECT_TRUE(world->characters.Find("c")->inWorld);
  EXPECT_EQ(Int("c.groundState"), 0);
}

// Places that are not numbers, from every way a script puts a character or an object in the
// world, reach the physics world's sweep as its lowest place: the world goes on, and nothing
// is undefined on the way (the address+undefined build checks the conversions).
TEST_F(CharacterQueryTest, PlacesThatAreNotNumbersLeaveTheWorldGoingOn) {
  ASSERT_TRUE(Run("nan <- 0.0 / 0.0; inf <- 1.0e30 * 1.0e30;"));
  for (const char* script : {"n <- world.CreateCharacter(\"n\", \"data/chara/hero.mot\", V(nan, 0.0, nan), null);",
                             "a.Warp(V(nan, nan, nan));", "a.vx = nan; a.vy = inf;", "b.Jump(nan);",
                             "c.SetMoveType(3); c.SetForce(nan, inf, 0.0, nan, 0.0, 0.0);"}) {
    SCOPED_TRACE(script);
    ASSERT_TRUE(Run(script));
    Frames(4);
  }
  EXPECT_EQ(Int("n == null ? 1 : 0"), 0);
  EXPECT_EQ(Int("hero.groundState"), 0);
  EXPECT_NEAR(Float("hero.x"), 500, 0.5f);
}

TEST_F(CharacterQueryTest, ReleasedNextToAWallStaysOutOfIt) {
  // b holds a at the end of its chain, turned towards the wall: the node lies in the wall.
  ASSERT_TRUE(Run("b.Warp(V(2935.0, 500.0, 0.0)); b.direction = 90.0; b.HoldCharacter(a, \"bone1\");"));
  Frames(4);
  Character* a = world->characters.Find("a");
  EXPECT_GT(a->vPos.x + a->radius, 2990);  // held inside the wall
  ASSERT_TRUE(Run("b.ReleaseCharacter();"));
  EXPECT_LE(a->vPos.x + a->radius, 2990 + 2.5f);  // placed at the wall's face
  EXPECT_GT(a->vPos.x, 2935);
}

// A holder with a body volume around the bone it holds with: the placement sweep passes over
// the holder's own volumes, so the released one stands where it was held, not on the holder.
TEST_F(CharacterQueryTest, ReleasedByAHolderWithBodyVolumes) {
  auto volume = std::make_unique<CBoundingSphere>();
  volume->name = "bone0";
  volume->x = 25;  // half way along the chain, at the sweep's height
  volume->z = 30;
  volume->radius = 20;
  WriteFigure("data/chara/bulky.mot", nullptr, std::move(volume));
  ASSERT_TRUE(Run("big <- world.CreateCharacter(\"big\", \"data/chara/bulky.mot\", V(2500.0, 2500.0, 0.0), null);"));
  Character* big = world->characters.Find("big");
  ASSERT_NE(big, nullptr);
  ASSERT_FALSE(big->bodyVolumes.empty());
  Frames(3);
  ASSERT_TRUE(Run("big.HoldCharacter(a, \"bone1\");"));
  Frames(4);
  ASSERT_NEAR(Float("a.GetDistanceCharacter(big)"), 50, 0.5f);
  const float standing = Float("big.z");
  ASSERT_TRUE(Run("big.ReleaseCharacter();"));
  EXPECT_NEAR(Float("a.GetDistanceCharacter(big)"), 50, 2.0f);
  Frames(30);
  EXPECT_EQ(Int("a.groundState"), 0);
  EXPECT_GT(Float("a.GetDistanceCharacter(big)"), 45);
  EXPECT_NEAR(Float("big.z"), standing, 1.0f) << "nobody climbed onto the holder";
}

// A character's Init or BeginKeyFrame that releases the world: the world goes after the call
// or the frame, never under the character's feet.
TEST_F(CharacterTest, TheWorldReleasedFromACharactersCallbacks) {
  Scripts()["data/chara/hero.nut"] = "function Init(data) { ReleaseWorld(); }";
  ASSERT_TRUE(Run(kMake));
  EXPECT_EQ(GetWorld(), nullptr);
  Frames(2);

  Scripts()["data/chara/hero.nut"] = "function Init(data) {} function BeginKeyFrame() { ReleaseWorld(); }";
  CreateWorld(nullptr);
  GetWorld()->SetState(0);
  ASSERT_TRUE(Run(kMake + std::string("hero.SetMotion(1, 0, false);")));
  Frames(12);
  EXPECT_EQ(GetWorld(), nullptr);
  EXPECT_FALSE(Run("hero.x = 1.0;"));
  world = nullptr;
}

}  // namespace

namespace {

float Yaw(const platform::D3DXMATRIX& m) { return std::atan2(m._12, m._11) * 57.29578f; }
float Turn(float degrees) { return std::remainder(degrees, 360.0f); }

class HeadTest : public CharacterTest {
 protected:
  // The headed figure under its own folder (the plain figure's files keep their names).
  void WriteHeaded(const std::string& folder, const std::string& headBone) {
    for (auto& [path, bytes] :
         testsupport::MakeFigureFiles(folder, "hero.mot", "data/chara/hero.nut", nullptr, 50, 10, nullptr, headBone)
             .files)
      game.Write(path, bytes);
  }
  // The headed figure made as a character whose Init picks head mesh and take 0.
  Character* CreateHeaded(const std::string& folder) {
    WriteHeaded(folder, "Bip01 Head");
    Scripts()["data/chara/hero.nut"] = "function Init(data) { this.meshIndexHead = 0; this.takeIndexHead = 0; }";
    if (!Run("h <- world.CreateCharacter(\"h\", \"" + folder + "hero.mot\", V(500.0, 500.0, 0.0), null);"))
      return nullptr;
    return world->characters.Find("h");
  }
  // The head stands on the head bone, turned by its own take's angle, and its skin follows.
  void ExpectHeadOnItsBone(Character* h, float headTurn) {
    const platform::D3DXMATRIX& bone = h->headNode->modelMatrix;
    const platform::D3DXMATRIX& head = h->headTakes.root->modelMatrix;
    EXPECT_NEAR(head._41, bone._41, 1e-3f);
    EXPECT_NEAR(head._42, bone._42, 1e-3f);
    EXPECT_NEAR(head._43, bone._43, 1e-3f);
    EXPECT_NEAR(Turn(Yaw(head) - Yaw(bone)), headTurn, 1e-2f);
    h->headMesh.UpdateWorldMatrix();
    const platform::D3DXMATRIX& palette = h->headMesh.root->firstChild->skinControllers.at(0).palette.at(0);
    EXPECT_NEAR(palette._41, head._41, 1e-3f);
    EXPECT_NEAR(palette._42, head._42, 1e-3f);
  }
};

// The head mesh plays the body's take by its name on its own take controller (the head's
// file holds the takes in another order) and sits on the body's "Bip01 Head" bone wherever
// the take moves it, also right after a script starts a take between the character's
// updates; the head bone's heading is the face's.
TEST_F(HeadTest, TheHeadSitsOnTheHeadBoneAndPlaysTheBodysTake) {
  Character* h = CreateHeaded("data/headed/");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->hasHead);
  EXPECT_EQ(Int("h.meshIndexHead"), 0);
  EXPECT_EQ(world->characters.MeshFiles(1).at("h"), "data/headed/head.msh");
  ASSERT_NE(h->headNode, nullptr);
  ASSERT_NE(h->headTakes.root, nullptr);
  ExpectHeadOnItsBone(h, 0);  // placed before the first update draws it
  Frames(4);
  ExpectHeadOnItsBone(h, 0);
  EXPECT_FLOAT_EQ(h->directionFace, h->direction);
  const platform::D3DXVECTOR3 standing = TranslationOf(h->headNode->modelMatrix);

  ASSERT_TRUE(Run("h.SetMotion(1, 0, false);"));
  ExpectHeadOnItsBone(h, 40);
  bool turned = false;
  for (int frame = 0; frame < 12; ++frame) {
    Frames(1);
    SCOPED_TRACE(frame);
    ExpectHeadOnItsBone(h, 40);
    const platform::D3DXVECTOR3 d = TranslationOf(h->headNode->modelMatrix) - standing;
    if (D3DXVec3Length(&d) > 20 && std::fabs(Turn(h->directionFace - h->direction)) > 45) turned = true;
  }
  EXPECT_TRUE(turned) << "the swing carried the head bone, and the face, round";
  ASSERT_TRUE(Run("h.SetMotion(0, 0, false);"));
  Frames(2);
  ExpectHeadOnItsBone(h, 0);
}

// On the program's device (recording backend) the head is queued with the body, both by the
// body's detail mask: a figure at no band (0xFF, well out of view) queues neither mesh.
class HeadDrawTest : public OnProgramDevice<HeadTest> {
 protected:
  // The mesh nodes queued into every pass.
  static int Queued() {
    int n = 0;
    for (int32_t pass = 0; pass < RenderManager::kPassCount; ++pass)
      if (RenderPass* p = RenderManager::Instance().GetPass(pass)) n += p->nodeCount;
    return n;
  }
};

TEST_F(HeadDrawTest, TheHeadIsDrawnWithTheBodyByItsDetailMask) {
  Character* h = CreateHeaded("data/drawn/");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->hasHead);
  RenderManager& manager = RenderManager::Instance();
  struct Case {
    int8_t mask;
    int queued;
  };
  for (const Case& c : {Case{1, 2}, Case{int8_t(0xFF), 0}}) {
    SCOPED_TRACE(int(c.mask));
    manager.ClearQueues();
    h->detailMask = c.mask;
    h->isNear = false;
    h->Render();
    EXPECT_EQ(Queued(), c.queued);
  }
}

// A body mesh whose skin does not name the head bone (the head is a mesh of its own): the
// bone is still evaluated at every detail level, and the head still follows the swing.
TEST_F(HeadTest, TheHeadFollowsABoneTheBodyMeshDoesNotBind) {
  WriteHeaded("data/bare/", "Bip01 Head");
  testsupport::MeshFileShape body;
  body.meshes[0].bones = 2;
  body.meshes[0].length = 50;
  body.meshes[0].halfWidth = 10;
  game.Write("data/bare/body.msh", testsupport::MeshFile(body));
  Scripts()["data/chara/hero.nut"] = "function Init(data) { this.meshIndexHead = 0; this.takeIndexHead = 0; }";
  ASSERT_TRUE(Run("h <- world.CreateCharacter(\"h\", \"data/bare/hero.mot\", V(500.0, 500.0, 0.0), null);"));
  Character* h = world->characters.Find("h");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->hasHead);
  Frames(4);
  const platform::D3DXVECTOR3 standing = TranslationOf(h->headNode->modelMatrix);
  ASSERT_TRUE(Run("h.SetMotion(1, 0, false);"));
  float moved = 0;
  for (int frame = 0; frame < 12; ++frame) {
    Frames(1);
    SCOPED_TRACE(frame);
    EXPECT_GE(int(h->detailMask), 0);  // drawn in a band: the tree is evaluated at that level
    ExpectHeadOnItsBone(h, 40);
    const platform::D3DXVECTOR3 at = TranslationOf(h->headTakes.root->modelMatrix), d = at - standing;
    moved = std::max(moved, D3DXVec3Length(&d));
  }
  EXPECT_GT(moved, 20) << "the head went round with the swing";
}

// A head that cannot be had leaves the character without one and made all the same:
// meshIndexHead and takeIndexHead go back to -1, and the head map names what was asked for.
TEST_F(HeadTest, AHeadThatCannotBeHadLeavesTheFigureWithoutOne) {
  struct Case {
    const char* what;
    const char* headBone;
    const char* init;
    bool damagedMesh;
    const char* recorded;
  };
  int n = 0;
  for (const Case& c : {Case{"no head entry of that index", "Bip01 Head", "meshIndexHead = 2; takeIndexHead = 0;", false, "null"},
                        Case{"a damaged head mesh", "Bip01 Head", "meshIndexHead = 0; takeIndexHead = 0;", true, "head.msh"},
                        Case{"no head take set of that index", "Bip01 Head", "meshIndexHead = 0; takeIndexHead = 3;", false, "head.msh"},
                        Case{"a body without the head bone", "Bip01 Neck", "meshIndexHead = 0; takeIndexHead = 0;", false, "head.msh"}}) {
    SCOPED_TRACE(c.what);
    const std::string folder = "data/head" + std::to_string(n++) + "/";
    WriteHeaded(folder, c.headBone);
    if (c.damagedMesh) game.Write(folder + "head.msh", {1, 2, 3});
    Scripts()["data/chara/hero.nut"] = std::string("function Init(data) { this.") + c.init + " }";
    ASSERT_TRUE(Run("h <- world.CreateCharacter(\"h\", \"" + folder + "hero.mot\", V(500.0, 500.0, 0.0), null);"));
    ASSERT_EQ(Int("h == null ? 1 : 0"), 0);
    Character* h = world->characters.Find("h");
    EXPECT_FALSE(h->hasHead);
    EXPECT_EQ(h->headMesh.root, nullptr);
    EXPECT_EQ(Int("h.meshIndexHead"), -1);
    EXPECT_EQ(Int("h.takeIndexHead"), -1);
    const std::string recorded = c.recorded == std::string("null") ? "null" : folder + c.recorded;
    EXPECT_EQ(world->characters.MeshFiles(1).at("h"), recorded);
    ASSERT_TRUE(Run("h.SetMotion(1, 0, false);"));
    Frames(2);
    ASSERT_TRUE(Run("h.Release();"));
    Frames(2);
  }
}

}  // namespace
