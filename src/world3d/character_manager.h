#pragma once
// The world's characters, updated on the character frames (odd counts), with the pass that
// follows the physics step.
#include "world3d/render_object_manager.h"

class Character;
class CollisionNode;
class NavigationMesh;

class CharacterManager : public TRenderObjectManager<Character> {
 public:
  CharacterManager();
  ~CharacterManager() override;

  // After the physics step: every character of the update list takes its body's place, then
  // every character follows the one that holds it.
  void PostPhysics();

  // The world's terrain bodies and navigation mesh, set by the world's Init and handed to
  // every character made.
  CollisionNode* collisionRoot = nullptr;
  NavigationMesh* navigation = nullptr;
};

// Instantiated once, beside the Character class.
extern template class TRenderObjectManager<Character>;
