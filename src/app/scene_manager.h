#pragma once
// The program's scene factory: scene 0 is the only scene.
#include "app/scene.h"

class SceneManager : public ISceneManager {
 public:
  void Init() override {}
  void Term() override {}
  void Update() override {}
  bool IsReady() override { return true; }
  // Scene 0 for id 0, none for any other id.
  IScene* CreateScene(int32_t id) override;
};

// Scene 0 until the script host's boot scene takes its place: draws nothing and stays
// current until the window closes.
class CEmptyScene : public IScene {
 public:
  int32_t Update() override { return 0; }
  bool Render() override { return true; }
};
