/*
 * Sets bound variables from a table: a row's first cell is looked up among the bound names, and
 * the setter found there reads the next cell.
 */
#include "io/param_table.h"

namespace {
void SetFloat(CCsvReader& reader, void* variable) { *static_cast<float*>(variable) = reader.ReadFloat(); }
}  // namespace

CParamTable::CParamTable(CCsvReader& reader) : bindings_(11), reader_(&reader) { bindings_.max_load_factor(1.0f); }

void CParamTable::AddFloat(const std::string& rowName, float* variable) {
  // Binding a name again replaces its earlier variable.
  if (variable != nullptr) bindings_[rowName] = Binding{&SetFloat, variable};
}

void CParamTable::Read() {
  std::string name;
  // The current row is handled before the first advance.
  do {
    reader_->ReadString(name);
    if (!bindings_.empty()) {
      auto found = bindings_.find(name);
      if (found != bindings_.end()) found->second.setter(*reader_, found->second.variable);
    }
  } while (reader_->NextRow());
}
