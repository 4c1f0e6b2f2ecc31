/*
 * Splits a whole text into rows of string cells, then hands the cells out through a row and a cell
 * cursor. Load picks the plain or the converted file, parses it and rewinds. The typed readers
 * share one lookup of the current cell and step past it, whatever it holds. Numbers are converted
 * only when read, so the same cell can serve any reader.
 */
#include "io/csv_reader.h"

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "io/data_file.h"
#include "io/text_file.h"
#include "platform/cp932.h"

bool CCsvReader::Load(const char* name) {
  if (name == nullptr) return false;
  TextFileData text;
  if (UseConvertedAssets()) {
    std::optional<std::string> converted = MakeConvertedName(name, ".cv1");
    // With converted assets on there is no fallback to the plain name. Returning before Parse is
    // what keeps the old rows on failure.
    if (!converted || !ReadConvertedTextFile(converted->c_str(), text)) return false;
  } else if (!ReadTextFile(name, text)) {
    return false;
  }
  Parse(text.Text());
  Rewind();
  return true;
}

void CCsvReader::Parse(const char* text) {
  rows_.clear();
  rowCursor_ = 0;
  cellCursor_ = 0;
  quote_ = false;
  if (text == nullptr) return;
  Row row;
  std::string cell;
  const char* p = text;
  for (;;) {
    const char c = *p;
    if (c == '\0') {
      // The end of the text always closes a cell and a row, so an empty text gives one row with
      // one empty cell, and "a,b\n" gives a second row of that kind.
      row.push_back(std::move(cell));
      rows_.push_back(std::move(row));
      break;
    }
    if (c == '\n') {
      row.push_back(std::move(cell));
      rows_.push_back(std::move(row));
      row.clear();
      cell.clear();
      // A row ends at the newline even inside quotes, so an unclosed quote cannot spill into the
      // next line.
      quote_ = false;
      ++p;
    } else if (c == '\r') {
      ++p;
    } else if (c == '"') {
      // Quote marks are dropped and only shield commas: "a,b",c gives the cells a,b and c. A '#'
      // still starts a comment between them.
      quote_ = !quote_;
      ++p;
    } else if (c == '#') {
      // A comment drops the whole line, cells already read included.
      while (*p != '\0' && *p != '\n') ++p;
      cell.clear();
      row.clear();
      quote_ = false;
      // Leaves without storing a row, so a comment on the last line adds no empty row.
      if (*p == '\0') break;
      ++p;
    } else if (c == ',' && !quote_) {
      row.push_back(std::move(cell));
      cell.clear();
      ++p;
    } else if (platform::IsLeadByte(c) && p[1] != '\0') {
      // Both bytes of a double-byte character; a lead byte just before the end stays alone.
      cell.append(p, 2);
      p += 2;
    } else {
      cell += c;
      ++p;
    }
  }
}

void CCsvReader::Rewind() {
  rowCursor_ = 0;
  cellCursor_ = 0;
}

// The first row is already current after Load, so callers read it before the first call. On the
// last row the cursor moves past the end, after which the readers give their defaults.
bool CCsvReader::NextRow() {
  if (rowCursor_ >= rows_.size()) return false;
  ++rowCursor_;
  if (rowCursor_ >= rows_.size()) return false;
  cellCursor_ = 0;
  return true;
}

const std::string* CCsvReader::Current() const {
  if (rowCursor_ >= rows_.size()) return nullptr;
  const Row& row = rows_[rowCursor_];
  return cellCursor_ < row.size() ? &row[cellCursor_] : nullptr;
}

int32_t CCsvReader::ReadInt() {
  const std::string* cell = Current();
  if (cell == nullptr) return 0;
  // The cell is used up even when it holds no number: "12abc" gives 12, and an empty cell gives 0.
  ++cellCursor_;
  // atoi's result, with out-of-range values held at the limits instead of overflowing.
  long long value = std::strtoll(cell->c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

float CCsvReader::ReadFloat() {
  const std::string* cell = Current();
  if (cell == nullptr) return 0.0f;
  ++cellCursor_;
  double value = std::strtod(cell->c_str(), nullptr);
  // Handled before the cast, because converting a double outside float's range is undefined.
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

void CCsvReader::ReadString(std::string& out) {
  const std::string* cell = Current();
  if (cell == nullptr) {
    out.clear();
    return;
  }
  ++cellCursor_;
  out = *cell;
}

void CCsvReader::ReadChars(size_t bufferSize, char* buffer) {
  const std::string* cell = Current();
  if (buffer != nullptr && bufferSize != 0) {
    size_t n = cell == nullptr ? 0 : std::min(cell->size(), bufferSize - 1);
    if (n != 0) std::memcpy(buffer, cell->data(), n);
    buffer[n] = '\0';
  }
  // The whole cell counts as read even if it was cut short; a null or zero-sized buffer just skips
  // it.
  if (cell != nullptr) ++cellCursor_;
}
