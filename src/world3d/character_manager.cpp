#include "world3d/character_manager.h"

#include "world3d/character.h"

template class TRenderObjectManager<Character>;

CharacterManager::CharacterManager() = default;
CharacterManager::~CharacterManager() = default;

void CharacterManager::PostPhysics() {
  for (Character* character : objects_) character->SyncFromPhysics();
  for (Character* character : objects_) character->FollowHolder();
}
