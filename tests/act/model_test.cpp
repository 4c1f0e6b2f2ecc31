// The act document model: the layer tree, key selection, world positions and clones.
#include <gtest/gtest.h>

#include "act_fixture.h"

using namespace acttest;

namespace {

// An act with a root layer 1, its child 2 and grandchild 3, each 10/20/30 further on.
struct ThreeLevels {
  CAct act;
  CActLayer* root = NewLayer(1);
  CActLayer* child = NewLayer(2, 1);
  CActLayer* grandchild = NewLayer(3, 2);
  ThreeLevels() {
    // The list order gives no parentage. The links come from the SetParent calls below, because
    // NewLayer is handed only the number of the parent.
    act.layers = {root, child, grandchild};
    for (CActLayer* layer : act.layers) layer->dst_x = 10, layer->dst_y = 20, layer->dst_z = 30;
    CActLayer::SetParent(child, root);
    CActLayer::SetParent(grandchild, child);
  }
};

TEST(ActLayer, TreeLinksAndWorldPosition) {
  ThreeLevels t;
  EXPECT_EQ(t.root->GetChildCount(), 1);
  EXPECT_EQ(t.root->GetChild(0), t.child);
  // Valid indexes run from 0 to GetChildCount() - 1, here only 0. One step outside on either side
  // gives null.
  EXPECT_EQ(t.root->GetChild(-1), nullptr);
  EXPECT_EQ(t.root->GetChild(1), nullptr);
  float x = -1, y = -1, z = -1;
  // Only the grandchild's own x changes, so the sum shows that a layer's own offset counts along
  // with those of its ancestors: x = 10 + 10 + 1 = 21, y = 3 * 20 = 60, z = 3 * 30 = 90.
  t.grandchild->dst_x = 1;
  t.grandchild->GetWorldPosition(&x, &y, &z);
  EXPECT_FLOAT_EQ(x, 21);
  EXPECT_FLOAT_EQ(y, 60);
  EXPECT_FLOAT_EQ(z, 90);
  // Any missing output writes nothing.
  x = y = -1;
  t.grandchild->GetWorldPosition(&x, &y, nullptr);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);

  // Moving a layer takes it out of its old parent; the root is parentID -1.
  CActLayer::SetParent(t.grandchild, t.root);
  EXPECT_EQ(t.child->GetChildCount(), 0);
  EXPECT_EQ(t.root->GetChildCount(), 2);
  EXPECT_EQ(t.grandchild->parentID, 1);
  // A null parent detaches the layer. The root then drops from two children to one and keeps only
  // the child.
  CActLayer::SetParent(t.grandchild, nullptr);
  EXPECT_EQ(t.grandchild->parent, nullptr);
  EXPECT_EQ(t.grandchild->parentID, -1);
  EXPECT_EQ(t.root->GetChildCount(), 1);
}

TEST(ActLayer, KeysAreAddedAndFoundByIndex) {
  CActLayer layer;
  // A null key is refused with -1 and takes no slot, so the first real key below still gets index
  // 0.
  EXPECT_EQ(CActLayer::AddKey(&layer, nullptr), -1);
  EXPECT_TRUE(layer.keys.empty());
  CActKey* a = NewKey(0, 1, -1);
  CActKey* b = NewKey(1, 1, -1);
  EXPECT_EQ(CActLayer::AddKey(&layer, a), 0);
  EXPECT_EQ(CActLayer::AddKey(&layer, b), 1);
  EXPECT_EQ(CActLayer::GetKeyAt(&layer, 1), b);
  EXPECT_EQ(CActLayer::GetKeyAt(&layer, 2), nullptr);
  EXPECT_EQ(CActLayer::GetKeyAt(&layer, -1), nullptr);
}

