#pragma once
// The world's items. They live in its update list for the transform pass and the sweeps, but
// the frame never calls their Update.
#include "world3d/render_object_manager.h"

class Item;

class ItemManager : public TRenderObjectManager<Item> {
 public:
  ItemManager();
  ~ItemManager() override;
};

// Instantiated once, beside the Item class.
extern template class TRenderObjectManager<Item>;
