#pragma once
// The visual that an act layer shows while one of its keys is current. The key owns it and
// stores it in the act file; the layer hands itself to it, updates it and draws it.
#include <cstdint>

#include "platform/win_types.h"
#include "property/binder.h"
#include "act/script_instances.h"
#include "property/serializable.h"

class CActLayer;

class CActLayerLayout : public NamespaceProperty::ISerializable {
 public:
  // Instances that scripts hold of the layout go empty with it.
  ~CActLayerLayout() override { scriptInstances.EmptyAll(); }
  // The binder of the layout's own class; its type key names the class in act files.
  virtual NamespaceProperty::IPropertyBinder& GetBinder() = 0;
  // A deep copy (null when it cannot be made).
  virtual CActLayerLayout* Clone() = 0;
  // Attaches the layout to the layer it draws for.
  virtual platform::HRESULT SetLayer(CActLayer* layer) = 0;
  // Once per frame, before drawing.
  virtual platform::HRESULT Update() = 0;
  virtual platform::HRESULT DrawLayout(float x, float y) = 0;
  // Publishes the layout to the layer's script.
  virtual platform::HRESULT BindInstance() = 0;

  // The layout's script instances (its `layout` slots and the chip records it hands out).
  CScriptInstanceList scriptInstances;
};

// A new layout of the same class read back from this one's record, so every stored field
// carries over; null when that fails.
CActLayerLayout* CloneThroughRecord(CActLayerLayout& layout);
