// Items in characters' hands: a character finds the free items near it, takes one onto a node
// of its body, where it follows the node out of the physics world and is drawn with the
// holder, and lets it go; a node the holder lacks and a holder that goes leave it free.
#include "kinds_fixture.h"
#include "character_fixture.h"
#include "world3d/item.h"

using namespace world3dtest;

namespace {

class ItemHoldingTest : public CharacterTest {
 protected:
  void SetUp() override {
    CharacterTest::SetUp();
    BindItem();
    game.Write("data/item/sword.msh", SmallModel(10, 5));
    game.Write("data/item/kinds.dat", KindFile({{"data/item/sword.msh", 0}}, {{7, 0}}));
    ASSERT_TRUE(world->items.Load("data/item/kinds.dat"));
    ASSERT_TRUE(Run("hero <- world.CreateCharacter(\"hero\", \"data/chara/hero.mot\", V(500.0, 500.0, 0.0), null);"
                    "near <- world.CreateItem(\"near\", 7, V(560.0, 500.0, 20.0));"
                    "far <- world.CreateItem(\"far\", 7, V(500.0, 700.0, 20.0));"));
    Frames(20);
  }
  Item* ItemNamed(const char* name) { return static_cast<Item*>(Sqrat::RootTable(vm).GetSlot(name).GetInstance()); }
  // The world position of the hero's body node.
  platform::D3DXVECTOR3 NodePosition(const char* node) {
    auto* hero = static_cast<Character*>(Sqrat::RootTable(vm).GetSlot("hero").GetInstance());
    const platform::D3DXMATRIX& m = hero->bodyTakes.FindNode(node)->modelMatrix;
    return {m._41, m._42, m._43};
  }
  // Where the item's body is (it goes back into the world on the node's last place).
  static btVector3 BodyAt(Item* item) { return item->body->getWorldTransform().getOrigin(); }
  bool InWorld(Item* item) {
    return world->physics.world->getCollisionObjectArray().findLinearSearch(item->body) <
           world->physics.world->getNumCollisionObjects();
  }
};

TEST_F(ItemHoldingTest, PickUpCarryAndDrop) {
  // Searches find the free items within range, nearest first.
  EXPECT_EQ(Int("hero.SearchItem(100.0).len()"), 1);
  EXPECT_EQ(Int("hero.SearchItem(300.0).len()"), 2);
  EXPECT_EQ(Int("hero.SearchItem(300.0)[0].name == \"near\""), 1);
  EXPECT_EQ(Int("hero.SearchItem(30.0).len()"), 0);

  // Held: out of the physics world, on the node, and no longer found.
  Item* item = ItemNamed("near");
  ASSERT_TRUE(Run("hero.HoldItem(near, \"bone1\");"));
  EXPECT_TRUE(item->IsHeld());
  EXPECT_FALSE(InWorld(item));
  Frames(4);
  platform::D3DXVECTOR3 hand = NodePosition("bone1");
  EXPECT_FLOAT_EQ(Float("near.x"), hand.x);
  EXPECT_FLOAT_EQ(Float("near.z"), hand.z);
  EXPECT_EQ(Int("hero.SearchItem(300.0).len()"), 1);

  // Let go: back in the world where it was, found again.
  ASSERT_TRUE(Run("hero.ReleaseItem(near);"));
  EXPECT_FALSE(item->IsHeld());
  EXPECT_TRUE(InWorld(item));
  EXPECT_EQ(Int("hero.SearchItem(300.0).len()"), 2);

  // A node the holder lacks: the item stays free at its last place.
  ASSERT_TRUE(Run("hero.HoldItem(near, \"bone1\");"));
  Frames(2);
  hand = NodePosition("bone1");
  ASSERT_TRUE(Run("hero.HoldItem(near, \"tail\");"));
  EXPECT_FALSE(item->IsHeld());
  EXPECT_TRUE(InWorld(item));
  EXPECT_NEAR(BodyAt(item).x(), hand.x, 0.5f);
  EXPECT_NEAR(BodyAt(item).y(), hand.y, 0.5f);
  // Anything but an item is not taken.
  ASSERT_TRUE(Run("hero.HoldItem(hero, \"bone1\"); hero.HoldItem(null, \"bone1\");"));
}

TEST_F(ItemHoldingTest, AGoneHolderDropsTheItemWhereItWas) {
  Item* item = ItemNamed("near");
  ASSERT_TRUE(Run("hero.HoldItem(near, \"bone1\");"));
  Frames(3);
  const platform::D3DXVECTOR3 hand = NodePosition("bone1");
  ASSERT_TRUE(Run("hero.Release();"));
  // The update and the render preparation let go of the character; the next transform step
  // finds the holder gone.
  Frames(1);
  world->Render();
  Frames(1);
  EXPECT_FALSE(item->IsHeld());
  EXPECT_TRUE(InWorld(item));
  EXPECT_NEAR(BodyAt(item).x(), hand.x, 0.5f);
  EXPECT_NEAR(BodyAt(item).y(), hand.y, 0.5f);
}

}  // namespace
