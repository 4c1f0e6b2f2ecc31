#pragma once
// The program's scene factory: scene 0 is the only scene.
#include "app/scene.h"

class SceneManager : public ISceneManager {
 public:
  void Init() override {}
  void Term() override {}
  void Update() override {}
  bool IsReady() override { return true; }
  // The boot scene for id 0, none for any other id.
  IScene* CreateScene(int32_t id) override;
};
