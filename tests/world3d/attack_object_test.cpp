#include <algorithm>
#include <memory>

#include "mesh/bounding.h"
#include "mesh/take_controller.h"
#include "support/mesh_builder.h"
#include "world3d/attack_object.h"
#include "world3d_fixture.h"

namespace {

using namespace world3dtest;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

// A figure for attack tests: a two-bone chain ("bone0", "bone1" 100 units along +x) placed at a
// position, with a script table as its instance.
struct Figure : AttackObject {
  Figure(HSQUIRRELVM vm, const char* name, D3DXVECTOR3 at) : position(at) {
    takes.AddTake(testsupport::MakeChainTake(2, 100, {{"stand", 100, {}}}));
    takes.Build();
    D3DXQUATERNION identity(0, 0, 0, 1);
    takes.SetTake("", 0, &position, &identity);
    Sqrat::Table table(vm);
    table.SetValue("name", name);
    instance = table;
  }
  D3DXVECTOR3* GetPosition() override { return &position; }

  D3DXVECTOR3 position;
  CTakeController takes;
};

std::unique_ptr<CBounding> Sphere(const char* node, float x, float radius) {
  auto sphere = std::make_unique<CBoundingSphere>();
  sphere->name = node;
  sphere->x = x;
  sphere->radius = radius;
  return sphere;
}

class AttackObjectTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    Scripts()["attack.nut"] =
        "calls <- []; kept <- null;"
        "function OnHitCharacter(a, b, hits) {"
        "  local indices = []; foreach (h in hits) indices.push(h.index);"
        "  indices.sort(); calls.push(a.name + \">\" + b.name + \":\" + indices.len() + \":\" + indices[0]);"
        "  kept = hits;"
        "}";
    WorldProperty property;
    property.scriptName = "attack.nut";
    CreateWorld(&property);
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 4;
    terrain_.reset(MakeTerrainRoot({MakeTerrainMesh(ground)}));
    ASSERT_TRUE(GetWorld()->CreateTerrainFrom(terrain_.get()));
    physics = GetWorld()->physics.world.get();
  }
  void TearDown() override {
    // Bodies leave the world before they are deleted.
    for (Figure* figure : {attacker.get(), target.get()})
      if (figure) RemoveRecords(figure->bodyVolumes, physics);
    attacker.reset();
    target.reset();
    WorldTest::TearDown();
    terrain_.reset();
  }
  // The target stands at (1000, 0, 500) with body spheres of radius 30 on both bones, in the
  // character body-volume group; the attacker's own body spheres sit where its attack reaches.
  void MakeFigures(BoundingList attacks) {
    target = std::make_unique<Figure>(vm, "B", D3DXVECTOR3(1000, 0, 500));
    attacker = std::make_unique<Figure>(vm, "A", D3DXVECTOR3(950, 0, 500));
    BoundingList body;
    body.push_back(Sphere("bone0", 0, 30));
    body.push_back(Sphere("bone1", 0, 30));
    target->BuildBodyVolumes(body, target->takes);
    attacker->BuildBodyVolumes(body, attacker->takes);
    AddRecords(target->bodyVolumes, physics, 0x800, -1);
    AddRecords(attacker->bodyVolumes, physics, 0x800, -1);
    attacker->BuildAttackVolumes(attacks, attacker->takes);
    UpdateRecordTransforms(*target, physics);
    UpdateRecordTransforms(*attacker, physics);
  }
  std::string Calls() {
    return testsupport::EvaluateString(vm, "local s = \"\"; foreach (c in calls) s += c + \";\"; return s;");
  }

  btDiscreteDynamicsWorld* physics = nullptr;
  std::unique_ptr<Figure> attacker, target;
  std::unique_ptr<CMeshRoot> terrain_;
};

