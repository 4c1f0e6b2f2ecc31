#pragma once
// Tables of named values: each row's first cell names a variable, the next cell sets it.
#include <string>
#include <unordered_map>

#include "io/csv_reader.h"

class CParamTable {
 public:
  explicit CParamTable(CCsvReader& reader);

  // Binds a row name to a float read from the row's next cell.
  void AddFloat(const std::string& rowName, float* variable);
  // From the reader's current row to the end: sets every bound variable whose row appears
  // (a name that appears twice is set twice; the later row wins). Names are case-sensitive.
  void Read();

 private:
  struct Binding {
    void (*setter)(CCsvReader& reader, void* variable);
    void* variable;
  };
  std::unordered_map<std::string, Binding> bindings_;
  CCsvReader* reader_;
};
