#pragma once
// A Object of the 3D world, owned by the world's manager of its kind.
#include "world3d/render_object_manager.h"

class Object : public CRenderObjectBase {
 public:
  void Update() override {}
  void OnRelease() override {}
  void UpdateTransform() override {}
  void Render() override {}
};
