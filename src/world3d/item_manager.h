#pragma once
// The world's items, with their kinds: the motion data of the world's item file and its
// records by kind number. Items live in the update list for the transform pass and the
// sweeps, but the frame never calls their Update.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/gfx/d3dx9math.h"
#include "world3d/render_object_manager.h"

class Item;
class MotionData;

class ItemManager : public TRenderObjectManager<Item> {
 public:
  ItemManager();
  ~ItemManager() override;

  // The kinds of a motion data file; false when it does not load.
  bool Load(const std::string& fileName);
  using TRenderObjectManager<Item>::Create;
  // A new item of a kind at the position, listed for drawing; null for an unknown kind or a
  // model that does not load.
  Item* Create(const std::string& name, int32_t kind, const platform::D3DXVECTOR3& position);
  // Every item released, then the kinds.
  void ReleaseAll() override;

  std::unique_ptr<MotionData> motionData;
  std::unordered_map<int32_t, int32_t> kinds;  // kind number → motion record index
};

// Instantiated once, beside the Item class.
extern template class TRenderObjectManager<Item>;
