#pragma once
// One placed chip of a chip-map layout.
#include <cstdint>
#include <memory>

#include "act/resource_info.h"
#include "layout2d/sprite.h"
#include "core/float_to_int.h"

struct ChipLayout {
  int32_t chipID = 0;
  int32_t left = 0;
  int32_t top = 0;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  float angle = 0;
  int32_t boxLeft = 0, boxTop = 0, boxWidth = 0, boxHeight = 0;
  float f_left = 0, f_top = 0;
  int32_t layoutID = 0;
  bool visible = true;
  float alpha = 1.0f;
  std::shared_ptr<IRender> sprite;         // made on first use
  std::shared_ptr<ResourceInfo> resource;  // the texture or mesh the sprite shows
  float renderLeft = 0, renderTop = 0;

  // Script faces of f_left and f_top: writing f_left also moves left.
  float GetFLeft() const { return f_left; }
  void SetFLeft(float value) {
    f_left = value;
    left = TruncateToInt(value);
  }
  float GetFTop() const { return f_top; }
  void SetFTop(float value) { f_top = value; }
};
