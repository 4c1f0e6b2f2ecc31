#pragma once
// A script VM with the 2D world's classes and natives, a folder for data files, a box actor's
// animation data, and static map-like boxes placed straight into the world's collision world.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"
#include "render/render_fixtures.h"
#include "binding/sqrat_class.h"
#include "script/script_globals.h"
#include "script/value_classes.h"
#include "squirrel/squirrel.h"
#include "support/script_run.h"
#include "support/animation_file_writer.h"
#include "world2d/actor_2d.h"
#include "world2d/camera_2d.h"
#include "world2d/collision_pools.h"
#include "world2d/map_manager.h"
#include "world2d/world_2d.h"

namespace world2dtest {

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = Sqrat::DefaultVM;
    vm = sq_open(1024);
    Sqrat::DefaultVM = vm;
    sq_setprintfunc(vm, &testsupport::PrintToStderr);
    Sqrat::RootTable root(vm);
    BindValueClasses(root);
    RegisterRootFunction(root, "CreateWorld2D", &CreateWorld2D);
    RegisterRootFunction(root, "ReleaseWorld2D", &ReleaseWorld2D);
    BindWorld2D();
    BindActor2D();
    BindMapManager();
    BindCamera2D();
  }
  void TearDown() override {
    ReleaseWorld2D();
    for (auto& wall : walls_) DeleteWall(*wall);
    walls_.clear();
    Sqrat::DefaultVM = previous_;
    sq_close(vm);
    Sqrat::ForgetClassTypes();
  }

  bool Run(const std::string& source) { return testsupport::RunSource(vm, source); }
  // The use of an emptied instance fails as a script error naming its class, after one
  // call-stack box (a method call's error names it too; a member read or write reaches the
  // script as a missing index).
  void ExpectGone(const std::string& use, const std::string& className, bool methodCall = false) {
    const std::string gone = className + ": the object of this instance no longer exists";
    platform::ScopedMessageBoxRecorder boxes;
    EXPECT_FALSE(Run(use)) << use;
    if (methodCall) EXPECT_EQ(Sqrat::LastErrorString(vm), gone) << use;
    ASSERT_EQ(boxes.Count(), 1u) << use;
    EXPECT_EQ(boxes.Records()[0].text.rfind(gone + "\n", 0), 0u) << boxes.Records()[0].text;
  }
  // The value of an expression; `fallback` when it fails.
  template <class T>
  T Value(const std::string& expression, T fallback = T(-999)) {
    SQInteger top = sq_gettop(vm);
    T value = fallback;
    std::string source = "return (" + expression + ");";
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "expr", SQTrue))) {
      sq_pushroottable(vm);
      if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) {
        if constexpr (std::is_same_v<T, float>) {
          SQFloat f;
          if (SQ_SUCCEEDED(sq_getfloat(vm, -1, &f))) value = f;
        } else {
          SQInteger i;
          if (SQ_SUCCEEDED(sq_getinteger(vm, -1, &i))) value = T(i);
        }
      }
    }
    sq_settop(vm, top);
    return value;
  }
  float Float(const std::string& e) { return Value<float>(e); }
  int Int(const std::string& e) { return Value<int>(e); }

  World2D& World() { return *GetWorld2D(); }
  btCollisionWorld* Physics() { return World().collision.collisionWorld; }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) UpdateWorld2D();
  }

  // A static box of the map (tag kind 7) with the given bound type, group and centre.
  btCollisionObject* AddWall(float cx, float cy, float halfX, float halfY, int32_t group, float angleDegrees = 0,
                             int32_t boundType = 0) {
    auto wall = std::make_unique<Wall>();
    wall->tag = {CollisionTag::kMapChip, boundType, wall.get()};
    wall->object.setCollisionShape(NewPooledBoxShape(btVector3(halfX, halfY, 10)));
    btQuaternion turn(btVector3(0, 0, 1), angleDegrees * SIMD_PI / 180);
    wall->object.setWorldTransform(btTransform(turn, btVector3(cx, cy, 0)));
    wall->object.setUserPointer(&wall->tag);
    Physics()->addCollisionObject(&wall->object, Filter16(group), -1);
    walls_.push_back(std::move(wall));
    return &walls_.back()->object;
  }
  // Takes the walls out before the world goes.
  void RemoveWalls() {
    for (auto& wall : walls_) DeleteWall(*wall);
    walls_.clear();
  }

  // Motion 1: one looping key with a 16×16 body, contact and world box standing on the pivot
  // (x -8..7, y -16..-1). Motion 2: the same box, a wider 32×16 key.
  std::string BoxAnimation() {
    KeyRecord key;
    key.duration = 1;
    key.hasBody = true;
    key.body = {-8, -16, 7, -1};
    key.contactBoxes = {{-8, -16, 7, -1}};
    key.worldBoxes = {{-8, -16, 7, -1}};
    key.points[0] = 10;
    TakeRecord take;
    take.loop = true;
    take.keys = {key};
    AnimationFileWriter file;
    file.Motion(1, take);
    return folder.Write("box.anm", file.Bytes());
  }
  // A world running with the box animation loaded.
  void MakeWorld() {
    ASSERT_TRUE(Run("CreateWorld2D(WorldProperty2D()); world2d.SetState(0);"));
    ASSERT_NE(GetWorld2D(), nullptr);
    ASSERT_TRUE(Run("ok <- world2d.CreateAnimationData(\"" + BoxAnimation() + "\");"));
    ASSERT_EQ(Int("ok ? 1 : 0"), 1);
  }

  HSQUIRRELVM vm = nullptr;
  rendertest::TempFolder folder;

 private:
  struct Wall {
    btCollisionObject object;
    CollisionTag tag;
  };
  void DeleteWall(Wall& wall) {
    if (GetWorld2D() && Physics() && wall.object.getBroadphaseHandle()) Physics()->removeCollisionObject(&wall.object);
    ReleasePooledShape(wall.object.getCollisionShape());
    wall.object.setCollisionShape(nullptr);
  }
  std::vector<std::unique_ptr<Wall>> walls_;
  HSQUIRRELVM previous_ = nullptr;
};

}  // namespace world2dtest
