#include "world3d/item_manager.h"

#include "world3d/item.h"

template class TRenderObjectManager<Item>;

ItemManager::ItemManager() = default;
ItemManager::~ItemManager() = default;
