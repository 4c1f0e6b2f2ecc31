/*
 * Checks the way from a class tag to a binder and from the binder to a new object. The tag is the
 * ClassHash of the binder's key string; FindBinderByHash leads from it to the entry in the
 * registry, and Create makes an object that QueryAs recognises by its exact class. CreateAndLoad
 * joins these steps: it reads the tag from the stream, creates the object and lets it load the
 * rest. The registry is shared by all tests, so a binder added by one must be gone when that test
 * ends.
 */
#include <gtest/gtest.h>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_resource.h"
#include "act/act_time_line.h"
#include "layout2d/2d_layout.h"
#include "property/binder.h"
#include "act/act_binders.h"
#include "layout2d/layout_binders.h"
#include "property/curve_element.h"
#include "support/byte_writer.h"

using namespace NamespaceProperty;
using testsupport::ByteWriter;

namespace {

TEST(ClassHash, MatchesTheHashRangeAlgorithm) {
  EXPECT_EQ(ClassHash("abc"), 0xFB515711u);
  EXPECT_EQ(ClassHash(""), 0u);
  // For a single character the hash is its value plus 0x9E3779B9. As a signed char 0xE9 is -23,
  // which gives 0x9E3779A2; read as unsigned it would give 0x9E377AA2.
  EXPECT_EQ(ClassHash("\xE9"), 0x9E3779A2u);  // a high byte counts as a negative char
  EXPECT_EQ(ClassHash("\x69"), 0x9E377A22u);
}

struct RegisteredClass {
  const char* key;
  uint32_t tag;
};
// Kept in key order, because the registry test walks this list and the registry in step: '?' sorts
// before 'C', and the '2' of C2DLayout before the 'A' of CAct. Records carry the tag, so changing
// a key's text changes its tag and stored records no longer find the class.
const RegisteredClass kRegistered[] = {
    {".?AV?$CurveElement@M@@", 0x6A7DBAD8},
    {".?AV?$CurveElement@UD3DXQUATERNION@@@@", 0x98D5CABF},
    {".?AV?$CurveElement@UD3DXVECTOR3@@@@", 0xB55F09B5},
    {".?AVC2DLayout@@", 0x655CD5B0},
    {".?AVC2DMapLayout@@", 0xC9CA5C20},
    {".?AVCAct@@", 0xF439E233},
    {".?AVCActKey@@", 0xD933304D},
    {".?AVCActLayer@@", 0x2618CF18},
    {".?AVCActRenderTarget@@", 0xCA3ECBBB},
    {".?AVCActResource2D@@", 0xC6FDB98A},
    {".?AVCActResourceChip@@", 0xFBAAF527},
    {".?AVCActScript@@", 0x8DD349D3},
    {".?AVCActTimeLine@@", 0x9902F2C0},
    {".?AVCStringLayout@@", 0x9E695D47},
    {".?AVMeshResourceInfo@@", 0xC76DDCE5},
    {".?AVTextureResourceInfo@@", 0xC86A2F76},
};

TEST(BinderRegistry, HoldsTheSixteenClassesInKeyOrderWithTheirTags) {
  auto& registry = GetBinderRegistry();
  // Must stop here on a mismatch, since the loop below indexes kRegistered by position.
  ASSERT_EQ(registry.size(), std::size(kRegistered));
  size_t i = 0;
  for (auto& [key, binder] : registry) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key, kRegistered[i].key);
    EXPECT_EQ(ClassHash(key), kRegistered[i].tag);
    EXPECT_EQ(binder->GetTypeName(), key);
    EXPECT_EQ(FindBinderByHash(kRegistered[i].tag), binder);
    ++i;
  }
  EXPECT_EQ(FindBinderByHash(0), nullptr);
  EXPECT_EQ(FindBinderByHash(0x12345678), nullptr);
}

TEST(BinderRegistry, TagsCreateObjectsOfExactlyTheirClass) {
  ISerializable* object = nullptr;
  ASSERT_TRUE(FindBinderByHash(0xCA3ECBBB)->Create(&object));
  EXPECT_NE(QueryAs<CActRenderTarget>(object), nullptr);
  // The non-null start value shows that a failed query clears the output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_FALSE(object->QueryType(typeid(CActResource2D), &out));  // a base class does not match
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(object->QueryType(typeid(CActRenderTarget), nullptr));
  object->Release();

  ASSERT_TRUE(FindBinderByHash(0xC6FDB98A)->Create(&object));
  EXPECT_NE(QueryAs<CActResource2D>(object), nullptr);
  object->Release();
  ASSERT_TRUE(FindBinderByHash(0xFBAAF527)->Create(&object));
  EXPECT_NE(QueryAs<CActResourceChip>(object), nullptr);
  object->Release();
  ASSERT_TRUE(FindBinderByHash(0xB55F09B5)->Create(&object));
  EXPECT_NE(QueryAs<CurveElement<D3DXVECTOR3>>(object), nullptr);
  object->Release();
  EXPECT_EQ(BinderOf<CAct>().GetTypeInfo(), typeid(CAct));
}

