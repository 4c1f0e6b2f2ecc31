#pragma once
// A script VM with the 3D world's classes and natives, world scripts served from memory, and
// a generated terrain: a height field with a wall and a box on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/sq_mesh_controller.h"
#include "binding/sqrat_class.h"
#include "script/script_globals.h"
#include "script/value_classes.h"
#include "squirrel/squirrel.h"
#include "support/script_run.h"
#include "world3d/terrain_generator.h"
#include "render/manager/render_manager.h"
#include "world3d/world.h"
#include <thread>

namespace world3dtest {

inline std::map<std::string, std::string>& Scripts() {
  static std::map<std::string, std::string> scripts;
  return scripts;
}

// Runs a script served from memory with environment as its this.
inline bool RunFromMemoryIn(const std::string& path, const Sqrat::Object& environment) {
  auto it = Scripts().find(path);
  if (it == Scripts().end()) return false;
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  SQInteger top = sq_gettop(vm);
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, it->second.c_str(), SQInteger(it->second.size()), path.c_str(), SQTrue));
  if (ok) {
    sq_pushobject(vm, environment.GetObject());
    ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
  }
  sq_settop(vm, top);
  return ok;
}

inline bool RunFromMemory(const std::string& path) { return RunFromMemoryIn(path, Sqrat::RootTable(Sqrat::DefaultVM)); }

// Heights of the generated terrain: a slope rising 0.1 per unit along x.
inline float SlopeHeight(float x, float) { return 0.1f * x; }

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = Sqrat::DefaultVM;
    vm = sq_open(1024);
    Sqrat::DefaultVM = vm;
    sq_setprintfunc(vm, &testsupport::PrintToStderr);
    Sqrat::RootTable root(vm);
    BindValueClasses(root);
    RegisterRootFunction(root, "CreateWorld", &CreateWorld);
    RegisterRootFunction(root, "ReleaseWorld", &ReleaseWorld);
    BindMeshController();
    BindWorld();
    BindCamera();
    BindTime();
    SetWorldScriptRunner(&RunFromMemory);
    Scripts().clear();
  }
  void TearDown() override {
    ReleaseWorld();
    terrain_.reset();
    Sqrat::DefaultVM = previous_;
    sq_close(vm);
    Sqrat::ForgetClassTypes();
  }
  bool Run(const std::string& source) { return testsupport::RunSource(vm, source); }
  SQInteger Int(const std::string& expression) {
    SQInteger top = sq_gettop(vm), value = -999;
    std::string source = "return (" + expression + ");";
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "expr", SQTrue))) {
      sq_pushroottable(vm);
      if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) {
        SQBool b;
        if (SQ_FAILED(sq_getinteger(vm, -1, &value)) && SQ_SUCCEEDED(sq_getbool(vm, -1, &b))) value = b ? 1 : 0;
      }
    }
    sq_settop(vm, top);
    return value;
  }
  float Float(const std::string& expression) {
    SQInteger top = sq_gettop(vm);
    SQFloat value = -999;
    std::string source = "return (" + expression + ");";
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "expr", SQTrue))) {
      sq_pushroottable(vm);
      if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) sq_getfloat(vm, -1, &value);
    }
    sq_settop(vm, top);
    return value;
  }

  // A 20 × 20 grid of 100-unit cells on a slope, a wall (camera obstacle, flag 0x01) at x =
  // 1000 and a box flagged 0x40 at (500, 500); the world's terrain is built over them.
  World* MakeTerrainWorld() {
    CreateWorld(nullptr);
    World* world = GetWorld();
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 20;
    ground.height = &SlopeHeight;
    terrain_.reset(MakeTerrainRoot({MakeTerrainMesh(ground), MakeBoxMesh("wall", 1000, 1000, 200, 10, 1000, 200, 0x21),
                                    MakeBoxMesh("crate", 500, 500, 150, 50, 50, 50, 0x60)}));
    EXPECT_TRUE(world->CreateTerrainFrom(terrain_.get()));
    return world;
  }

  // A running world over the given terrain tree, which the fixture keeps.
  World* MakeRunningWorld(CMeshRoot* root) {
    CreateWorld(nullptr);
    World* world = GetWorld();
    terrain_.reset(root);
    EXPECT_TRUE(world->CreateTerrainFrom(terrain_.get()));
    world->SetState(0);
    return world;
  }
  // Flat ground of 10 × 10 cells of 100 units with the given node flags.
  static CMesh* FlatGround(int32_t nodeFlags) {
    TerrainShape ground;
    ground.cellsX = ground.cellsY = 10;
    ground.nodeFlags = nodeFlags;
    return MakeTerrainMesh(ground);
  }
  static void Frames(World& world, int n) {
    for (int i = 0; i < n; ++i) world.Update();
  }
  CMeshControllerNodeEx* Node(World& world, const char* name) {
    return dynamic_cast<CMeshControllerNodeEx*>(world.terrain.FindNodeByName(name));
  }

  HSQUIRRELVM vm = nullptr;

 private:
  HSQUIRRELVM previous_ = nullptr;
  std::unique_ptr<CMeshRoot> terrain_;
};

}  // namespace world3dtest
