#pragma once
// The program's scene factory: scene 0 is the only scene. The program hands in how scene 0
// is made, so the shell knows no scene of the game.
#include "app/scene.h"

using SceneFactory = IScene* (*)();

class SceneManager : public ISceneManager {
 public:
  explicit SceneManager(SceneFactory createFirstScene) : createFirstScene_(createFirstScene) {}
  void Init() override {}
  void Term() override {}
  void Update() override {}
  bool IsReady() override { return true; }
  // The first scene for id 0, none for any other id.
  IScene* CreateScene(int32_t id) override;

 private:
  SceneFactory createFirstScene_;
};
