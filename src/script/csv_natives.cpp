/*
 * Moves data between CSV files and script tables or arrays by way of the VM stack. When loading,
 * the helpers share one CCsvReader and its position: the caller reads a row's key cell first, then
 * a row builder takes the cells after it from left to right and leaves one new container on the
 * stack for the caller to store. When saving, the whole text is gathered in memory and handed to
 * WriteSavedFile at the end. LoadCSV, CreateCSV and SaveCSV note the stack top before they push
 * and put it back when they finish.
 */
#include "script/csv_natives.h"

#include <cstdio>
#include <string>
#include <vector>

#include "io/csv_reader.h"
#include "platform/system.h"
#include "script/saved_file.h"

namespace {

void ShowCsvError(const char* path, const char* title) { platform::MessageBox(path, title, platform::kMbOk); }

// Lowers the letters of s but not those of word, so word must be given in lower case.
bool EqualsNoCase(const std::string& s, const char* word) {
  size_t i = 0;
  for (; word[i]; ++i) {
    if (i >= s.size()) return false;
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  // Both must end together: "keys" passes the loop for "key" but is rejected here.
  return i == s.size();
}

std::string ReadHeaderCell(CCsvReader& csv) {
  char buffer[256];
  csv.ReadChars(sizeof buffer, buffer);
  return buffer;
}

// "0x" followed by hexadecimal digits, accumulated in 32 bits up to the first other character;
// anything else is 0.
int32_t ParseHexCell(std::string cell) {
  for (char& c : cell)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (cell.size() < 2 || cell[0] != '0' || cell[1] != 'x') return 0;
  uint32_t value = 0;
  for (size_t i = 2; i < cell.size(); ++i) {
    char c = cell[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else break;
    // "0x1F" gives 1, then 1 << 4 | 15 = 31. Past eight digits the earliest ones are shifted out,
    // and "0xFFFFFFFF" comes back as -1 after the cast.
    value = value << 4 | digit;
  }
  return static_cast<int32_t>(value);
}

// Pushes the next cell read by its type letter.
void PushCSVValue(HSQUIRRELVM vm, CCsvReader& csv, char type) {
  // Every branch pushes exactly one value, because the callers then store whatever is on top of
  // the stack. The letters are case sensitive; any other one, and the '\0' used for untyped cells,
  // gives a string.
  switch (type) {
    case 'b': {
      std::string cell;
      csv.ReadString(cell);
      // The first character decides: "true" and "t" are true, while "TRUE", "1" and an empty cell
      // are false.
      sq_pushbool(vm, !cell.empty() && cell[0] == 't' ? SQTrue : SQFalse);
      break;
    }
    case 'f':
      sq_pushfloat(vm, csv.ReadFloat());
      break;
    case 'h':
      sq_pushinteger(vm, ParseHexCell(ReadHeaderCell(csv)));
      break;
    case 'i':
      sq_pushinteger(vm, csv.ReadInt());
      break;
    default: {
      std::string cell;
      csv.ReadString(cell);
      sq_pushstring(vm, cell.c_str(), static_cast<SQInteger>(cell.size()));
      break;
    }
  }
}

// Raw-sets slot key of the table at -2... with the value on top: stack [table, key, value].
void RawSetString(HSQUIRRELVM vm, SQInteger tableIdx, const std::string& key) {
  // The value must end up above its key for sq_rawset: [value] becomes [value, key], then [value,
  // key, value], then [key, value], and the set pops both. tableIdx must be an absolute index,
  // since a negative one would shift with these pushes.
  sq_pushstring(vm, key.c_str(), static_cast<SQInteger>(key.size()));
  sq_push(vm, -2);
  sq_remove(vm, -3);
  sq_rawset(vm, tableIdx);
}

// The cells after the first up to the first empty one.
std::vector<std::string> ReadCellsAfterKey(CCsvReader& csv) {
  std::vector<std::string> cells;
  for (;;) {
    std::string cell = ReadHeaderCell(csv);
    // An empty cell is the sole way out of the loop, so a blank name or type in the middle of a
    // header row cuts off the columns after it.
    if (cell.empty()) break;
    cells.push_back(cell);
  }
  return cells;
}

bool HasRow(const CCsvReader& csv) { return csv.GetRowIndex() < csv.GetRows().size(); }

void PushCSVRowTable(HSQUIRRELVM vm, CCsvReader& csv, const std::vector<std::string>& names,
                     const std::vector<std::string>& types) {
  sq_newtable(vm);
  SQInteger table = sq_gettop(vm);
  for (size_t c = 0; c < names.size(); ++c) {
    // types is indexed by the position in names, so callers must have checked that both have the
    // same length. Only the first letter of a type cell counts: "int" reads as 'i'.
    PushCSVValue(vm, csv, types[c].empty() ? '\0' : types[c][0]);
    RawSetString(vm, table, names[c]);
  }
}

void PushCSVRowByNames(HSQUIRRELVM vm, CCsvReader& csv, const std::vector<std::string>& names) {
  sq_newtable(vm);
  SQInteger table = sq_gettop(vm);
  for (const auto& name : names) {
    PushCSVValue(vm, csv, '\0');
    RawSetString(vm, table, name);
  }
}

void PushCSVRowArray(HSQUIRRELVM vm, CCsvReader& csv) {
  sq_newarray(vm, 0);
  size_t cells = HasRow(csv) ? csv.GetRows()[csv.GetRowIndex()].size() : 0;
  // Starts at 1 because the key cell has already been read: the row "a,1,2" gives the array ["1",
  // "2"].
  for (size_t c = 1; c < cells; ++c) {
    PushCSVValue(vm, csv, '\0');
    sq_arrayappend(vm, -2);
  }
}

// When haveData is set, firstKey holds the key of the first data row and the reader stands just
// after that cell; the loading loop must not read the key again.
struct KeyTypeRows {
  std::vector<std::string> names;
  std::vector<std::string> types;
  bool haveNames = false;
  bool haveTypes = false;
  bool haveData = false;
  std::string firstKey;
};

// Reads up to three header rows ("key" names, "type" cells); stops on the first data row,
// whose key it has read.
KeyTypeRows ReadCSVKeyTypeRows(CCsvReader& csv) {
  KeyTypeRows rows;
  // The header rows may come in either order or be absent. If one is repeated within these three
  // rows, the later one replaces the earlier.
  for (int i = 0; i < 3 && HasRow(csv); ++i) {
    std::string first;
    csv.ReadString(first);
    if (EqualsNoCase(first, "key")) {
      rows.names = ReadCellsAfterKey(csv);
      rows.haveNames = true;
    } else if (EqualsNoCase(first, "type")) {
      rows.types = ReadCellsAfterKey(csv);
      rows.haveTypes = true;
    } else {
      rows.firstKey = first;
      rows.haveData = true;
      return rows;
    }
    if (!csv.NextRow()) return rows;
  }
  // Reached with a row left when three header rows were taken; the fourth row is then data
  // whatever its first cell says.
  if (HasRow(csv)) {
    csv.ReadString(rows.firstKey);
    rows.haveData = true;
  }
  return rows;
}

// The checks come before the target is changed, so a failed load leaves it as it was. A file
// without data rows still succeeds.
bool LoadCSV(const char* path, Sqrat::Object& target, bool toArray) {
  HSQUIRRELVM vm = target.GetVM();
  SQObjectType wanted = toArray ? OT_ARRAY : OT_TABLE;
  if (!vm || target.GetType() != wanted) {
    ShowCsvError(path, toArray ? "SqReadCSV-ObjectNotArray" : "SqReadCSV-ObjectNotTable");
    return false;
  }
  CCsvReader csv;
  if (!csv.Load(path)) {
    ShowCsvError(path, "SqReadCSV-FileNotFound");
    return false;
  }
  KeyTypeRows header = ReadCSVKeyTypeRows(csv);
  if (header.haveNames && header.haveTypes && header.names.size() != header.types.size()) {
    ShowCsvError(path, "SqReadCSV-DefineError");
    return false;
  }
  SQInteger top = sq_gettop(vm);
  target.Push();
  SQInteger container = sq_gettop(vm);
  // An array is emptied first, while a table keeps its entries and has just those with the same
  // key overwritten.
  if (toArray) sq_arrayresize(vm, container, 0);
  std::string key = header.firstKey;
  for (bool row = header.haveData; row;) {
    if (!key.empty()) {
      // Without a names row there is nothing to name the cells by, so the row becomes an array of
      // strings, even if a type row was present.
      if (header.haveNames && header.haveTypes) PushCSVRowTable(vm, csv, header.names, header.types);
      else if (header.haveNames) PushCSVRowByNames(vm, csv, header.names);
      else PushCSVRowArray(vm, csv);
      // In array mode the key decides only whether the row is kept; its text is not stored.
      if (toArray) sq_arrayappend(vm, container);
      else RawSetString(vm, container, key);
    }
    row = csv.NextRow();
    if (row) csv.ReadString(key);
  }
  sq_settop(vm, top);
  return true;
}

// ---- Writing ----

// The text of a plain value; false for a value of any other type.
bool FormatCell(HSQUIRRELVM vm, SQInteger idx, std::string& out) {
  char buffer[64];
  switch (sq_gettype(vm, idx)) {
    case OT_BOOL: {
      SQBool b = SQFalse;
      sq_getbool(vm, idx, &b);
      out = b ? "true" : "false";
      return true;
    }
    case OT_INTEGER: {
      SQInteger i = 0;
      sq_getinteger(vm, idx, &i);
      std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(i));
      out = buffer;
      return true;
    }
    case OT_FLOAT: {
      SQFloat f = 0;
      sq_getfloat(vm, idx, &f);
      // The first call measures the text and the extra byte holds the terminator: 1.5 prints as
      // "1.500000", so 9 bytes are allocated.
      std::vector<char> big(std::snprintf(nullptr, 0, "%f", static_cast<double>(f)) + 1);
      std::snprintf(big.data(), big.size(), "%f", static_cast<double>(f));
      out = big.data();
      return true;
    }
    case OT_STRING: {
      const SQChar* s = "";
      sq_getstring(vm, idx, &s);
      out.assign(s, static_cast<size_t>(sq_getsize(vm, idx)));
      return true;
    }
    default:
      return false;
  }
}

// One cell per column, in column order: the row table's value of that name, or empty.
void WriteCSVTableRow(HSQUIRRELVM vm, SQInteger row, const std::vector<std::string>& columns, std::string& line) {
  for (const auto& column : columns) {
    // The comma goes in before the lookup so that a missing value still holds its column: with
    // columns hp and mp, key a and a row holding just mp = 5, the line is "a,,5".
    line += ',';
    sq_pushstring(vm, column.c_str(), static_cast<SQInteger>(column.size()));
    if (SQ_SUCCEEDED(sq_rawget(vm, row))) {
      std::string cell;
      if (FormatCell(vm, -1, cell)) line += cell;
      // A failed sq_rawget leaves no value behind, so the pop belongs to the success branch alone.
      sq_pop(vm, 1);
    }
  }
}

// One cell per element; an element of another type is an empty cell.
void WriteCSVArrayRow(HSQUIRRELVM vm, SQInteger row, std::string& line) {
  SQInteger n = sq_getsize(vm, row);
  for (SQInteger i = 0; i < n; ++i) {
    line += ',';
    sq_pushinteger(vm, i);
    if (SQ_SUCCEEDED(sq_rawget(vm, row))) {
      std::string cell;
      if (FormatCell(vm, -1, cell)) line += cell;
      sq_pop(vm, 1);
    }
  }
}

}  // namespace

// Unlike LoadCSV, takes the first row as names and the second as types without looking at their
// first cells, and requires both to have the same number of columns.
bool CreateCSV(const char* path, Sqrat::Object target) {
  HSQUIRRELVM vm = target.GetVM();
  if (!vm || target.GetType() != OT_TABLE) {
    ShowCsvError(path, "SqReadCSV-ObjectNotTable");
    return false;
  }
  CCsvReader csv;
  if (!csv.Load(path)) {
    ShowCsvError(path, "SqReadCSV-FileNotFound");
    return false;
  }
  std::string skipped;
  csv.ReadString(skipped);
  std::vector<std::string> names = ReadCellsAfterKey(csv);
  std::vector<std::string> types;
  if (csv.NextRow()) {
    csv.ReadString(skipped);
    types = ReadCellsAfterKey(csv);
  }
  if (names.size() != types.size()) {
    ShowCsvError(path, "SqReadCSV-DefineError");
    return false;
  }
  SQInteger top = sq_gettop(vm);
  target.Push();
  SQInteger container = sq_gettop(vm);
  while (csv.NextRow()) {
    std::string key;
    csv.ReadString(key);
    if (key.empty()) continue;
    PushCSVRowTable(vm, csv, names, types);
    RawSetString(vm, container, key);
  }
  sq_settop(vm, top);
  return true;
}

bool LoadCSVtoTable(const char* path, Sqrat::Object target) { return LoadCSV(path, target, false); }

bool LoadCSVtoArray(const char* path, Sqrat::Object target) { return LoadCSV(path, target, true); }

bool SaveCSV(const char* path, Sqrat::Object data, Sqrat::Object columns) {
  HSQUIRRELVM vm = data.GetVM();
  if (!vm || (data.GetType() != OT_TABLE && data.GetType() != OT_ARRAY)) return false;
  SQInteger top = sq_gettop(vm);
  std::string text;
  // The mode fixes the row type: with a column array the rows must be tables, without one they
  // must be arrays.
  bool columnMode = columns.GetType() == OT_ARRAY;
  std::vector<std::string> names;
  if (columnMode) {
    columns.Push();
    SQInteger n = sq_getsize(vm, -1);
    text += "\"key\"";
    for (SQInteger i = 0; i < n; ++i) {
      sq_pushinteger(vm, i);
      std::string name;
      if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
        // sq_tostring pushes the text above the original value, hence the pop of two below.
        sq_tostring(vm, -1);
        const SQChar* s = "";
        sq_getstring(vm, -1, &s);
        name.assign(s, static_cast<size_t>(sq_getsize(vm, -1)));
        sq_pop(vm, 2);
      }
      names.push_back(name);
      text += ",\"" + name + "\"";
    }
    text += "\r\n";
    sq_settop(vm, top);
  }

  data.Push();
  // The null starts the iteration. After each sq_next the stack is [data, iterator, key, value],
  // and popping two leaves the iterator on top for the next step.
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, -2))) {
    SQObjectType keyType = sq_gettype(vm, -2);
    SQObjectType valueType = sq_gettype(vm, -1);
    std::string line;
    // FormatCell puts the key into line as the first cell. Entries whose value is not the row type
    // of this mode are left out.
    if ((keyType == OT_INTEGER || keyType == OT_STRING) && FormatCell(vm, -2, line) &&
        valueType == (columnMode ? OT_TABLE : OT_ARRAY)) {
      SQInteger row = sq_gettop(vm);
      if (columnMode) WriteCSVTableRow(vm, row, names, line);
      else WriteCSVArrayRow(vm, row, line);
      text += line + "\r\n";
    }
    sq_pop(vm, 2);
  }
  sq_settop(vm, top);
  return WriteSavedFile(path, text.data(), text.size());
}