TEST(ActLayer, SetFrameSelectsTheCoveringKey) {
  CAct act;
  CActResource2D* first = NewBitmap(7, "a");
  CActResource2D* second = NewBitmap(8, "b");
  act.resources = {first, second};
  CActLayer* layer = NewLayer(1, -1, 7);
  act.layers = {layer};
  // The arguments are begin, length, resource ID and x, y, z. The keys cover frames [0, 10), [10,
  // 20) and [30, 35), which leaves a gap at 20 to 29, and resource 99 is not in the act's list.
  layer->keys = {NewKey(0, 10, 7, 1, 2, 3), NewKey(10, 10, 8, 4, 5, 6), NewKey(30, 5, 99, 9, 9, 9)};

  // Without a resource no key is selected.
  EXPECT_EQ(layer->SetFrame(5, act.resources), 1);
  EXPECT_EQ(layer->currentKey, -1);
  layer->AssociateResource(first);

  // The rows run in order on one layer, so each starts from the key the row before it left
  // selected. That is why frame -1 still expects key 2.
  struct Case {
    int32_t frame;
    // 1 is expected only once the last key is over: 30 + 5 = 35 is the first such frame. Frames in
    // the gap or below 0 give 0.
    int32_t result;
    int32_t currentKey;
    float x;
    int32_t resourceID;
  } cases[] = {
      {5, 0, 0, 1, 7},
      {5, 0, 0, 1, 7},    // the same key again changes nothing
      {10, 0, 1, 4, 8},   // the next key moves the layer and switches its resource
      {25, 0, 1, 4, 8},   // a gap before a later key: nothing changes
      {31, 0, 2, 9, 8},   // a key whose resource is missing still moves the layer
      {35, 1, 2, 9, 8},   // past the last key
      {-1, 0, 2, 9, 8},
  };
  for (const Case& c : cases) {
    layer->dst_x = c.x;  // a script may have moved it; a selection sets it again
    EXPECT_EQ(layer->SetFrame(c.frame, act.resources), c.result) << c.frame;
    EXPECT_EQ(layer->currentKey, c.currentKey) << c.frame;
    EXPECT_FLOAT_EQ(layer->dst_x, c.x) << c.frame;
    EXPECT_EQ(layer->resourceID, c.resourceID) << c.frame;
  }
  // The third key names the missing resource 99, so the layer keeps the pointer and the ID it got
  // from the second key.
  EXPECT_EQ(layer->resource.get(), second);
  // Selecting a key copies its position into the ox and prev_y fields too, not just into dst_x.
  EXPECT_FLOAT_EQ(layer->ox, 9);
  EXPECT_FLOAT_EQ(layer->prev_y, 9);
  // Three keys make 0 to 2 the valid indexes, so 3 and -1 are both turned down with 1.
  EXPECT_EQ(layer->SelectKey(3, act.resources), 1);
  EXPECT_EQ(layer->SelectKey(-1, act.resources), 1);
}

