#pragma once
// The visual that an act layer shows while one of its keys is current.
#include "property/binder.h"
#include "property/serializable.h"

class CActLayerLayout : public NamespaceProperty::ISerializable {
 public:
  // The binder of the layout's own class; its type key names the class in act files.
  virtual NamespaceProperty::IPropertyBinder& GetBinder() = 0;
};
