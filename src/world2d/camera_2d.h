#pragma once
// The view of a 2D world: the world point shown at a screen position, the view rectangle that
// keeps actors on screen, wakes inactive ones and scrolls, and a per-frame script function.
// Scripts reach it as the root value "camera2d" of class "Camera2D".
#include <cstdint>

#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"

class Camera2D {
 public:
  Camera2D() = default;
  ~Camera2D();
  Camera2D(const Camera2D&) = delete;
  Camera2D& operator=(const Camera2D&) = delete;

  // Sets the fields to their start values and publishes the camera as the root value
  // "camera2d" (replacing what was there).
  void Init();
  // Calls the update function, then recomputes the view rectangle and the view matrix.
  void Update();
  // The update function called on the camera's script instance; a value that is not a
  // closure clears it.
  void SetUpdateFunction(Sqrat::Object function);

  Sqrat::Object scriptInstance;
  Sqrat::Function updateFunction;
  platform::D3DXMATRIX viewMatrix;
  float x = 0, y = 0;
  float cx = 0, cy = 0;
  float offset_x = 0, offset_y = 0;
  float width = 800, height = 600;
  int32_t updateGroup = -1;
  int32_t groupLeft = 0, groupTop = 0, groupRight = 0, groupBottom = 0;
  float left = 0, top = 0, right = 800, bottom = 600;
};

// Registers the script class "Camera2D" (no constructor) in the root table.
void BindCamera2D();
