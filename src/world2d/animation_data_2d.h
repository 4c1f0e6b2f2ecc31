#pragma once
// The 2D animation data of a world: texture sheets and motions made of chains of takes,
// each take a list of keys (a picture cut from a sheet with its duration, drawing settings,
// values, flags, points and hit boxes), and the reader of the animation data files.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include <LinearMath/btTransform.h>

#include "core/handle.h"
#include "layout2d/sprite.h"

// One hit box of a key, in key space (the key's pivot is the origin, x right, y down).
struct HitBox2D {
  btTransform transform = btTransform::getIdentity();
  btVector3 halfExtents{0, 0, 1};
};

struct AnimationKey2D : CSpriteEx {
  int32_t blend = 1;              // renderer blend mode 1, 2 or 3
  uint32_t color = 0xFFFFFFFFu;   // ARGB
  int16_t duration = 0;           // frames at speed 100
  uint32_t frameFlags[2] = {0, 0};
  int16_t frameValues[24] = {};
  int16_t pointX[3] = {};
  int16_t pointY[3] = {};
  std::vector<HitBox2D> bodyBox;  // 0 or 1 entries
  std::vector<HitBox2D> contactBoxes;
  std::vector<HitBox2D> worldBoxes;
};

struct AnimationTake2D {
  AnimationTake2D* next = nullptr;
  AnimationTake2D* prev = nullptr;
  std::vector<AnimationKey2D> keys;
  int32_t totalDuration = 0;
  bool loop = false;
  int16_t takeValues[2] = {0, 0};
};

// The tables one world's controllers play from; every loaded file adds to them.
struct AnimationData2D {
  std::vector<Handle> animationTextures;               // in load order over all files
  std::map<int32_t, AnimationTake2D*> animationMotions;  // motion id → first take
  std::list<AnimationTake2D> takeStore;                // owns every take; takes never move

  // Releases the textures and empties the tables.
  void Clear();
  // The first take of a motion, or null.
  AnimationTake2D* FindMotion(int32_t id) const;
};

// Adds the file's textures and motions to the tables. False when the file cannot be opened
// or is damaged (a count that does not fit the bytes left, a record cut short); a damaged
// file adds nothing and its textures are released again.
bool LoadAnimationData2D(AnimationData2D& data, const std::string& path);
// The same after loading the palette into the shared 16-bit palette of 8-bit images.
bool LoadAnimationData2DWithPalette(AnimationData2D& data, const std::string& path, const std::string& palettePath);

// The textures of the animation data: a synchronous load into a slot of its own (not shared
// with other loads of the name), and its release.
Handle CreateAnimationTexture(const std::string& path);
void ReleaseAnimationTexture(Handle texture);
