#pragma once
// The mesh controller of an actor: a mesh posed by a take controller, whose keys are timed by
// the frame entries of a motion data set. It has no collision boxes and calls no end
// functions.
#include <cstdint>
#include <map>

#include "layout2d/mesh_sprite.h"
#include "mesh/mesh_controller.h"
#include "mesh/motion_data.h"
#include "mesh/take_controller.h"
#include "world2d/animation_controller.h"

#include <memory>

// One loaded motion data set and its motion records by id.
struct MotionDataEntry {
  std::unique_ptr<MotionData> data;
  std::map<int32_t, MotionRecord*> motions;
};

class AnimationController3D : public AnimationControllerBase {
 public:
  // The figure the controller shows; a build without the files shows nothing but still
  // times its keys.
  static constexpr const char* kTakeFile = "data/zentik_motion.tak";
  static constexpr const char* kMeshFile = "data/zeentik_a.msh";

  // The controller shares the set it plays; without one its table is empty.
  AnimationController3D(Actor2D* owner, std::shared_ptr<const MotionDataEntry> motions);
  ~AnimationController3D() override;

  void SetMotion(int32_t motion, int32_t take) override;
  void SetTake(int32_t take) override;
  void SetKeyFrame(int32_t key) override;
  void SetAnimationSpeed(int32_t value) override { speed = value * 16; }
  int32_t GetAnimationSpeed() override { return speed / 16; }
  void CreateCollisionShapes() override {}
  int32_t GetTakeValue(int32_t) override { return 0; }
  int32_t GetFrameFlag(int32_t i) override;
  int32_t GetFrameValue(int32_t i) override;
  int32_t GetPointX(int32_t) override { return 0; }
  int32_t GetPointY(int32_t) override { return 0; }
  void SetWorldMatrix(const platform::D3DXMATRIX& m) override { worldMatrix = m; }
  void Release() override;
  void Update() override;
  void Draw(const platform::D3DXMATRIX& cameraMatrix) override;

  CMeshSprite meshSprite;
  CTakeController takeController;
  CMeshController meshController;
  std::shared_ptr<const MotionDataEntry> motionSet;
  const std::map<int32_t, MotionRecord*>* motionTable;
  const MotionRecord* currentMotion = nullptr;
  const MotionTakeEntry* currentTakeRecord = nullptr;
  const MotionFrameEntry* currentFrame = nullptr;
  int32_t takeIndex = -1;
  int32_t lastKey = -1;
  int32_t nextKeyTime = 0;
  int32_t takeLength = 0;
  int32_t time = 0;
  int32_t speed = 1600;
  platform::D3DXMATRIX worldMatrix;

 private:
  // The main track at frame, the root placed under the actor's matrix turned upright.
  void Pose(int32_t frame);
};
