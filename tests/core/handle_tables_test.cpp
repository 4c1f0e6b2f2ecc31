/*
 * Tests handle tables, the object manager and resource cache that use them, and a pooling base
 * class. A handle pairs a slot index with a serial; a released slot is reused under a new serial,
 * so old handles look up as null. The tests keep old handles on purpose to try this, and count
 * live objects to see that each is destroyed once.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "core/handle_manager.h"
#include "core/object_manager.h"
#include "core/pool_object.h"
#include "core/resource_cache.h"
#include "platform/system.h"
#include "support/allocation_cap.h"

namespace {

struct Record {
  int value;
};

TEST(HandleManager, ReuseOrderAndStaleHandles) {
  CHandleManager<Record> table;
  Handle h[6];
  for (auto& x : h) table.Create(x)->value = 7;
  EXPECT_EQ(table.GetCount(), 6);
  EXPECT_EQ(h[0].serial, 1);

  // Create, release, create: same slot, new serial, the old handle looks up as null.
  Handle first = h[2];
  table.Release(first);
  Handle again;
  Record* r = table.Create(again);
  EXPECT_EQ(again.index, first.index);
  EXPECT_NE(again.serial, first.serial);
  EXPECT_EQ(r->value, 7) << "a reused record is left as its previous user left it";
  EXPECT_EQ(table.Get(first), nullptr);
  EXPECT_EQ(table.Get(again), r);

  // Released 3 then 5: the next two creations give 5, then 3.
  table.Release(h[3]);
  table.Release(h[5]);
  table.Release(h[5]);  // a second release of the same handle changes nothing
  Handle a, b, c;
  table.Create(a);
  table.Create(b);
  table.Create(c);
  EXPECT_EQ(a.index, 5);
  EXPECT_EQ(b.index, 3);
  EXPECT_EQ(c.index, 6) << "the double release must not have put slot 5 on the free list twice";

  // Null and out-of-range handles.
  table.Release(h[0]);
  EXPECT_EQ(table.Get(Handle{}), nullptr) << "the null handle with slot 0 free";
  EXPECT_EQ(table.Get(0, 0), nullptr);
  EXPECT_EQ(table.Get(99, 1), nullptr);
  EXPECT_EQ(table.Get(-1, 1), nullptr);
  table.Release(99, 1);
}

TEST(HandleManager, SerialWrapsToOne) {
  CHandleManager<int*> table;
  // The next serial is one above the counter, 4294967280. The one after it is 1 and not 0, since a
  // handle of index 0 and serial 0 is the null handle.
  table.SetSerialCounterForTest(4294967279u);
  Handle a, b;
  table.Create(a);
  table.Create(b);
  EXPECT_EQ(static_cast<uint32_t>(a.serial), 4294967280u);
  EXPECT_EQ(b.serial, 1);
  EXPECT_NE(table.Get(a), nullptr);
  EXPECT_EQ(*table.Get(b), nullptr) << "pointer slots start null";
}

// alive follows construction and destruction, so a missed or doubled destructor call shows in the
// count.
struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
  int payload = 0;
};

TEST(HandleManagerEx, ConstructsInPlaceAndReusesMemory) {
  {
    CHandleManagerEx<Counted> table;
    Handle a, b;
    Counted* pa = table.Create(a);
    table.Create(b);
    EXPECT_EQ(Counted::alive, 2);
    table.Release(a);
    EXPECT_EQ(Counted::alive, 1);
    table.Release(a);
    EXPECT_EQ(Counted::alive, 1) << "a stale release destroys nothing";
    Handle c;
    EXPECT_EQ(table.Create(c), pa) << "the slot's object memory is reused";
    EXPECT_EQ(Counted::alive, 2);
  }
  EXPECT_EQ(Counted::alive, 0) << "the table destroys its live objects once";
}

// A table that cannot grow for want of memory refuses the creation and stays whole: the
// slots made afterwards are where their handles say.
template <class Table>
void GrowsAgainAfterARefusal() {
  Table table;
  Handle first;
  // Made before the memory cap, with a value the later records do not get, to see it survive the
  // refused growth.
  table.Create(first)->value = -1;
  int made = 0;
  {
    // The cap ends with this block, so the vector and the later creations can allocate again.
    testsupport::AllocationCap cap(16 * 1024);
    try {
      // The loop ends by bad_alloc. Create throws before made is raised, so made holds the number
      // of successes, and first brings the table's count to made + 1.
      for (;; ++made) {
        Handle h;
        table.Create(h)->value = made;
      }
    } catch (const std::bad_alloc&) {
    }
    EXPECT_GT(cap.Refused(), 0u);
  }
  EXPECT_EQ(table.GetCount(), made + 1);
  std::vector<Handle> later(200);
  for (size_t i = 0; i < later.size(); ++i) table.Create(later[i])->value = int(1000 + i);
  for (size_t i = 0; i < later.size(); ++i) {
    ASSERT_NE(table.Get(later[i]), nullptr) << i;
    EXPECT_EQ(table.Get(later[i])->value, int(1000 + i)) << i;
  }
  EXPECT_EQ(table.Get(first)->value, -1);
  EXPECT_EQ(table.GetCount(), made + 1 + int(later.size()));
}

TEST(HandleManager, ATableThatCannotGrowStaysWhole) {
  GrowsAgainAfterARefusal<CHandleManager<Record>>();
  GrowsAgainAfterARefusal<CHandleManagerEx<Record>>();
}

struct World : CObjectBase {
  static inline int alive = 0;
  World() { ++alive; }
  ~World() { --alive; }
};

TEST(ObjectManager, DestructionDropsOneReferenceEach) {
  {
    TObjectManagerBase<World> manager;
    World* a = manager.Create();
    World* b = manager.Create();
    EXPECT_EQ(a->referenceCount, 1);
    EXPECT_EQ(manager.Table().Get(a->handle), a);
    // The manager gives up one reference per object: a goes from 1 to 0 and b from 2 to 1, so b is
    // left for the table's own destructor.
    b->referenceCount = 2;  // someone else still holds b
    (void)b;
    EXPECT_EQ(World::alive, 2);
  }
  EXPECT_EQ(World::alive, 0) << "the table's destruction takes the rest";
}

struct Pooled : CPoolObject<Pooled> {
  double values[3] = {1, 2, 3};
};

TEST(PoolObject, ReusesBlocks) {
  auto* a = new Pooled;
  delete a;
  auto* b = new Pooled;
  // The block just freed is the next one handed out, so the addresses match.
  EXPECT_EQ(static_cast<void*>(a), static_cast<void*>(b));
  delete b;
}

// Gives both slash styles one spelling and leaves letter case alone, so a.png and A.png stay
// apart.
std::string Normalise(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '/' ? '\\' : c;
  return out;
}

TEST(ResourceCache, SharesNamesAndCountsUses) {
  platform::ScopedMessageBoxRecorder boxes;
  CHandleManager<Record> table;
  CResourceCache<Record> cache(&table, Normalise);

  Handle h1, h2, h3;
  // A non-null result is the slot the caller has to load into; null with a valid handle means the
  // name is already present.
  EXPECT_NE(cache.Acquire("data/tex/a.png", h1), nullptr) << "the first request loads";
  EXPECT_EQ(cache.Acquire("data\\tex\\a.png", h2), nullptr) << "the same normalised name is shared";
  EXPECT_EQ(h1, h2);
  EXPECT_NE(cache.Acquire("data/tex/A.png", h3), nullptr) << "letter case makes another entry";
  EXPECT_NE(h3, h1);

  // Starts as a non-null handle so that the reset by Acquire can be seen.
  Handle none{5, 5};
  EXPECT_EQ(cache.Acquire(nullptr, none), nullptr);
  EXPECT_TRUE(none.IsNull());

  // Release returns the uses left: the name was acquired twice, so 1 and then 0. At 0 the caller
  // frees the table slot itself, and one more release gives -1 and an error box.
  EXPECT_EQ(cache.Release(h1.index), 1);
  EXPECT_EQ(cache.Release(h1.index), 0);
  table.Release(h1);
  EXPECT_EQ(cache.Release(h1.index), -1);
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_TRUE(boxes.Contains("ReferenceCount-Error", "ObjectAlreadyRelease"));

  // Released to 0, acquired again: a fresh handle and a slot to load into.
  Handle h4;
  EXPECT_NE(cache.Acquire("data/tex/a.png", h4), nullptr);
  EXPECT_EQ(h4.index, h1.index) << "the freed slot is reused";
  EXPECT_NE(h4.serial, h1.serial);
  EXPECT_EQ(cache.Release(77), 0) << "a slot never named";
}

}  // namespace
