// The world's items through the script face: kinds and their values, the free body that
// falls onto the ground and that no query finds, and the items that cannot be made.
#include "kinds_fixture.h"
#include "world3d/item.h"
#include "world3d_fixture.h"

using namespace world3dtest;

namespace {

constexpr int32_t kSword = 7, kBottle = 3, kBroken = 9;

class ItemTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    BindItem();
    folder_ = std::make_unique<testsupport::GameFolder>("kn_items_");
    folder_->Write("data/item/sword.msh", SmallModel(10, 5));
    KindRecipe sword{kSword, 0};
    sword.values = {11, 2, 30, 4, 5, 6, 7};
    sword.flags = {false, true, false};
    sword.functionName = "icon_sword";
    KindRecipe bottle{kBottle, 0};
    bottle.values = {1, 1};
    bottle.flags = {false, false, true};
    KindRecipe broken{kBroken, 1};  // its model does not exist
    folder_->Write("data/item/kinds.dat",
                   KindFile({{"data/item/sword.msh", 0}, {"data/item/missing.msh", 0}}, {sword, bottle, broken}));
    ASSERT_TRUE(Run("function V(x, y, z) { local v = Vector3(); v.x = x; v.y = y; v.z = z; return v; }"
                    "local p = WorldProperty(); p.itemName = \"data/item/kinds.dat\"; CreateWorld(p);"));
    world = GetWorld();
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 10;
    ground.nodeFlags = 0x22;  // items rest on flag-0x02 terrain only
    terrain_.reset(MakeTerrainRoot({MakeTerrainMesh(ground)}));
    ASSERT_TRUE(world->CreateTerrainFrom(terrain_.get()));
    world->SetState(0);
  }
  void TearDown() override {
    ReleaseWorld();
    terrain_.reset();
    WorldTest::TearDown();
    folder_.reset();
  }

  World* world = nullptr;

 private:
  std::unique_ptr<testsupport::GameFolder> folder_;
  std::unique_ptr<CMeshRoot> terrain_;
};

TEST_F(ItemTest, KindsGiveTheirValues) {
  ASSERT_TRUE(Run("::sword <- world.CreateItem(\"blade\", 7, V(100.0, 200.0, 300.0));"
                  "::bottle <- world.CreateItem(\"flask\", 3, V(0.0, 0.0, 50.0));"));
  struct Field {
    const char* expression;
    SQInteger value;
  };
  const Field fields[] = {
      {"sword.id", 0},  // the kind's record index, not its number
      {"bottle.id", 1},
      {"sword.atk", 11},
      {"sword.type", 2},
      {"sword.lifeMax", 30},
      {"sword.breakRate", 4},
      {"sword.def", 5},
      {"sword.seType", 6},
      {"sword.hitCount", 7},
      {"sword.forceEquip", 1},
      {"sword.carry", 0},
      {"bottle.forceEquip", 0},
      {"bottle.carry", 1},
      {"bottle.hitCount", 0},  // fewer values than seven: the rest read 0
      {"sword.name == \"blade\" && sword.iconImageName == \"icon_sword\"", 1},
      {"sword.isVisible", 1},
      {"sword.owner == null", 1},
      {"sword.x == 100.0 && sword.y == 200.0 && sword.z == 300.0", 1},
  };
  for (const Field& f : fields) EXPECT_EQ(Int(f.expression), f.value) << f.expression;
  // Unknown kinds and models that do not load give null and leave nothing behind.
  EXPECT_EQ(Int("world.CreateItem(\"none\", 99, V(0.0, 0.0, 0.0)) == null"), 1);
  EXPECT_EQ(Int("world.CreateItem(\"broken\", 9, V(0.0, 0.0, 0.0)) == null"), 1);
  EXPECT_EQ(world->items.UpdateList().size(), 2u);
  EXPECT_EQ(world->items.RenderList().size(), 2u);
}

TEST_F(ItemTest, FreeItemsFallAndNoQueryFindsThem) {
  ASSERT_TRUE(Run("::sword <- world.CreateItem(\"blade\", 7, V(500.0, 500.0, 300.0));"));
  world->Update();
  EXPECT_FLOAT_EQ(Float("sword.z"), 300.0f);  // until the first physics step
  for (int i = 0; i < 120; ++i) world->Update();
  // At rest on the ground: the box is 16 units below the centre, 4 of margin; the model's
  // origin is the centre less the bounds' centre.
  EXPECT_NEAR(Float("sword.z"), 20.0f, 4.0f);
  EXPECT_NEAR(Float("sword.x"), 500.0f, 10.0f);
  // The engine's query masks (camera pick, object tests) pass through the item to the ground.
  for (const char* mask : {"0x0001", "0x7801"}) {
    ASSERT_TRUE(Run(std::string("::hit <- Vector3(); ::found <- world.RayTest(hit, V(500.0, 500.0, 400.0), "
                                "V(500.0, 500.0, -100.0), ") + mask + ");"));
    EXPECT_EQ(Int("found"), 1) << mask;
    EXPECT_NEAR(Float("hit.z"), 0.0f, 0.01f) << mask;
  }

  // Released: its body leaves the physics world at once (nothing updates items, so the
  // manager lets go of it only at the next Reset) and its instance is empty.
  ASSERT_TRUE(Run("kept <- sword; sword.Release();"));
  EXPECT_EQ(world->physics.world->getNumCollisionObjects(), 1);  // the ground alone
  ASSERT_TRUE(Run("::hit <- Vector3(); ::found <- world.RayTest(hit, V(500.0, 500.0, 400.0), V(500.0, 500.0, -100.0), -1);"));
  EXPECT_NEAR(Float("hit.z"), 0.0f, 0.01f) << "nothing is left lying where it was";
  EXPECT_FALSE(Run("kept.z = 1.0;"));
  for (int i = 0; i < 4; ++i) world->Update();
  EXPECT_EQ(world->physics.world->getNumCollisionObjects(), 1);
  ASSERT_TRUE(Run("world.Reset();"));
  EXPECT_EQ(world->items.UpdateList().size(), 0u);
  EXPECT_EQ(world->physics.world->getNumCollisionObjects(), 1);
}

}  // namespace

namespace {

// The physics world holds 16,384 objects (its broadphase has that many handles): the item past
// the last free handle is a script error the script can catch, and the world goes on.
TEST_F(ItemTest, AnItemPastTheLastFreeHandleIsAScriptError) {
  const int free = world->physics.world->FreeHandles();
  ASSERT_GT(free, 0);
  ASSERT_TRUE(Run(R"(
    ::made <- 0; ::said <- ""; ::kept <- [];
    try {
      for (local i = 0; i < 17000; i++) {
        kept.append(world.CreateItem("blade", 7, V((i % 32) * 40.0, ((i / 32) % 32) * 40.0, 100.0 + (i / 1024) * 50.0)));
        ::made++;
      }
    } catch (e) {
      ::said = e;
    }
  )"));
  EXPECT_EQ(Int("made"), free);
  EXPECT_EQ(Int("said.find(\"CreateItem: the 3D physics world has room for 0 more\") != null ? 1 : 0"), 1);
  EXPECT_EQ(world->physics.world->FreeHandles(), 0);
  world->Update();  // one step of the full world
  // Released, they make room again.
  ASSERT_TRUE(Run("foreach (item in kept) item.Release();\nkept = null;\nworld.Reset();"));
  EXPECT_EQ(world->physics.world->FreeHandles(), free);
}

}  // namespace
