/*
 * Checks the in-memory side of the mesh classes: how nodes are linked, searched and destroyed, how
 * class names map to ids, which classes the factory table makes, and how a stored level becomes a
 * band mask. The tree tests use a node that logs its id on destruction through a file-wide
 * pointer. The factory test changes the process-wide table, first putting plain entries in place
 * and then installing the engine's over them.
 */
#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

#include "mesh/material_ex.h"
#include "mesh/mesh_ex.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_node_ex.h"
#include "mesh/mesh_records_ex.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/register_mesh_classes.h"

namespace {

// Where destroyed nodes record their ids. Null turns recording off, and a test that sets it must
// clear it before its vector goes away.
std::vector<int>* destroyed = nullptr;

class CountedNode : public CMeshNode {
 public:
  explicit CountedNode(int id_, const char* name_ = "") : id(id_) { name = name_; }
  ~CountedNode() override {
    // Runs before the base destructor, so a parent records itself ahead of the children that the
    // base then deletes.
    if (destroyed) destroyed->push_back(id);
  }
  int id;
};

TEST(MeshTree, ChildrenKeepAppendOrderAndDieWithTheirParent) {
  std::vector<int> order;
  destroyed = &order;
  {
    // Lives on the stack in its own block, so the whole tree is destroyed before the order is
    // checked. The children come from `new` because their parent deletes them.
    CountedNode parent(0);
    for (int i = 1; i <= 3; ++i) parent.AppendChild(new CountedNode(i));
    EXPECT_EQ(parent.childCount, 3);
    std::vector<int> seen;
    for (CMeshNode* c = parent.firstChild; c; c = c->nextSibling) seen.push_back(static_cast<CountedNode*>(c)->id);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  }
  // The parent's id 0 comes first, followed by the children in the order they were appended.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  // `order` is local to this test, and the next test destroys nodes of this class too; they would
  // write through a dangling pointer.
  destroyed = nullptr;
}

TEST(MeshTree, FindReturnsTheFirstMatchDepthFirst) {
  CountedNode root(0, "root");
  auto* a = new CountedNode(1, "a");
  auto* deep = new CountedNode(2, "twin");
  a->AppendChild(deep);
  root.AppendChild(a);
  root.AppendChild(new CountedNode(3, "twin"));
  EXPECT_EQ(root.Find("twin"), deep);  // found below the first child before the second child
  EXPECT_EQ(root.Find("root"), &root);
  EXPECT_EQ(root.Find("Twin"), nullptr);  // case-sensitive
  EXPECT_EQ(root.Find(nullptr), nullptr);
}

TEST(MeshClassIds, ExactNamesOnly) {
  // 13 is the answer for a name that is not in the list. A mere prefix and a name in lower case
  // both get it.
  EXPECT_EQ(ClassIdFromClsidName("CLSID_TAKE_CONTROLLER"), 12);
  EXPECT_EQ(ClassIdFromClsidName("CLSID_MESH_ROOT"), 0);
  EXPECT_EQ(ClassIdFromClsidName("CLSID_MESH"), 13);
  EXPECT_EQ(ClassIdFromClsidName("clsid_mesh_root"), 13);
}

template <class B>
const std::type_info& MadeType(int id) {
  B* object = CreateMeshObject<B>(id);
  // `typeid(void)` stands for "nothing was made" and matches no real class.
  if (!object) return typeid(void);
  // Type information lives as long as the program, so the reference stays valid after the object
  // is deleted.
  const std::type_info& type = typeid(*object);
  delete object;
  return type;
}

TEST(MeshFactories, PlainClassesUntilTheEngineClassesAreRegistered) {
  // The plain table as the program has it at load.
  CMeshFactoryTable& table = MeshFactories();
  // An earlier test may have installed the engine classes already, so the entries checked next are
  // first set to their plain state.
  table.Install(kClsidMeshData, new TFactory<CMesh>());
  table.Install(kClsidMeshController, nullptr);
  EXPECT_EQ(MadeType<CMeshNode>(kClsidMeshData), typeid(CMesh));
  EXPECT_EQ(table.Get(kClsidMeshController), nullptr);
  EXPECT_EQ(table.Get(kClsidTake), nullptr);
  EXPECT_EQ(table.Get(kClsidTakeController), nullptr);

  InstallEngineMeshFactories();
  EXPECT_EQ(MadeType<CMeshNode>(kClsidMeshRoot), typeid(CMeshRootEx));
  EXPECT_EQ(MadeType<CMeshNode>(kClsidMeshRef), typeid(CMeshRefEx));
  EXPECT_EQ(MadeType<CMeshNode>(kClsidMeshData), typeid(CMeshEx));
  EXPECT_EQ(MadeType<CMeshNode>(kClsidMeshNull), typeid(CMeshNodeEx));
  EXPECT_EQ(MadeType<CAttribute>(kClsidAttr), typeid(CAttributeEx));
  EXPECT_EQ(MadeType<ILayer>(kClsidLayer), typeid(CLayerEx));
  EXPECT_EQ(MadeType<CMaterial>(kClsidMaterial), typeid(CMaterialEx));
  EXPECT_EQ(MadeType<CShape>(kClsidShape), typeid(CShapeEx));
  EXPECT_EQ(MadeType<CSkin>(kClsidSkin), typeid(CSkinEx));
  EXPECT_NE(table.Get(kClsidMeshController), nullptr);
  EXPECT_EQ(table.Get(kClsidTake), nullptr);
  // An entry asked for as another kind of record makes nothing.
  EXPECT_EQ(CreateMeshObject<CMaterial>(kClsidMeshData), nullptr);
  EXPECT_EQ(CreateMeshObject<CMeshNode>(kClsidTake), nullptr);

  IFactory* factory = table.Get(kClsidAttr);
  void* array = factory->CreateArray(4);
  ASSERT_NE(array, nullptr);
  // The array is known only as a `void*`, so it goes back to the factory that made it, which knows
  // the element type.
  factory->DestroyArray(array);
}

TEST(MeshLod, BandMaskOfAStoredLevel) {
  // The results match a 1 shifted by the low five bits of the level and then cut to eight bits.
  // Level 7 gives 128, which reads as -128; 8 gives 256, which is cut to 0; 32 wraps round to a
  // shift of 0 and gives 1; -1 shifts by 31 and leaves 0.
  const struct {
    int level;
    int mask;
  } cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {7, -128}, {8, 0}, {31, 0}, {32, 1}, {33, 2}, {-1, 0}};
  // Plain `char` is signed on some platforms and unsigned on others, so the cast makes level 7
  // compare as -128 on both.
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<signed char>(CMeshEx::BandMask(static_cast<char>(c.level))), c.mask) << c.level;
}

}  // namespace
