/*
 * Creates characters, carries them through the pass after physics and keeps the name map that
 * other threads read. The name lock covers both the map and each character's published position.
 */
#include "world3d/character_manager.h"

#include "world3d/character.h"

// The header declares this instantiation extern, so the template's code is generated here, where
// Character is a complete type.
template class TRenderObjectManager<Character>;

CharacterManager::CharacterManager() = default;
CharacterManager::~CharacterManager() = default;

Character* CharacterManager::CreateCharacter(const char* name, const char* motionPath,
                                             const platform::D3DXVECTOR3* position, const Sqrat::Object& data) {
  Character* character = Create();
  character->manager = this;
  // A character that fails is taken out before it reaches the name map or the render list.
  if (!character->Create(name, motionPath, collisionRoot, navigation, position, data)) {
    character->OnRelease();
    RemoveObject(character, UpdateList());
    return nullptr;
  }
  if (name) {
    std::lock_guard<std::mutex> lock(nameLock_);
    // A second character of the same name takes over the entry.
    names_[character->name] = character;
    character->publishedPosition = character->vPos;
  }
  AddToRenderList(character);
  return character;
}

void CharacterManager::PostPhysics() {
  // Two passes, because a held character is placed on its holder, which must have its new position
  // first whatever the list order.
  for (Character* character : objects_) character->SyncFromPhysics();
  for (Character* character : objects_) character->FollowHolder();
  std::lock_guard<std::mutex> lock(nameLock_);
  for (Character* character : objects_) character->publishedPosition = character->vPos;
}

Character* CharacterManager::Find(const std::string& name) {
  std::lock_guard<std::mutex> lock(nameLock_);
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : it->second;
}

bool CharacterManager::FindPosition(const std::string& name, platform::D3DXVECTOR3& out) {
  std::lock_guard<std::mutex> lock(nameLock_);
  auto it = names_.find(name);
  if (it == names_.end()) return false;
  // Copies the published position, not vPos, which the game thread changes without this lock.
  out = it->second->publishedPosition;
  return true;
}

void CharacterManager::ForgetName(Character* character) {
  std::lock_guard<std::mutex> lock(nameLock_);
  // By the character, not its current name: a script may have renamed it since it was made.
  std::erase_if(names_, [character](const auto& entry) { return entry.second == character; });
}

void CharacterManager::RecordMeshFile(int32_t part, const std::string& name, const std::string& file) {
  (part == 0 ? bodyFiles_ : headFiles_)[name] = file;
}