TEST_F(AttackObjectTest, VolumeTouchingTwoBodyVolumesGivesOneCallWithBothHits) {
  BoundingList attacks;
  attacks.push_back(Sphere("bone1", 0, 40));  // at (1050, 0, 500): 50 from both target bones
  MakeFigures(std::move(attacks));
  attacker->ContactTestAttack();
  EXPECT_EQ(Calls(), "A>B:2:0;");
  // The hits the script kept are its own: positions on the target's spheres, readable after the call.
  for (int i = 0; i < 2; ++i) {
    const std::string hit = "kept[" + std::to_string(i) + "]";
    const float bone = Int(hit + ".index") == 0 ? 1000.0f : 1100.0f;
    EXPECT_NEAR(Float("(" + hit + ".x - " + std::to_string(bone) + ").tofloat()"), bone < 1050 ? 30 : -30, 2.5f);
    EXPECT_NEAR(Float(hit + ".z"), 500, 1);
  }
}

TEST_F(AttackObjectTest, TwoVolumesGiveTwoCallsAndOthersGiveNone) {
  BoundingList attacks;
  attacks.push_back(Sphere("bone1", 0, 40));    // both target bones
  attacks.push_back(Sphere("bone1", 100, 20));  // (1150, 0, 500): the target's bone1 only
  attacks.push_back(Sphere("bone0", -200, 20)); // (750, 0, 500): nothing
  attacks.push_back(Sphere("no such bone", 0, 500));
  MakeFigures(std::move(attacks));
  attacker->ContactTestAttack();
  EXPECT_EQ(Calls(), "A>B:2:0;A>B:1:1;");
}

TEST_F(AttackObjectTest, OwnBodiesObjectsAndMainBodiesAreNotHit) {
  BoundingList attacks;
  attacks.push_back(Sphere("bone0", 0, 10));  // on the attacker's own bone0 sphere only
  MakeFigures(std::move(attacks));
  // An object's volume in a body-volume group and a character's main body (group 0x80) on the
  // attack volume: neither counts.
  BodyTag objectTag{kTagObject, 0, nullptr}, mainTag{kTagCharacter, 0, target.get()};
  auto place = [&](BodyTag* tag, int16_t group) {
    auto* body = new btRigidBody(0, new btDefaultMotionState(btTransform(btMatrix3x3::getIdentity(), btVector3(950, 0, 500))),
                                 new btSphereShape(20));
    body->setUserPointer(tag);
    physics->addRigidBody(body, group, -1);
    return body;
  };
  btRigidBody* object = place(&objectTag, 0x1000);
  btRigidBody* main = place(&mainTag, 0x80);
  attacker->ContactTestAttack();
  EXPECT_EQ(Calls(), "");
  for (btRigidBody* body : {object, main}) {
    physics->removeRigidBody(body);
    DestroyRigidBody(body);
  }
}

TEST_F(AttackObjectTest, BoxVolumeTakesItsExtentsFromTheMatrixRows) {
  auto box = std::make_unique<CBoundingBox>();
  box->name = "bone0";
  const float m[16] = {40, 0, 0, 0, 0, 60, 0, 0, 0, 0, 200, 0, 5, 6, 7, 1};
  std::copy(m, m + 16, box->matrix);
  platform::D3DXMATRIX local, node;
  platform::D3DXMatrixScaling(&node, 2, 1, 1);
  std::unique_ptr<btCollisionShape> shape(CreateVolumeShape(*box, &local, node));
  auto* made = dynamic_cast<btBoxShape*>(shape.get());
  ASSERT_NE(made, nullptr);
  const btVector3 half = made->getHalfExtentsWithMargin();
  EXPECT_NEAR(half.x(), 40, 1e-3);  // 40 × the node's scale 2, halved
  EXPECT_NEAR(half.y(), 30, 1e-3);
  EXPECT_NEAR(half.z(), 100, 1e-3);
  EXPECT_NEAR(local._11, 0.5f, 1e-6);  // the row over the box row and node row lengths
  EXPECT_NEAR(local._41, 5, 1e-6);
  CBounding base;
  EXPECT_EQ(CreateVolumeShape(base, &local, node), nullptr);
}

}  // namespace
