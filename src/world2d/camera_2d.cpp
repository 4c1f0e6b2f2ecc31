/*
 * Turns a scroll position that scripts can change into the view rectangle and translation matrix
 * of each frame. Init resets the state and creates the script object, Update runs the script
 * function and derives the rest, and BindCamera2D exposes the fields to scripts.
 */
#include "world2d/camera_2d.h"

#include "binding/sqrat_class.h"

Camera2D::~Camera2D() {
  updateFunction.Release();
  scriptInstance = Sqrat::Object();
}

void Camera2D::Init() {
  updateFunction.Release();
  platform::D3DXMatrixIdentity(&viewMatrix);
  x = y = cx = cy = offset_x = offset_y = 0;
  width = 800, height = 600;
  updateGroup = -1;
  groupLeft = groupTop = groupRight = groupBottom = 0;
  left = 0, top = 0, right = 800, bottom = 600;
  scriptInstance = Sqrat::Object(this, Sqrat::DefaultVM);
  Sqrat::RootTable(Sqrat::DefaultVM).SetValue("camera2d", scriptInstance);
}

void Camera2D::Update() {
  updateFunction.ExecuteIfSet();
  // Computed after the script function, so its changes to x, cx or width count this frame, while
  // anything it writes to left, top, right or bottom is overwritten.
  left = x - cx;
  top = y - cy;
  right = left + width;
  bottom = top + height;
  // The offsets move the picture but not the rectangle: x 1000, cx 400, offset_x 10 give left 600
  // and a translation of -610.
  platform::D3DXMatrixTranslation(&viewMatrix, cx - x - offset_x, cy - y - offset_y, 0);
}

// Binds to scriptInstance, so Init comes first; a later Init drops the function.
void Camera2D::SetUpdateFunction(Sqrat::Object function) { updateFunction.Assign(scriptInstance, function); }

void BindCamera2D() {
  Sqrat::Class<Camera2D, Sqrat::NoConstructor<Camera2D>> cls(Sqrat::DefaultVM);
  cls.Func("SetUpdateFunction", &Camera2D::SetUpdateFunction)
      .Var("x", &Camera2D::x)
      .Var("y", &Camera2D::y)
      .Var("cx", &Camera2D::cx)
      .Var("cy", &Camera2D::cy)
      .Var("offset_x", &Camera2D::offset_x)
      .Var("offset_y", &Camera2D::offset_y)
      .Var("left", &Camera2D::left)
      .Var("top", &Camera2D::top)
      .Var("right", &Camera2D::right)
      .Var("bottom", &Camera2D::bottom)
      .Var("width", &Camera2D::width)
      .Var("height", &Camera2D::height)
      .Var("updateGroup", &Camera2D::updateGroup)
      .Var("groupLeft", &Camera2D::groupLeft)
      .Var("groupTop", &Camera2D::groupTop)
      .Var("groupRight", &Camera2D::groupRight)
      .Var("groupBottom", &Camera2D::groupBottom);
  cls.ErrorOnEmptyInstances("Camera2D");  // the camera of a world that is gone
  Sqrat::RootTable(Sqrat::DefaultVM).Bind("Camera2D", cls);
}
