#include "property/binder.h"
#include "property/binders.h"

#include <boost/functional/hash.hpp>

namespace NamespaceProperty {

BinderRegistry& GetBinderRegistry() {
  static BinderRegistry registry;
  // Keeps the files of the binders in every program that reaches the registry.
  LinkCurveBinders();
  return registry;
}

uint32_t ClassHash(const std::string& name) {
  // hash_combine on 32-bit values, as the 32-bit build that wrote the data files did it.
  uint32_t seed = 0;
  for (char ch : name) {
    uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch)));
    seed ^= c + 0x9e3779b9u + (seed << 6) + (seed >> 2);
  }
  return seed;
}

IPropertyBinder* FindBinderByHash(uint32_t tag) {
  for (auto& [key, binder] : GetBinderRegistry())
    if (ClassHash(key) == tag) return binder;
  return nullptr;
}

ISerializable* CreateFromTag(IByteReader& reader) {
  uint32_t tag;
  if (!ReadU32(reader, tag)) return nullptr;
  IPropertyBinder* binder = FindBinderByHash(tag);
  ISerializable* object = nullptr;
  if (!binder || !binder->Create(&object)) return nullptr;
  return object;
}

ISerializable* CreateAndLoad(IByteReader* reader, int version) {
  if (!reader) return nullptr;
  ISerializable* object = CreateFromTag(*reader);
  if (!object) return nullptr;
  if (object->Load(reader, version)) return object;
  delete object;
  return nullptr;
}

bool WriteClassTag(IByteWriter* writer, const IPropertyBinder& binder) {
  return writer && WriteU32(*writer, ClassHash(binder.GetTypeName()));
}

}  // namespace NamespaceProperty
