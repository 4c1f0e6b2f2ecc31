// The managers of the world's objects: an object's two references (update and render list),
// when each list lets go of an inactive object, and the handles that name them once they are
// gone; then the World's own managers in its frame, reset and release.
#include <functional>
#include <string>
#include <vector>

#include "world3d/character.h"
#include "world3d/item.h"
#include "world3d/object.h"
#include "world3d/vehicle.h"
#include "world3d_fixture.h"

using namespace world3dtest;

namespace {

std::vector<std::string> g_log;

// A kind that writes its calls to the log as "<call><id>": U update, O OnRelease, T transform,
// R render, D destroyed.
struct Probe : CRenderObjectBase {
  int id = 0;
  std::function<void(Probe&)> onUpdate, onRelease;
  ~Probe() override { Note("D"); }
  void Note(const char* what) const { g_log.push_back(what + std::to_string(id)); }
  void Update() override {
    Note("U");
    if (onUpdate) onUpdate(*this);
  }
  void OnRelease() override {
    Note("O");
    if (onRelease) onRelease(*this);
  }
  void UpdateTransform() override { Note("T"); }
  void Render() override { Note("R"); }
};

using Manager = TRenderObjectManager<Probe>;

class ObjectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
  // Created and initialised as the kinds do: in both lists.
  Probe* Make(int id) {
    Probe* p = manager.Create();
    p->id = id;
    manager.AddToRenderList(p);
    return p;
  }
  std::string Log() {
    std::string joined;
    for (const std::string& entry : g_log) joined += (joined.empty() ? "" : " ") + entry;
    g_log.clear();
    return joined;
  }
  Manager manager;
};

TEST_F(ObjectManagerTest, InactiveObjectLeavesEachListAtItsNextWalkInEitherOrder) {
  struct Case {
    bool renderFirst;
    const char* first;
    const char* second;
  };
  for (const Case& c : {Case{false, "O1 U2", "D1 R2"}, Case{true, "R2", "O1 D1 U2"}}) {
    SCOPED_TRACE(c.renderFirst ? "render first" : "update first");
    manager.ReleaseAll();
    Probe* gone = Make(1);
    Make(2);
    const Handle handle = gone->handle;
    Log();
    gone->isActive = false;  // as a script's Release between frames
    EXPECT_EQ(gone->referenceCount, 2);
    auto walk = [this](bool render) { render ? manager.Render() : manager.Update(); };
    walk(c.renderFirst);
    EXPECT_EQ(Log(), c.first);
    ASSERT_EQ(manager.Get(handle), gone);  // one list still holds it
    EXPECT_EQ(gone->referenceCount, 1);
    walk(!c.renderFirst);
    EXPECT_EQ(Log(), c.second);
    EXPECT_EQ(manager.Get(handle), nullptr);
    EXPECT_EQ(manager.UpdateList().size(), 1u);
    EXPECT_EQ(manager.RenderList().size(), 1u);
    // Transforms reach every object of the update list.
    manager.UpdateTransforms();
    EXPECT_EQ(Log(), "T2");
  }
}

TEST_F(ObjectManagerTest, ObjectThatDeactivatesInItsUpdateLeavesInTheSamePass) {
  Probe* a = Make(1);
  Make(2);
  a->onUpdate = [](Probe& self) { self.isActive = false; };
  Log();
  manager.Update();
  EXPECT_EQ(Log(), "U1 O1 U2");
  manager.Update();
  EXPECT_EQ(Log(), "U2");
}

TEST_F(ObjectManagerTest, FailedInitialisationIsDestroyedAtOnceAndNeverRendered) {
  Make(1);
  Probe* failed = manager.Create();
  failed->id = 2;
  const Handle handle = failed->handle;
  manager.RemoveObject(failed, manager.UpdateList());  // the kinds' undo of a failed init
  EXPECT_EQ(Log(), "D2");
  EXPECT_EQ(manager.Get(handle), nullptr);
  manager.Update();
  manager.Render();
  EXPECT_EQ(Log(), "U1 R1");
  // Removing what a list does not hold does nothing.
  Probe* kept = manager.UpdateList().front();
  manager.RemoveObject(kept, manager.UpdateList());
  manager.RemoveObject(kept, manager.UpdateList());
  EXPECT_EQ(kept->referenceCount, 1);
  EXPECT_EQ(Log(), "");
}

TEST_F(ObjectManagerTest, SweepDropsOnlyTheInactive) {
  Make(1);
  Make(2);
  Log();
  manager.Sweep();
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(manager.UpdateList().size(), 2u);
  for (Probe* p : manager.UpdateList()) EXPECT_EQ(p->referenceCount, 2);

  manager.UpdateList().back()->isActive = false;
  manager.Sweep();
  EXPECT_EQ(Log(), "O2");
  manager.Render();
  EXPECT_EQ(Log(), "R1 D2");
}

