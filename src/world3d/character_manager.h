#pragma once
// The world's characters, updated on the character frames (odd counts), with the pass that
// follows the physics step, and the map from character names that the sound threads read.
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"
#include "world3d/render_object_manager.h"

class Character;
class CollisionNode;
class NavigationMesh;

class CharacterManager : public TRenderObjectManager<Character> {
 public:
  CharacterManager();
  ~CharacterManager() override;

  // A new character from its motion data file at position (when given), with data handed to
  // its script's Init; null when it cannot be made (it is destroyed at once).
  Character* CreateCharacter(const char* name, const char* motionPath, const platform::D3DXVECTOR3* position,
                             const Sqrat::Object& data);

  // After the physics step: every character of the update list takes its body's place, then
  // every character follows the one that holds it.
  void PostPhysics();

  // The character last entered under the name (game thread).
  Character* Find(const std::string& name);
  // Its foot position as of the last physics pass, for the sound threads; false when none.
  bool FindPosition(const std::string& name, platform::D3DXVECTOR3& out);
  // A released character leaves the name map (unless a later one took its name).
  void ForgetName(Character* character);
  // The mesh file a character's body (part 0) or head (part 1) was loaded from, by name.
  void RecordMeshFile(int32_t part, const std::string& name, const std::string& file);
  const std::unordered_map<std::string, std::string>& MeshFiles(int32_t part) const {
    return part == 0 ? bodyFiles_ : headFiles_;
  }

  // The world's terrain bodies and navigation mesh, set by the world's Init and handed to
  // every character made.
  CollisionNode* collisionRoot = nullptr;
  NavigationMesh* navigation = nullptr;

 private:
  std::mutex nameLock_;
  std::unordered_map<std::string, Character*> names_;
  std::unordered_map<std::string, std::string> bodyFiles_, headFiles_;
};

// Instantiated once, beside the Character class.
extern template class TRenderObjectManager<Character>;
