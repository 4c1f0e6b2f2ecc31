/*
 * Loads the item kinds of a world and creates items from them by kind number.
 */
#include "world3d/item_manager.h"

#include "mesh/motion_data.h"
#include "world3d/item.h"

template class TRenderObjectManager<Item>;

// Defined here, where MotionData is complete, as unique_ptr needs to delete it.
ItemManager::ItemManager() = default;
ItemManager::~ItemManager() = default;

bool ItemManager::Load(const std::string& fileName) {
  // Dropped first, so a failed load leaves no kinds and Create returns null.
  motionData.reset();
  kinds.clear();
  auto data = std::make_unique<MotionData>();
  if (fileName.empty() || !data->LoadFile(fileName.c_str())) return false;
  // A repeated id keeps the last record.
  for (size_t i = 0; i < data->motions.size(); ++i) kinds[data->motions[i]->id] = int32_t(i);
  motionData = std::move(data);
  return true;
}

Item* ItemManager::Create(const std::string& name, int32_t kind, const platform::D3DXVECTOR3& position) {
  if (!motionData) return nullptr;
  auto found = kinds.find(kind);
  if (found == kinds.end()) return nullptr;
  return CreateWith([&](Item& item) { return item.Init(name, *motionData, found->second, position); });
}

void ItemManager::ReleaseAll() {
  TRenderObjectManager<Item>::ReleaseAll();
  kinds.clear();
  motionData.reset();
}
