#pragma once
// The named, reference-counted front of a handle table: loading a name twice shares one slot.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/handle_manager.h"
#include "platform/system.h"

template <typename T>
class CResourceCache {
 public:
  // `normalize` turns a file name into its normalised form (the data-path rules of the file
  // layer, which builds on this library); without one, names are used as given.
  explicit CResourceCache(IHandleManager<T>* table, std::function<std::string(const std::string&)> normalize = {})
      : table_(table), normalize_(std::move(normalize)) {}

  // Returns the slot to load into when the name needs loading, else null (already loaded, or
  // no name). `handle` always receives the resource's handle ({0,0} for no name).
  T* Acquire(const char* name, Handle& handle) {
    if (name == nullptr) {
      handle = {};
      return nullptr;
    }
    std::string key = normalize_ ? normalize_(name) : std::string(name);
    std::unique_lock<HandleLock> lock(table_->GetLock());
    auto it = names_.find(key);
    if (it != names_.end() && it->second.count > 0) {
      handle = it->second.handle;
      ++it->second.count;
      return nullptr;
    }
    if (it == names_.end()) it = names_.emplace(key, Entry{}).first;
    T* slot = table_->CreateUnlocked(handle);
    it->second.handle = handle;
    it->second.count = 1;
    if (index_.size() < static_cast<size_t>(table_->GetCount())) index_.resize(table_->GetCount(), nullptr);
    index_[handle.index] = &it->second.count;  // map nodes never move, so the pointer stays valid
    return slot;
  }

  // Drops one use of the slot's current owner; returns the count left, or -1 (with a message
  // box) when it was already 0.
  int32_t Release(int32_t index) {
    std::unique_lock<HandleLock> lock(table_->GetLock());
    if (index < 0 || static_cast<size_t>(index) >= index_.size() || index_[index] == nullptr) return 0;
    int32_t& count = *index_[index];
    if (count > 0) return --count;
    lock.unlock();
    platform::MessageBox("ObjectAlreadyRelease", "ReferenceCount-Error", platform::kMbOk);
    return -1;
  }

  void Clear() {
    std::unique_lock<HandleLock> lock(table_->GetLock());
    names_.clear();
    index_.clear();
    index_.shrink_to_fit();
  }

 private:
  struct Entry {
    int32_t count = 0;
    Handle handle;
  };
  IHandleManager<T>* table_;
  std::function<std::string(const std::string&)> normalize_;
  std::unordered_map<std::string, Entry> names_;
  std::vector<int32_t*> index_;
};
