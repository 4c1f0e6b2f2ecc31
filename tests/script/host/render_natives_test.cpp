// The render natives through scripts: present in the root table, safe before any device
// exists, and the switches and world target they set.
#include <gtest/gtest.h>

#include "act/act_resource.h"
#include "host_fixture.h"
#include "render/render_system.h"

namespace {

using hosttest::HostTest;

// Each test runs a short script in the fixture's VM and then reads the outcome either as a
// root-table type or from the C++ side through GetRenderSwitches. Drawing natives are judged by
// their return values, while the switch and world-target natives are judged by the fields they
// leave in that shared structure. Because the structure keeps its values between calls, the tests
// put known values into it before the calls they judge.
TEST_F(HostTest, RenderNativesAreRootFunctions) {
  for (const char* name : {"DrawString", "DrawInteger", "DrawFloat", "DrawGage", "SetRenderStateShadow",
                           "SetRenderStateOutline", "SetRenderTargetWorldFromAct"})
    EXPECT_EQ(Type(name), OT_NATIVECLOSURE) << name;
  // Without a device the drawing natives draw nothing and return null.
  Exec("r1 <- DrawString(1, 2, \"text\");\n"
       "r2 <- DrawInteger(1, 2, -5);\n"
       "r3 <- DrawFloat(1, 2, 0.25);\n"
       "r4 <- DrawGage(0, 0, 10, 10, 5, 0, 0xFF0000);\n"
       "r5 <- DrawString(1, 2, 42);\n");
  for (const char* name : {"r1", "r2", "r3", "r4", "r5"}) EXPECT_EQ(Type(name), OT_NULL) << name;
}

TEST_F(HostTest, ShadowAndOutlineSwitches) {
  // Arguments are judged by truth, not by type: 0 and null switch off, 1 and true switch on.
  struct Case {
    const char* script;
    uint8_t shadows, outlines;
  } cases[] = {
      {"SetRenderStateShadow(false); SetRenderStateOutline(true);", 0, 1},
      {"SetRenderStateShadow(true); SetRenderStateOutline(0);", 1, 0},
      {"SetRenderStateShadow(1); SetRenderStateOutline(null);", 1, 0},
  };
  for (const Case& c : cases) {
    // 7 is neither expected result, so a native that wrote nothing would fail the check.
    GetRenderSwitches().shadowsEnabled = 7;
    GetRenderSwitches().outlinesEnabled = 7;
    Exec(c.script);
    EXPECT_EQ(GetRenderSwitches().shadowsEnabled, c.shadows) << c.script;
    EXPECT_EQ(GetRenderSwitches().outlinesEnabled, c.outlines) << c.script;
  }
}

TEST_F(HostTest, WorldTargetComesOnlyFromAnActRenderTarget) {
  CActRenderTarget target;
  target.sharedTexture = true;  // the handle names no texture here
  target.texture = Handle{5, 3};
  ASSERT_EQ(target.SetInstance(Sqrat::RootTable(vm), "rt"), 0);
  Exec("SetRenderTargetWorldFromAct(rt);");
  EXPECT_EQ(GetRenderSwitches().worldTarget.index, 5);
  EXPECT_EQ(GetRenderSwitches().worldTarget.serial, 3);
  for (const char* other : {"SetRenderTargetWorldFromAct(null);", "SetRenderTargetWorldFromAct(Vector3());",
                            "SetRenderTargetWorldFromAct(12);"}) {
    // The handle is filled again for each case, so a null afterwards comes from this call and not
    // from the one before.
    GetRenderSwitches().worldTarget = Handle{5, 3};
    Exec(other);
    EXPECT_TRUE(GetRenderSwitches().worldTarget.IsNull()) << other;
  }
  // The made-up handle 5/3 is cleared before target goes out of scope, so nothing at the end of
  // its life can act on it.
  target.texture = Handle{};
}

}  // namespace
