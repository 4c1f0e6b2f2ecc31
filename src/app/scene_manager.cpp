#include "app/scene_manager.h"

#include "script/boot_scene.h"

IScene* SceneManager::CreateScene(int32_t id) {
  if (id != 0) return nullptr;
  return CreateBootScene();
}