TEST(BinderRegistry, CreateAndCreateArrayRefuseBadArguments) {
  IPropertyBinder& binder = BinderOf<CActKey>();
  EXPECT_FALSE(binder.Create(nullptr));
  // A marker that is never dereferenced; it shows whether CreateArray wrote to the output.
  void* array = reinterpret_cast<void*>(0x10);
  for (int count : {0, -1, -100}) {
    EXPECT_FALSE(binder.CreateArray(&array, count));
    EXPECT_EQ(array, reinterpret_cast<void*>(0x10));  // untouched
  }
  EXPECT_FALSE(binder.CreateArray(nullptr, 3));
  // A byte size beyond 32 bits fails like an allocation would.
  EXPECT_FALSE(binder.CreateArray(&array, 0x7FFFFFFF));
  // Unlike a count below 1, this failure sets the output to null. Even at 4 bytes apiece,
  // 0x7FFFFFFF objects need about 8 GiB, past what a 32-bit size can hold.
  EXPECT_EQ(array, nullptr);

  ASSERT_TRUE(binder.CreateArray(&array, 3));
  // The array arrives as an untyped pointer, so it has to be cast to its element class before
  // delete[] can run the right destructors.
  auto* keys = static_cast<CActKey*>(array);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(keys[i].activeLength, 1);
  delete[] keys;
}

// A class outside the sixteen registered ones, so that its binder can come and go. The binder
// receives DeclareProperties and fills its own table with it.
struct Probe : ISerializable {
  bool Save(IByteWriter*) override { return true; }
  bool Load(IByteReader*, int) override { return true; }
  int32_t value = 3;
  static void DeclareProperties(TUserData<Probe>& table) {
    table.AddProperty<int32_t>("value", KN_PROPERTY_OFFSET(Probe, value));
  }
};

TEST(BinderRegistry, ABinderEntersItselfAndRemovesOnlyItsOwnKey) {
  const size_t before = GetBinderRegistry().size();
  {
    // The block bounds the binder's life. Its destructor has to remove the entry, or the registry
    // would keep a pointer to a dead object.
    CBinder<Probe> probe(".?AUProbe@@", &Probe::DeclareProperties);
    EXPECT_EQ(GetBinderRegistry().size(), before + 1);
    EXPECT_EQ(FindBinderByHash(ClassHash(".?AUProbe@@")), &probe);
    EXPECT_NE(probe.Find("value"), nullptr);
    ISerializable* object = nullptr;
    ASSERT_TRUE(probe.Create(&object));
    EXPECT_EQ(QueryAs<Probe>(object)->value, 3);
    object->Release();
  }
  EXPECT_EQ(GetBinderRegistry().size(), before);
  EXPECT_EQ(FindBinderByHash(ClassHash(".?AUProbe@@")), nullptr);
  EXPECT_NE(FindBinderByHash(0xF439E233), nullptr);
}

TEST(CreateAndLoad, FailsCleanly) {
  // Nothing left to read: no tag, nothing created.
  CMemoryReader empty(nullptr, 0);
  EXPECT_EQ(CreateAndLoad(&empty, 1), nullptr);
  EXPECT_EQ(CreateAndLoad(nullptr, 1), nullptr);
  // An unknown tag.
  ByteWriter unknown;
  unknown.U32(0xDEADBEEF).U8(0);
  CMemoryReader r1(unknown.bytes);
  EXPECT_EQ(CreateAndLoad(&r1, 1), nullptr);
  // A known tag whose Load fails (version 2 is refused by the standard form).
  BinderOf<CActTimeLine>().ResetReadCodes();
  ByteWriter timeLine;
  // Tag, flag 0, beginTime 0, keyIndex 2, timeLength 30 and an entry count of 0. Without a schema
  // the table's current read codes decide the layout, hence the reset above.
  timeLine.U32(0x9902F2C0).U8(0).I32(0).I32(2).I32(30).U32(0);
  CMemoryReader r2(timeLine.bytes);
  EXPECT_EQ(CreateAndLoad(&r2, 2), nullptr);
  // The failed attempt has already consumed the tag, so the second one needs a fresh reader.
  CMemoryReader r3(timeLine.bytes);
  ISerializable* object = CreateAndLoad(&r3, 1);
  ASSERT_NE(QueryAs<CActTimeLine>(object), nullptr);
  EXPECT_EQ(QueryAs<CActTimeLine>(object)->timeLength, 30);
  object->Release();
}

}  // namespace