TEST(ActLayer, AnActKeepsNothingAliveThatOthersStillHold) {
  std::weak_ptr<CActResource> watch;
  std::shared_ptr<CActResource> held;
  {
    CAct act;
    CActResource2D* resource = NewBitmap(1, "x");
    act.resources = {resource};
    CActLayer* layer = NewLayer(1, -1, 1);
    act.layers = {layer};
    layer->AssociateResource(resource);
    // The weak pointer observes without owning, while held is a second owner beside the layer.
    // Without held, the resource would end with the inner block.
    watch = resource->self;
    held = layer->resource;
  }
  // The layer is gone; the resource lives while someone holds it.
  ASSERT_FALSE(watch.expired());
  held.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(ActClone, CopiesSettingsTreeAndResourcesButNotCanvasOrTemplate) {
  CAct act;
  act.resolutionMs = 33;
  act.stName = "title";
  act.canvasR = 1, act.canvasG = 2, act.canvasB = 3;
  act.templateLayerID = 4;
  act.baseDirectory = "data/act";
  act.loop = false;
  act.script.SetSource("x <- 1;", 7);
  CActResource2D* resource = NewBitmap(5, "bg");
  // An invented handle, enough to compare source and copy. It has to be cleared again before the
  // act is destroyed, which the last line does.
  resource->texture = Handle{3, 9};
  act.resources = {resource};
  CActLayer* root = NewLayer(1, -1, 5);
  CActLayer* child = NewLayer(2, 1);
  CActLayer* orphan = NewLayer(3, 42);  // names no layer
  child->keys = {NewKey(0, 5, 5)};
  child->timeLines = {new CActTimeLine};
  child->timeLines[0]->entries = {{1, 2}, {3, 4}};
  // Set to something other than -1, so that the reset in the clone can be seen.
  child->currentKey = 0;
  act.layers = {root, child, orphan};
  CActLayer::SetParent(child, root);

  std::unique_ptr<CAct> copy(act.Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->resolutionMs, 33);
  EXPECT_EQ(copy->stName, "title");
  EXPECT_FALSE(copy->loop);
  // The source holds 1, 2, 3 here, so 255 in each channel shows that the clone starts from its own
  // defaults.
  EXPECT_EQ(copy->canvasR, 255);
  EXPECT_EQ(copy->canvasG, 255);
  EXPECT_EQ(copy->canvasB, 255);
  EXPECT_EQ(copy->templateLayerID, -1);
  EXPECT_TRUE(copy->baseDirectory.empty());
  std::string source;
  EXPECT_EQ(copy->script.GetSource(source), 0);
  EXPECT_EQ(source, "x <- 1;");

  ASSERT_EQ(copy->resources.size(), 1u);
  auto* resourceCopy = QueryAs<CActResource2D>(copy->resources[0]);
  ASSERT_NE(resourceCopy, nullptr);
  EXPECT_NE(resourceCopy, resource);
  EXPECT_EQ(resourceCopy->texture, (Handle{3, 9}));
  // Both resources now hold the same handle. The flag is set on the copy only and marks it as a
  // borrower, so that one texture is not released twice.
  EXPECT_TRUE(resourceCopy->sharedTexture);
  EXPECT_FALSE(resource->sharedTexture);

  ASSERT_EQ(copy->layers.size(), 3u);
  CActLayer* rootCopy = copy->layers[0];
  CActLayer* childCopy = copy->layers[1];
  CActLayer* orphanCopy = copy->layers[2];
  // No AssociateResource call was made on the source layer. The clone finds its resource through
  // ID 5, and in its own list, not in the source's.
  EXPECT_EQ(rootCopy->resource.get(), resourceCopy);
  // The tree is rebuilt among the copies. A link back to a source layer would dangle once the
  // source act is gone.
  EXPECT_EQ(childCopy->parent, rootCopy);
  ASSERT_EQ(rootCopy->GetChildCount(), 1);
  EXPECT_EQ(rootCopy->GetChild(0), childCopy);
  // An ID that matches no layer is carried over unchanged and simply yields no parent.
  EXPECT_EQ(orphanCopy->parentID, 42);
  EXPECT_EQ(orphanCopy->parent, nullptr);
  EXPECT_EQ(childCopy->currentKey, -1);
  ASSERT_EQ(childCopy->keys.size(), 1u);
  // Keys are separate objects with equal contents, so changing or freeing one act's keys does not
  // touch the other's.
  EXPECT_NE(childCopy->keys[0], child->keys[0]);
  EXPECT_EQ(childCopy->keys[0]->activeLength, 5);
  ASSERT_EQ(childCopy->timeLines.size(), 1u);
  EXPECT_EQ(childCopy->timeLines[0]->entries, child->timeLines[0]->entries);
  // The clone's ReleaseResource leaves the source's texture alone.
  EXPECT_TRUE(resourceCopy->ReleaseResource());
  EXPECT_TRUE(resourceCopy->texture.IsNull());
  EXPECT_EQ(resource->texture, (Handle{3, 9}));
  resource->texture = Handle{};  // never a real texture
}

TEST(ActClone, CompiledScriptsBecomeTheRefusalComment) {
  CActLayer layer;
  // The compiled state is set by hand, without running the script compiler.
  layer.script.compiled = true;
  layer.script.buffer = {char(0xFA), char(0xFA), 1, 2};
  // The layer is given back through Release instead of delete, hence the custom deleter.
  std::unique_ptr<CActLayer, void (*)(CActLayer*)> copy(layer.Clone(), [](CActLayer* l) { l->Release(); });
  std::string source;
  EXPECT_EQ(copy->script.GetSource(source), 0);
  EXPECT_EQ(source, "/* This script is compiled. Can't read this. Don't edit this.*/");
  // What the clone holds is ordinary source text, so it is not marked as compiled and still has to
  // go through the compiler.
  EXPECT_FALSE(copy->script.compiled);
  EXPECT_TRUE(copy->script.needsCompile);
}

}  // namespace
