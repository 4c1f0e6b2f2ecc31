// Camera2D: its start values, the view rectangle and matrix of an update, and its script face.
#include <gtest/gtest.h>

#include <string>

#include "binding/sqrat_class.h"
#include "squirrel/squirrel.h"
#include "world2d/camera_2d.h"

namespace {

using platform::D3DXMATRIX;
using platform::D3DXVECTOR3;

// Each test gets its own script VM and camera. Run and Float go through the script side of the
// binding, while the tests also read and write the camera's fields directly.
class Camera2DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = Sqrat::DefaultVM;
    vm = sq_open(1024);
    // BindCamera2D takes no VM argument, so the default VM has to be in place before it is called.
    Sqrat::DefaultVM = vm;
    BindCamera2D();
  }
  void TearDown() override {
    // The camera can hold a script closure in updateFunction, so it must go while the VM that owns
    // the closure is still open.
    camera.reset();
    Sqrat::DefaultVM = previous_;
    sq_close(vm);
    Sqrat::ForgetClassTypes();
  }
  // Compiles the source and calls it with the root table as `this`; a compile error or a runtime
  // error both give false.
  bool Run(const std::string& source) {
    SQInteger top = sq_gettop(vm);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "camera", SQTrue));
    if (ok) {
      sq_pushroottable(vm);
      ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
    }
    sq_settop(vm, top);
    return ok;
  }
  // Evaluates an expression by wrapping it in a return. If compiling, calling or converting to a
  // number fails, the result stays -999, which no test expects.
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
  static D3DXVECTOR3 Apply(const D3DXMATRIX& m, float x, float y) {
    D3DXVECTOR3 in(x, y, 0), out;
    platform::D3DXVec3TransformCoord(&out, &in, &m);
    return out;
  }

  HSQUIRRELVM vm = nullptr;
  std::unique_ptr<Camera2D> camera = std::make_unique<Camera2D>();

 private:
  HSQUIRRELVM previous_ = nullptr;
};

TEST_F(Camera2DTest, InitPublishesTheCameraWithItsStartValues) {
  // Values unlike the defaults go in first, so the checks below pass only if Init overwrites them.
  camera->x = 5, camera->width = 10, camera->updateGroup = 2;
  camera->Init();
  EXPECT_EQ(camera->x, 0);
  EXPECT_EQ(camera->updateGroup, -1);
  // The rectangle before the first update.
  EXPECT_EQ(camera->left, 0);
  EXPECT_EQ(camera->top, 0);
  EXPECT_EQ(camera->right, 800);
  EXPECT_EQ(camera->bottom, 600);
  EXPECT_EQ(Float("camera2d.width"), 800);
  EXPECT_EQ(Float("camera2d.bottom"), 600);
  EXPECT_EQ(Float("camera2d.updateGroup"), -1);
}

TEST_F(Camera2DTest, UpdateComputesTheRectangleAndTheViewMatrix) {
  camera->Init();
  struct Case {
    float x, y, cx, cy, ox, oy;
    float pointX, pointY, screenX, screenY;  // a world point and where it is drawn
  } cases[] = {
      {400, 300, 400, 300, 0, 0, 400, 300, 400, 300},  // the identity
      {1000, 200, 400, 300, 0, 0, 1000, 200, 400, 300},
      {1000, 200, 400, 300, 3, -2, 1000, 200, 397, 302},  // the offset shifts the view
      {0, 0, 0, 0, 0, 0, 10, 20, 10, 20},
  };
  // In the third case left is 1000 - 400 = 600 and top is 200 - 300 = -100. The point's x is drawn
  // at 1000 - 600 - 3 = 397, yet the rectangle ignores the offset.
  for (const Case& c : cases) {
    camera->x = c.x, camera->y = c.y, camera->cx = c.cx, camera->cy = c.cy;
    camera->offset_x = c.ox, camera->offset_y = c.oy;
    camera->Update();
    EXPECT_EQ(camera->left, c.x - c.cx);
    EXPECT_EQ(camera->top, c.y - c.cy);
    EXPECT_EQ(camera->right, c.x - c.cx + 800);
    EXPECT_EQ(camera->bottom, c.y - c.cy + 600);
    D3DXVECTOR3 screen = Apply(camera->viewMatrix, c.pointX, c.pointY);
    EXPECT_FLOAT_EQ(screen.x, c.screenX);
    EXPECT_FLOAT_EQ(screen.y, c.screenY);
  }
  camera->x = 400, camera->y = 300, camera->cx = 400, camera->cy = 300, camera->offset_x = camera->offset_y = 0;
  camera->Update();
  D3DXMATRIX identity;
  platform::D3DXMatrixIdentity(&identity);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(camera->viewMatrix.m[i / 4][i % 4], identity.m[i / 4][i % 4]) << i;
}

TEST_F(Camera2DTest, ScriptsDriveTheCamera) {
  camera->Init();
  // `calls` lives in the root table and needs the `::`, since a bare name such as x resolves on
  // the camera.
  ASSERT_TRUE(Run("calls <- 0;"
                  "camera2d.SetUpdateFunction(function() { ::calls++; x = x + 10; });"
                  "camera2d.width = 640; camera2d.cx = 320.0; camera2d.groupLeft = 6;"));
  EXPECT_EQ(camera->width, 640);
  EXPECT_EQ(camera->cx, 320);
  EXPECT_EQ(camera->groupLeft, 6);
  camera->Update();
  camera->Update();
  EXPECT_EQ(Float("calls"), 2);
  EXPECT_EQ(camera->x, 20);  // `this` is the camera
  // The rectangle follows the script's change within the same update: computed before the call,
  // left would be 10 - 320.
  EXPECT_EQ(camera->left, 20 - 320);
  EXPECT_EQ(camera->right, 20 - 320 + 640);

  // A value that is not a closure clears the function.
  ASSERT_TRUE(Run("camera2d.SetUpdateFunction(5);"));
  camera->Update();
  EXPECT_EQ(Float("calls"), 2);
  EXPECT_TRUE(camera->updateFunction.IsNull());
}

}  // namespace
