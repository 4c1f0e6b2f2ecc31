/*
 * Checks how the mesh, material and take managers share loaded files by counting references, and
 * what their handles do once the object is gone. Each successful load has to be matched by one
 * release, and the object disappears with the last. The tests write small files into a temporary
 * game folder, load and release them in a fixed order, and watch the result through Get, LiveCount
 * and recorded message boxes. Live counts are compared with the value at the start of the test,
 * because the managers are shared by the whole program.
 */
#include <gtest/gtest.h>

#include "mesh/material.h"
#include "mesh/mesh_node.h"
#include "mesh/register_mesh_classes.h"
#include "mesh/resource_managers.h"
#include "mesh/take.h"
#include "mesh/take_controller.h"
#include "mesh_test_support.h"
#include "platform/system.h"

namespace {

using namespace meshtest;

std::vector<uint8_t> MaterialFile() {
  ByteWriter w;
  w.U32(12).I32(3).I32(4);
  for (int i = 0; i < 4; ++i) w.PrefixedString("");  // no textures
  return w.bytes;
}

// A take with a root and one child. The child's first key holds 1, 2, 3, and the 3 returns as
// modelMatrix._43 in the controller test. Another child name gives a different hierarchy with
// otherwise equal data.
std::vector<uint8_t> TakeFile(const std::string& child = "hip") {
  ByteWriter w;
  w.U32(1).PrefixedString("walk").I32(0).I32(30);
  w.PrefixedString("root").U8(0).U32(1);
  w.PrefixedString(child).U8(1);
  w.U32(1).I32(0).U32(1).F32(1).F32(2).F32(3);
  w.U32(1).I32(0).U32(1).F32(0).F32(0).F32(0).F32(1);
  w.U32(1).I32(0).U32(1).F32(1).F32(1).F32(1);
  w.U32(0);
  return w.bytes;
}

class ResourceManagers : public testing::Test {
 protected:
  void SetUp() override { RegisterMeshClasses(); }
  GameFolder folder;
};

TEST_F(ResourceManagers, MeshesAreSharedByNameAndDieWithTheLastRelease) {
  folder.Write("data/a.msh", SimpleMeshFile(17));
  folder.Write("data/b.msh", SimpleMeshFile(17));
  const int32_t before = CMeshManager::LiveCount();
  Handle a = CMeshManager::Load("data/a.msh");
  ASSERT_FALSE(a.IsNull());
  // This load takes a second reference, which is why two releases follow before the mesh is gone.
  EXPECT_EQ(CMeshManager::Load("./data\\a.msh"), a);  // the same file by the data-path rules
  ASSERT_NE(CMeshManager::Get(a), nullptr);
  EXPECT_EQ(CMeshManager::Get(a)->GetClassId(), kClsidMeshRoot);
  EXPECT_EQ(CMeshManager::LiveCount(), before + 1);
  EXPECT_TRUE(CMeshManager::Release(a));
  // One of the two references is left, so the mesh has to be still there.
  EXPECT_NE(CMeshManager::Get(a), nullptr);
  EXPECT_TRUE(CMeshManager::Release(a));
  EXPECT_EQ(CMeshManager::Get(a), nullptr);
  EXPECT_EQ(CMeshManager::LiveCount(), before);

  // A later load of the same name makes a new object; a stale handle of the reused slot
  // touches nothing of the new owner.
  Handle b = CMeshManager::Load("data/b.msh");
  ASSERT_FALSE(b.IsNull());
  EXPECT_NE(b, a);
  {
    platform::ScopedMessageBoxRecorder boxes;
    // Has to run while b is loaded: the outcome of a stale release depends on whether the slot has
    // a new owner. Here it is refused silently, whereas the extra release of b below is reported.
    EXPECT_FALSE(CMeshManager::Release(a));
    EXPECT_EQ(boxes.Count(), 0u);
  }
  EXPECT_NE(CMeshManager::Get(b), nullptr);
  EXPECT_TRUE(CMeshManager::Release(b));
  {
    // Released to the end, with the slot not reused: the cache reports the extra release.
    platform::ScopedMessageBoxRecorder boxes;
    EXPECT_FALSE(CMeshManager::Release(b));
    EXPECT_TRUE(boxes.Contains("ReferenceCount-Error", "ObjectAlreadyRelease"));
  }
  EXPECT_FALSE(CMeshManager::Release({}));
}

TEST_F(ResourceManagers, FailedLoadsLeaveNoReferenceBehind) {
  const int32_t meshes = CMeshManager::LiveCount();
  EXPECT_TRUE(CMeshManager::Load("data/late.msh").IsNull());
  EXPECT_TRUE(CMeshManager::Load(nullptr).IsNull());
  // Version 17 and a single byte, so the data ends inside the first number of the root record.
  folder.Write("data/broken.msh", {17, 0, 0, 0, 1});
  EXPECT_TRUE(CMeshManager::Load("data/broken.msh").IsNull());
  EXPECT_EQ(CMeshManager::LiveCount(), meshes);
  // The same name failed to load above because the file was missing. Loading it now shows that the
  // failure was not remembered.
  folder.Write("data/late.msh", SimpleMeshFile(17));
  Handle late = CMeshManager::Load("data/late.msh");
  ASSERT_FALSE(late.IsNull());
  EXPECT_TRUE(CMeshManager::Release(late));
  // One release is enough to remove the mesh; a reference left by the failed load would have kept
  // it alive.
  EXPECT_EQ(CMeshManager::Get(late), nullptr);

  EXPECT_TRUE(CMaterialManager::Load("data/none.mat").IsNull());
  EXPECT_TRUE(CMaterialManager::Load("data/none.mat", true).IsNull());
  EXPECT_TRUE(CTakeManager::Load("data/none.tak").IsNull());
}

TEST_F(ResourceManagers, PrivateMaterialCopiesAreSeparate) {
  folder.Write("data/m.mat", MaterialFile());
  Handle shared = CMaterialManager::Load("data/m.mat");
  // The second argument asks for a private copy. Such a copy is never handed to another load and
  // does not count as a reference to the shared material.
  Handle one = CMaterialManager::Load("data/m.mat", true);
  Handle two = CMaterialManager::Load("data/m.mat", true);
  ASSERT_FALSE(one.IsNull());
  ASSERT_FALSE(two.IsNull());
  EXPECT_NE(one, two);
  EXPECT_NE(one, shared);
  EXPECT_NE(CMaterialManager::Get(one), CMaterialManager::Get(two));
  // Returns the shared object even though private copies of the file exist, and raises its
  // references to two. The first release of shared below therefore leaves it in place and the
  // second removes it.
  EXPECT_EQ(CMaterialManager::Load("data/m.mat"), shared);
  EXPECT_TRUE(CMaterialManager::Release(one));  // deleted at once
  EXPECT_EQ(CMaterialManager::Get(one), nullptr);
  EXPECT_NE(CMaterialManager::Get(two), nullptr);
  EXPECT_NE(CMaterialManager::Get(shared), nullptr);
  EXPECT_TRUE(CMaterialManager::Release(two));
  EXPECT_TRUE(CMaterialManager::Release(shared));
  EXPECT_NE(CMaterialManager::Get(shared), nullptr);
  EXPECT_TRUE(CMaterialManager::Release(shared));
  EXPECT_EQ(CMaterialManager::Get(shared), nullptr);
  // A private copy released twice: its slot is free, nothing is reported or deleted twice.
  platform::ScopedMessageBoxRecorder boxes;
  EXPECT_FALSE(CMaterialManager::Release(two));
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(ResourceManagers, TakeControllersShareTakeFiles) {
  folder.Write("data/walk.tak", TakeFile());
  folder.Write("data/other.tak", TakeFile("leg"));
  const int32_t before = CTakeManager::LiveCount();
  {
    CTakeController first, second;
    ASSERT_TRUE(first.AddTakeFile("data/walk.tak"));
    ASSERT_TRUE(second.AddTakeFile("data/walk.tak"));
    EXPECT_EQ(first.takeSets[0].handle, second.takeSets[0].handle);
    EXPECT_EQ(first.takeSets[0].take, second.takeSets[0].take);
    // Its child is called leg where the first take has hip, so it does not fit the controller. The
    // take was loaded for the comparison and has to be given back, or the live count below would
    // be one higher.
    EXPECT_FALSE(first.AddTakeFile("data/other.tak"));  // another hierarchy: released again
    EXPECT_FALSE(first.AddTakeFile("data/missing.tak"));
    // Two controllers use walk.tak, but it counts as one live object.
    EXPECT_EQ(CTakeManager::LiveCount(), before + 1);
    // Build comes before SetTake and FindNode, so that the take has nodes to pose.
    first.Build();
    first.SetTake(nullptr, first.FindTakeIndex("walk"), nullptr, nullptr);
    EXPECT_EQ(first.FindNode("hip")->modelMatrix._43, 3);
    // Gives up only the reference held by first; second still uses the same take.
    first.Clear();
    EXPECT_NE(CTakeManager::Get(second.takeSets[0].handle), nullptr);
  }
  // Leaving the block destroyed second without a call to Clear, so its destructor has to release
  // the last reference.
  EXPECT_EQ(CTakeManager::LiveCount(), before);
}

}  // namespace
