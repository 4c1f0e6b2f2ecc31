#pragma once
// Binary table files for scripts: a table (or array) with nested containers of plain values,
// as a tag stream packed with zlib.
#include <cstdint>
#include <vector>

#include "binding/sqrat_object.h"

// The largest tag stream a table file holds.
inline constexpr uint32_t kTableStreamLimit = 1024000;

// The tags: the VM's type codes of the stored values.
enum : uint32_t {
  kTableTagNull = 0x01000001,  // also ends a container body
  kTableTagBool = 0x01000008,
  kTableTagInteger = 0x05000002,
  kTableTagFloat = 0x05000004,
  kTableTagString = 0x08000010,
  kTableTagArray = 0x08000040,
  kTableTagTable = 0x0A000020,
};

bool SaveTable(const char* path, Sqrat::Object source);
bool LoadTable(const char* path, Sqrat::Object target);

// Appends the container body of the value at idx; false when the stream would pass the limit,
// or the value holds itself or nests deeper than a table file holds.
bool WriteTableTags(HSQUIRRELVM vm, SQInteger idx, std::vector<uint8_t>& stream);
// Whether a stream holds one complete container body whose every length fits the bytes left.
bool CheckTableTags(const uint8_t* data, uint32_t size);
