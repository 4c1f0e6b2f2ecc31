#pragma once
// The world's objects, updated every running frame.
#include "world3d/render_object_manager.h"

class Object;

class ObjectManager : public TRenderObjectManager<Object> {
 public:
  ObjectManager();
  ~ObjectManager() override;
};

// Instantiated once, beside the Object class.
extern template class TRenderObjectManager<Object>;
