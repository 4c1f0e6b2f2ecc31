#pragma once
// The interface of every object that is stored as a binary property record.
#include <typeinfo>

#include "property/byte_stream.h"

namespace NamespaceProperty {

class ISerializable {
 public:
  virtual ~ISerializable() = default;
  virtual bool Save(IByteWriter* writer) = 0;
  // version is the format version of the enclosing file.
  virtual bool Load(IByteReader* reader, int version) = 0;
  // True, with the object in *out, only when type is exactly the object's own class;
  // a base class does not match (*out is then set to null).
  virtual bool QueryType(const std::type_info& type, void** out) {
    if (!out) return false;
    if (typeid(*this) == type) {
      *out = dynamic_cast<void*>(this);
      return true;
    }
    *out = nullptr;
    return false;
  }
  virtual void Release() { delete this; }
};

// QueryType into a typed pointer: the object as T*, or null when it is not exactly a T.
template <class T>
T* QueryAs(ISerializable* object) {
  void* out = nullptr;
  return object && object->QueryType(typeid(T), &out) ? static_cast<T*>(out) : nullptr;
}

}  // namespace NamespaceProperty