TEST_F(ObjectManagerTest, ReleaseAllCallsOnReleaseOfInactiveObjectsNotYetSwept) {
  Make(1);
  Probe* idle = Make(2);
  Make(3);
  idle->isActive = false;
  Log();
  manager.ReleaseAll();
  EXPECT_EQ(Log(), "O1 O2 O3 D1 D2 D3");
  EXPECT_TRUE(manager.UpdateList().empty());
  EXPECT_TRUE(manager.RenderList().empty());
  manager.Update();
  manager.Render();
  EXPECT_EQ(Log(), "");
}

TEST_F(ObjectManagerTest, ReleaseAllFromInsideAWalkStopsTheWalk) {
  Probe* a = Make(1);
  Probe* b = Make(2);
  Make(3);
  a->onUpdate = [this](Probe&) { manager.ReleaseAll(); };
  Log();
  manager.Update();
  // The updating object outlives its own Update; the rest are never updated.
  EXPECT_EQ(Log(), "U1 O1 O2 O3 D2 D3 D1");
  EXPECT_TRUE(manager.UpdateList().empty());

  a = Make(4);
  b = Make(5);
  a->isActive = false;
  a->onRelease = [this](Probe&) { manager.ReleaseAll(); };
  Log();
  manager.Sweep();
  EXPECT_EQ(Log(), "O4 O5 D5 D4");
  (void)b;
}

TEST_F(ObjectManagerTest, HandlesOfDestroyedObjectsStayNullWhenTheirSlotIsReused) {
  Probe* first = Make(1);
  const Handle old = first->handle;
  first->isActive = false;
  manager.Update();
  manager.Render();
  ASSERT_EQ(manager.Get(old), nullptr);
  Probe* next = Make(2);
  EXPECT_EQ(next->handle.index, old.index);  // the freed slot is reused first
  EXPECT_NE(next->handle.serial, old.serial);
  EXPECT_EQ(manager.Get(old), nullptr);
  EXPECT_EQ(manager.Get(next->handle), next);
  EXPECT_EQ(next->referenceCount, 2);
  manager.ReleaseAll();
  EXPECT_EQ(manager.Get(next->handle), nullptr);
  // A manager destroyed with objects in its lists destroys them.
  {
    Manager local;
    Probe* p = local.Create();
    p->id = 9;
    local.AddToRenderList(p);
    Log();
  }
  EXPECT_EQ(Log(), "D9");
}

using WorldManagersTest = WorldTest;

// The world's frame, reset and release through its managers: the running frame updates
// objects and vehicles, never items; Reset sweeps items, vehicles and objects, not characters.
TEST_F(WorldManagersTest, FrameResetAndReleaseReachTheManagers) {
  World* world = MakeTerrainWorld();
  auto make = [](auto& manager) {
    auto* p = manager.Create();
    manager.AddToRenderList(p);
    // The managers' flag (a character has an isActive of its own).
    static_cast<CRenderObjectBase*>(p)->isActive = false;
    return p->handle;
  };
  const Handle c = make(world->characters), o = make(world->objects), i = make(world->items), v = make(world->vehicles);
  world->SetState(0);
  world->count = 2;  // a physics frame: characters are not updated
  world->Update();
  EXPECT_EQ(world->characters.UpdateList().size(), 1u);
  EXPECT_TRUE(world->objects.UpdateList().empty());
  EXPECT_TRUE(world->vehicles.UpdateList().empty());
  EXPECT_EQ(world->items.UpdateList().size(), 1u);
  world->Update();  // a character frame
  EXPECT_TRUE(world->characters.UpdateList().empty());
  // The render lists still hold them until the render preparation walks them.
  EXPECT_NE(world->objects.Get(o), nullptr);
  world->Render();
  EXPECT_EQ(world->characters.Get(c), nullptr);
  EXPECT_EQ(world->objects.Get(o), nullptr);
  EXPECT_EQ(world->vehicles.Get(v), nullptr);
  EXPECT_NE(world->items.Get(i), nullptr);

  ASSERT_TRUE(Run("world.Reset();"));
  EXPECT_TRUE(world->items.UpdateList().empty());
  make(world->characters);
  ASSERT_TRUE(Run("world.Reset();"));
  EXPECT_EQ(world->characters.UpdateList().size(), 1u);
  EXPECT_EQ(world->characters.collisionRoot, &world->collisionRoot);
  make(world->items);
  ASSERT_TRUE(Run("ReleaseWorld();"));  // objects still in their lists go with the world
  EXPECT_EQ(GetWorld(), nullptr);
}

}  // namespace
