// The render-list step classes as scripts see them: defaults, members and target binding.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "render/render_queue.h"

namespace {

using hosttest::HostTest;

// Scripts create and change the step objects, and the tests then fetch the same objects as C++
// pointers through GetInstance to check what really arrived in the members. A controller's binding
// has two halves: the plain pointer target and the script reference targetObject, and the tests
// expect them to be set, emptied and copied together. Sizes come from Create, which runs before a
// target is bound or cloned.
TEST_F(HostTest, RenderQueueClassesHaveTheirDefaultsAndMembers) {
  for (const char* name : {"RenderTarget", "RenderStateController", "ScreenController"})
    EXPECT_EQ(Type(name), OT_CLASS) << name;
  // The defaults are gathered into arrays before the assignments on the following lines; the other
  // order would record the new values.
  Exec("s <- RenderStateController();\n"
       "defaults <- [s.clear, s.pixelShader, s.blend, s.stencilState, s.stencilVal];\n"
       "s.clear = true; s.pixelShader = 1; s.blend = 0.5; s.stencilState = 9; s.stencilVal = 3;\n"
       "c <- ScreenController();\n"
       "screen <- [c.x, c.y, c.sx, c.sy, c.ox, c.oy, c.alpha, c.red, c.green, c.blue];\n"
       "c.x = 10; c.sy = 2.5; c.alpha = 0.0;\n");
  auto* state = static_cast<RenderStateController*>(Root("s").GetInstance());
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->clear);
  EXPECT_EQ(state->pixelShader, 1);
  EXPECT_FLOAT_EQ(state->blend, 0.5f);
  EXPECT_EQ(state->stencilState, 9);
  EXPECT_EQ(state->stencilVal, 3);
  // The defaults are compared inside the script, where an integer and a float of equal value are
  // equal, so e[2] == 1 also holds for 1.0.
  Exec("d <- defaults; ok <- d[0] == false && d[1] == 254 && d[2] == 0.0 && d[3] == 0 && d[4] == 0;\n"
       "local e = screen; screenOk <- e[0] == 0 && e[1] == 0 && e[2] == 1 && e[3] == 1 && e[4] == 0 && e[5] == 0"
       " && e[6] == 1 && e[7] == 1 && e[8] == 1 && e[9] == 1;\n");
  EXPECT_TRUE(Bool("ok"));
  EXPECT_TRUE(Bool("screenOk"));
  auto* screen = static_cast<ScreenController*>(Root("c").GetInstance());
  ASSERT_NE(screen, nullptr);
  EXPECT_FLOAT_EQ(screen->x, 10.0f);
  EXPECT_FLOAT_EQ(screen->sy, 2.5f);
  EXPECT_FLOAT_EQ(screen->alpha, 0.0f);
}

TEST_F(HostTest, ControllersBindOnlyRenderTargets) {
  Exec("rt <- RenderTarget();\n"
       "rt.Create(64, 64);\n"
       "s <- RenderStateController();\n"
       "c <- ScreenController();\n"
       "s.SetRenderTarget(rt);\n"
       "c.SetRenderTarget(rt);\n");
  auto* target = static_cast<RenderTarget*>(Root("rt").GetInstance());
  auto* state = static_cast<RenderStateController*>(Root("s").GetInstance());
  auto* screen = static_cast<ScreenController*>(Root("c").GetInstance());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(state->target, target);
  EXPECT_EQ(screen->target, target);
  // The controllers keep the target alive after the script drops it.
  Exec("rt = null;\n");
  // The plain pointer could not keep the object alive by itself; the reference in targetObject
  // does, which makes the read of width below valid.
  EXPECT_EQ(state->targetObject.GetInstance(), target);
  EXPECT_EQ(target->width, 64);  // still reachable

  // "s" is an instance of another bound class, so being an instance is not enough. The first case
  // releases the bound target and the later ones must leave both fields empty. As rt is already
  // null, target must not be read from here on.
  for (const char* other : {"null", "Vector3()", "12", "s"}) {
    Exec(std::string("s.SetRenderTarget(") + other + ");\nc.SetRenderTarget(" + other + ");\n");
    EXPECT_EQ(state->target, nullptr) << other;
    EXPECT_EQ(state->targetObject.GetType(), OT_NULL) << other;
    EXPECT_EQ(screen->target, nullptr) << other;
  }
}

// A clone takes over the member values of the moment and then goes its own way, except for the
// bound target, which both steps refer to.
TEST_F(HostTest, ScriptCopiesAreStepsOfTheirOwn) {
  Exec("rt <- RenderTarget();\n"
       "rt.Create(32, 16);\n"
       "s <- RenderStateController();\n"
       "s.pixelShader = 3; s.stencilState = 8;\n"
       "s.SetRenderTarget(rt);\n"
       "s2 <- clone s;\n"
       "s2.blend = 0.5;\n"
       "c <- ScreenController();\n"
       "c.x = 7;\n"
       "c2 <- clone c;\n"
       "rt2 <- clone rt;\n");
  auto* state = static_cast<RenderStateController*>(Root("s").GetInstance());
  auto* copy = static_cast<RenderStateController*>(Root("s2").GetInstance());
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, state);
  EXPECT_EQ(copy->pixelShader, 3);
  EXPECT_EQ(copy->stencilState, 8);
  EXPECT_FLOAT_EQ(copy->blend, 0.5f);
  // blend was set on s2 after the clone, so the source still has its default of 0.
  EXPECT_FLOAT_EQ(state->blend, 0.0f);
  EXPECT_EQ(copy->target, state->target);  // the bound target is shared, referenced twice
  EXPECT_EQ(copy->targetObject.GetInstance(), Root("rt").GetInstance());
  auto* screen = static_cast<ScreenController*>(Root("c2").GetInstance());
  ASSERT_NE(screen, nullptr);
  EXPECT_FLOAT_EQ(screen->x, 7.0f);
  auto* target = static_cast<RenderTarget*>(Root("rt2").GetInstance());
  ASSERT_NE(target, nullptr);
  // Cloning a target gives a second C++ object of the same 32 by 16 size, not another reference to
  // the first.
  EXPECT_NE(target, Root("rt").GetInstance());
  EXPECT_EQ(target->width, 32);
  EXPECT_EQ(target->height, 16);
}

}  // namespace
