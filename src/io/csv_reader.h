#pragma once
// Comma-separated text tables: rows of string cells read one by one through typed readers.
#include <cstdint>
#include <deque>
#include <string>

class CCsvReader {
 public:
  using Row = std::deque<std::string>;

  // Loads and parses a data file (the ".cv1" form when converted assets are on); the cursors
  // end on the first cell of the first row. False when the file cannot be read (the rows
  // stay as they were).
  bool Load(const char* name);
  bool Load(const std::string& name) { return Load(name.c_str()); }
  // Replaces the rows by the parse of a NUL-terminated text (none for a null text).
  void Parse(const char* text);
  void Rewind();
  // Moves to the next row's first cell; false when there is none.
  bool NextRow();

  // The current cell, moving on to the next one. At the end of the row or past the last
  // row: 0, 0.0 or the empty string, and the cursor stays.
  int32_t ReadInt();
  float ReadFloat();
  void ReadString(std::string& out);
  // Copies at most bufferSize - 1 bytes and a NUL.
  void ReadChars(size_t bufferSize, char* buffer);

  const std::deque<Row>& GetRows() const { return rows_; }
  size_t GetRowIndex() const { return rowCursor_; }
  size_t GetCellIndex() const { return cellCursor_; }

 private:
  // The current cell, or nullptr at the end of the row or of the table.
  const std::string* Current() const;

  std::deque<Row> rows_;
  size_t rowCursor_ = 0;
  size_t cellCursor_ = 0;
  bool quote_ = false;
};
