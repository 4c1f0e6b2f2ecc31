#pragma once
// Saving a record into bytes, for the record tests.
#include <gtest/gtest.h>

#include <vector>

#include "property/serializable.h"

inline std::vector<uint8_t> SaveToBytes(NamespaceProperty::ISerializable& object) {
  NamespaceProperty::CMemoryWriter writer;
  EXPECT_TRUE(object.Save(&writer));
  return writer.Bytes();
}
