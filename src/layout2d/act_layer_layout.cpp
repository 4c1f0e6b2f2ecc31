/*
 * Copies a layout by saving its record to memory, having the layout's own binder create a new
 * object and loading the record into it; an object that fails is released.
 */
#include "layout2d/act_layer_layout.h"

#include "property/byte_stream.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

CActLayerLayout* CloneThroughRecord(CActLayerLayout& layout) {
  CMemoryWriter writer;
  if (!layout.Save(&writer)) return nullptr;
  ISerializable* object = nullptr;
  if (!layout.GetBinder().Create(&object) || !object) return nullptr;
  auto* copy = dynamic_cast<CActLayerLayout*>(object);
  CMemoryReader reader(writer.Bytes());
  if (!copy || !copy->Load(&reader, kPropertyRecordVersion)) {
    object->Release();
    return nullptr;
  }
  return copy;
}
