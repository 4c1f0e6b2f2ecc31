#pragma once
// Property tables: the named, typed members of a serialisable class, and the schema and
// value blocks that records carry for them.
#include <boost/lexical_cast.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "property/byte_stream.h"

namespace NamespaceProperty {

// Type codes of stored values; also the read codes 0 to 11 (read), 12 to 23 (skip the
// stored value of code c - 12) and 24 (nothing stored).
enum PropertyType : int {
  kTypeInt = 0,
  kTypeFloat = 1,
  kTypeBool = 2,
  kTypeString = 3,
  kTypeUnsignedLong = 4,
  kTypeChar = 9,
  kTypePlaceholder = 12,
  kReadSkipBase = 12,
  kReadNothing = 24,
};

// Byte width of a fixed-width type code (0 for a string or a placeholder).
int TypeCodeWidth(int typeCode);

// One property of a class: its kind, what the next value read does with it, and the
// member's byte offset. A plain TypeProperty is a placeholder for a stored name the class
// does not declare: it has no value.
class TypeProperty {
 public:
  TypeProperty(int typeCode_, int offset_) : typeCode(typeCode_), readCode(typeCode_), offset(offset_) {}
  virtual ~TypeProperty() = default;
  virtual bool QueryType(const std::type_info& type, void** out) {
    if (!out) return false;
    if (typeid(*this) == type) {
      *out = this;
      return true;
    }
    *out = nullptr;
    return false;
  }
  virtual void GetValue(const void* /*object*/, void* /*out*/) const {}
  virtual void SetValue(void* /*object*/, const void* /*value*/) const {}
  virtual std::string ToString(const void* /*object*/) const { return {}; }
  virtual bool FromString(void* /*object*/, const char* /*text*/) const { return false; }

  int typeCode;
  int readCode;
  int offset;
};

template <class T>
struct PropertyTypeCode;
template <> struct PropertyTypeCode<int32_t> { static constexpr int value = kTypeInt; };
template <> struct PropertyTypeCode<float> { static constexpr int value = kTypeFloat; };
template <> struct PropertyTypeCode<bool> { static constexpr int value = kTypeBool; };
template <> struct PropertyTypeCode<std::string> { static constexpr int value = kTypeString; };
template <> struct PropertyTypeCode<uint32_t> { static constexpr int value = kTypeUnsignedLong; };
template <> struct PropertyTypeCode<char> { static constexpr int value = kTypeChar; };

// A declared property of kind T (int32_t, float, bool, std::string, uint32_t for the
// 4-byte "unsigned long", char).
template <class T>
class TypePropertyClass : public TypeProperty {
 public:
  explicit TypePropertyClass(int offset_) : TypeProperty(PropertyTypeCode<T>::value, offset_), memberOffset(offset_) {}
  void GetValue(const void* object, void* out) const override { *static_cast<T*>(out) = Member(object); }
  void SetValue(void* object, const void* value) const override { Member(object) = *static_cast<const T*>(value); }
  std::string ToString(const void* object) const override {
    if constexpr (std::is_same_v<T, std::string>) {
      return Member(object);
    } else if constexpr (std::is_same_v<T, bool>) {
      return Member(object) ? "1" : "0";  // lexical_cast's text for bool
    } else {
      try {
        return boost::lexical_cast<std::string>(Member(object));
      } catch (const boost::bad_lexical_cast&) {
        return {};
      }
    }
  }
  bool FromString(void* object, const char* text) const override {
    try {
      T value = boost::lexical_cast<T>(std::string(text ? text : ""));
      Member(object) = std::move(value);
      return true;
    } catch (const boost::bad_lexical_cast&) {
      return false;
    }
  }

  int memberOffset;

 private:
  T& Member(void* object) const { return *reinterpret_cast<T*>(static_cast<char*>(object) + memberOffset); }
  const T& Member(const void* object) const {
    return *reinterpret_cast<const T*>(static_cast<const char*>(object) + memberOffset);
  }
};

// The abstract face of a property table.
class IUserData {
 public:
  virtual bool ReadSchema(IByteReader* reader) = 0;
  virtual void WriteSchema(IByteWriter* writer) = 0;

 protected:
  ~IUserData() = default;
};

// The property table of one class; the record operations do not depend on the class.
class CUserDataBase : public IUserData {
 public:
  using PropertyMap = std::map<std::string, boost::shared_ptr<TypeProperty>>;

  // Reads a schema block: every descriptor's read code becomes "nothing", then each stored
  // entry sets the read code of its name (adding a placeholder for an undeclared name).
  bool ReadSchema(IByteReader* reader) override;
  // Writes the schema block of the declared properties (placeholders left out).
  void WriteSchema(IByteWriter* writer) override;
  // Writes the value block of an object (object = start of the class's object).
  void WriteProperties(IByteWriter* writer, const void* object) const;
  // Reads a value block into an object by the current read codes.
  bool ReadProperties(IByteReader* reader, void* object) const;

  // Declares a property; a name already present keeps its first declaration.
  template <class T>
  void AddProperty(const std::string& name, int offset) {
    properties.emplace(name, boost::shared_ptr<TypeProperty>(new TypePropertyClass<T>(offset)));
  }
  TypeProperty* Find(const std::string& name) const {
    auto it = properties.find(name);
    return it == properties.end() ? nullptr : it->second.get();
  }
  // Back to the declared layout: every declared property reads its own type, placeholders
  // read nothing.
  void ResetReadCodes();

  PropertyMap properties;

 protected:
  ~CUserDataBase() = default;
};

// The property table of class X.
template <class X>
class TUserData : public CUserDataBase {
 public:
  using TypeProperty = NamespaceProperty::TypeProperty;
  template <class T>
  using TypePropertyClass = NamespaceProperty::TypePropertyClass<T>;

  void WriteProperties(IByteWriter* writer, const X* object) const { CUserDataBase::WriteProperties(writer, object); }
  bool ReadProperties(IByteReader* reader, X* object) const { return CUserDataBase::ReadProperties(reader, object); }
};

// A property table that is not a binder's: the mesh classes keep one per file version.
template <class X>
class TSchemaObject final : public TUserData<X> {};

}  // namespace NamespaceProperty

// The byte offset of a member (also a nested member such as roll.x) inside class X.
#define KN_PROPERTY_OFFSET(X, member)                                  \
  ([]() {                                                              \
    _Pragma("GCC diagnostic push");                                    \
    _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"");          \
    return static_cast<int>(offsetof(X, member));                      \
    _Pragma("GCC diagnostic pop");                                     \
  }())
