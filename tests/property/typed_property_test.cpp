/*
 * Checks single properties and the order and separation of the tables that hold them. A property
 * knows its type and an offset, and reaches the member through the object pointer passed to each
 * call, so one table serves any number of objects. Tables are sorted by name, and each class has
 * its own, which keeps the read codes of equally named members apart.
 */
#include <gtest/gtest.h>

#include "act/act.h"
#include "act/act_layer.h"

#include <algorithm>
#include "layout2d/2d_layout.h"
#include "act/act_binders.h"
#include "layout2d/layout_binders.h"

using namespace NamespaceProperty;

namespace {

struct Holder {
  int32_t i = 7;
  float f = 0.5f;
  bool b = false;
  std::string s = "text";
  uint32_t u = 1;
  char c = 'x';
};

TEST(TypedProperty, TextConversions) {
  TSchemaObject<Holder> table;
  table.AddProperty<int32_t>("i", KN_PROPERTY_OFFSET(Holder, i));
  table.AddProperty<float>("f", KN_PROPERTY_OFFSET(Holder, f));
  table.AddProperty<bool>("b", KN_PROPERTY_OFFSET(Holder, b));
  table.AddProperty<std::string>("s", KN_PROPERTY_OFFSET(Holder, s));
  table.AddProperty<uint32_t>("u", KN_PROPERTY_OFFSET(Holder, u));
  table.AddProperty<char>("c", KN_PROPERTY_OFFSET(Holder, c));
  Holder h;
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* after;  // ToString afterwards
  };
  // The rows run in order on one Holder, so the last column depends on earlier rows: after
  // 4000000000 is accepted, 4294967296 (2^32, one too many for 32 bits) is refused and the old
  // value stays. The whole text must fit the type, so "12a" fails although it starts with a
  // number.
  const Case cases[] = {
      {"i", "12a", false, "7"}, {"i", "-42", true, "-42"}, {"b", "1", true, "1"},   {"b", "true", false, "1"},
      {"c", "ab", false, "x"},  {"c", "q", true, "q"},     {"s", "new", true, "new"}, {"u", "4000000000", true, "4000000000"},
      {"u", "4294967296", false, "4000000000"}, {"f", "0.25", true, "0.25"}, {"f", "x", false, "0.25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " <- " + c.text);
    TypeProperty* p = table.Find(c.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FromString(&h, c.text), c.ok);
    EXPECT_EQ(p->ToString(&h), c.after);
  }
  // The value is the -42 left by the second row above.
  int32_t value = 0;
  table.Find("i")->GetValue(&h, &value);
  EXPECT_EQ(value, -42);
  // SetValue takes a pointer to a value of the member's own type, here a std::string, not text to
  // parse.
  std::string text = "set";
  table.Find("s")->SetValue(&h, &text);
  EXPECT_EQ(h.s, "set");

  // A placeholder has no value.
  TypeProperty placeholder(kTypePlaceholder, 0);
  EXPECT_EQ(placeholder.ToString(&h), "");
  EXPECT_FALSE(placeholder.FromString(&h, "1"));
}

TEST(TypedProperty, FirstDeclarationWinsAndNamesSortAsUnsignedBytes) {
  TSchemaObject<Holder> table;
  table.AddProperty<int32_t>("dup", KN_PROPERTY_OFFSET(Holder, i));
  // Type and offset both differ from the first declaration, so the checks below would show either
  // one being replaced.
  table.AddProperty<float>("dup", KN_PROPERTY_OFFSET(Holder, f));
  EXPECT_EQ(table.Find("dup")->typeCode, kTypeInt);
  EXPECT_EQ(table.Find("dup")->offset, KN_PROPERTY_OFFSET(Holder, i));

  std::vector<std::string> names;
  for (auto& [name, property] : BinderOf<CAct>().properties) names.push_back(name);
  // Compares positions in the list; a first name that is not in the table sits at the end and so
  // fails the check.
  auto before = [&](const char* a, const char* b) {
    return std::find(names.begin(), names.end(), a) < std::find(names.begin(), names.end(), b);
  };
  EXPECT_TRUE(before("canvasB", "canvasG"));
  EXPECT_TRUE(before("marginBottom", "marginLeft"));
  std::vector<std::string> layout;
  for (auto& [name, property] : BinderOf<C2DLayout>().properties) layout.push_back(name);
  // Capitals before '_' before small letters, and "." before all of them.
  EXPECT_EQ(std::vector<std::string>(layout.begin(), layout.begin() + 5),
            (std::vector<std::string>{"alpha", "blend", "colorB", "colorG", "colorR"}));
  EXPECT_LT(std::find(layout.begin(), layout.end(), "roll.z"), std::find(layout.begin(), layout.end(), "scale.x"));
  // Declaring another property for CAct changes this number.
  EXPECT_EQ(names.size(), 16u);
}

TEST(TypedProperty, SameNameInTwoClassesKeepsSeparateReadCodes) {
  auto& act = BinderOf<CAct>();
  auto& layer = BinderOf<CActLayer>();
  act.ResetReadCodes();
  layer.ResetReadCodes();
  // ReadSchema starts at the count, without a flag byte. An empty schema sets the declared
  // properties to read nothing.
  std::vector<uint8_t> schema = {0, 0, 0, 0};  // count 0
  CMemoryReader reader(schema);
  ASSERT_TRUE(act.ReadSchema(&reader));
  EXPECT_EQ(act.Find("visible")->readCode, kReadNothing);
  EXPECT_EQ(layer.Find("visible")->readCode, kTypeBool);
  // Puts the shared table back for tests that load a CAct without a schema.
  act.ResetReadCodes();
}

}  // namespace
