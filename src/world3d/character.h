#pragma once
// A Character of the 3D world, owned by the world's manager of its kind.
#include "world3d/render_object_manager.h"

class Character : public CRenderObjectBase {
 public:
  void Update() override {}
  void OnRelease() override {}
  void UpdateTransform() override {}
  void Render() override {}
  // After the physics step: the body's place becomes the character's.
  void SyncFromPhysics() {}
  // A held character follows its holder.
  void FollowHolder() {}
};
