/*
 * Makes a scene for id 0 through the supplied factory function.
 */
#include "app/scene_manager.h"

IScene* SceneManager::CreateScene(int32_t id) {
  if (id != 0 || !createFirstScene_) return nullptr;
  return createFirstScene_();
}
