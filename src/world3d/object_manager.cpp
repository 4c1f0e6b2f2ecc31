#include "world3d/object_manager.h"

#include "world3d/object.h"

template class TRenderObjectManager<Object>;

ObjectManager::ObjectManager() = default;
ObjectManager::~ObjectManager() = default;
