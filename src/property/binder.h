#pragma once
// Binders: one global object per serialisable class that is both the class's factory and
// its property table, entered in a process-wide registry under the class's type key.
// Records whose class is not fixed by their position carry the ClassHash of that key.
#include <cstdint>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <typeinfo>

#include "property/serializable.h"
#include "property/user_data.h"

namespace NamespaceProperty {

class IPropertyBinder {
 public:
  virtual ~IPropertyBinder() = default;
  virtual const std::type_info& GetTypeInfo() const = 0;
  virtual std::string GetTypeName() const = 0;
  virtual bool ReadSchema(IByteReader* reader) = 0;
  virtual void WriteSchema(IByteWriter* writer) = 0;
  // *out receives the first of count objects of the class (as X*, released by array delete).
  virtual bool CreateArray(void** out, int count) = 0;
  virtual bool CreateInstance(ISerializable** out) = 0;
  virtual bool Create(ISerializable** out) = 0;
};

using BinderRegistry = std::map<std::string, IPropertyBinder*>;

// The registry, made on first use; every user reaches it through this function.
BinderRegistry& GetBinderRegistry();
// The tag of a type key: Boost's hash_range over its bytes as signed chars.
uint32_t ClassHash(const std::string& name);
// The first binder in key order whose key hashes to tag, or null.
IPropertyBinder* FindBinderByHash(uint32_t tag);
// Reads a tag and creates an empty object of its class; null when the tag cannot be read,
// no class has it or creation fails.
ISerializable* CreateFromTag(IByteReader& reader);
// Reads a tag and the record that follows it; a new object owned by the caller, or null.
ISerializable* CreateAndLoad(IByteReader* reader, int version);
// Writes the tag of the binder's class; the caller then saves the object.
bool WriteClassTag(IByteWriter* writer, const IPropertyBinder& binder);

template <class X>
class CBinder final : public IPropertyBinder, public TUserData<X> {
 public:
  // typeKey is the fixed decorated class name whose hash the data files store.
  // declare adds the class's properties to this table.
  CBinder(const char* typeKey, void (*declare)(TUserData<X>&)) : typeKey_(typeKey) {
    GetBinderRegistry()[typeKey_] = this;
    if (declare) declare(*this);
  }
  ~CBinder() override {
    auto& registry = GetBinderRegistry();
    auto it = registry.find(typeKey_);
    if (it != registry.end() && it->second == this) registry.erase(it);
  }
  CBinder(const CBinder&) = delete;
  CBinder& operator=(const CBinder&) = delete;

  const std::type_info& GetTypeInfo() const override { return typeid(X); }
  std::string GetTypeName() const override { return typeKey_; }
  bool ReadSchema(IByteReader* reader) override { return TUserData<X>::ReadSchema(reader); }
  void WriteSchema(IByteWriter* writer) override { TUserData<X>::WriteSchema(writer); }

  bool CreateArray(void** out, int count) override {
    if (!out || count < 1) return false;
    if (uint64_t(count) * sizeof(X) > UINT32_MAX) {
      *out = nullptr;
      return false;
    }
    try {
      *out = new X[count];
      return true;
    } catch (const std::exception&) {
      *out = nullptr;
      return false;
    }
  }
  bool CreateInstance(ISerializable** out) override {
    if (!out) return false;
    try {
      *out = new X();
      return true;
    } catch (const std::exception&) {
      *out = nullptr;
      return false;
    }
  }
  bool Create(ISerializable** out) override { return CreateInstance(out); }

  const TUserData<X>& Table() const { return *this; }
  TUserData<X>& Table() { return *this; }

 private:
  const char* typeKey_;
};

}  // namespace NamespaceProperty
