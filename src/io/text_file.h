#pragma once
// Whole-file readers for text tables: plain, and converted (".cv1", scrambled).
#include <cstdint>
#include <string>
#include <vector>

// A whole file with one NUL byte after its bytes; no bytes at all when the file is empty.
struct TextFileData {
  std::vector<char> bytes;
  uint32_t size = 0;
  // The text, or nullptr for an empty file.
  const char* Text() const { return size != 0 ? bytes.data() : nullptr; }
  void Free() {
    bytes.clear();
    bytes.shrink_to_fit();
    size = 0;
  }
};

// Reads a data file (archives allowed); false when it cannot be opened.
bool ReadTextFile(const char* name, TextFileData& data);
// The same, then removes the converted-table scrambling.
bool ReadConvertedTextFile(const char* name, TextFileData& data);
