#pragma once
// Reference-counted managers of world objects, built on a table that constructs them in place.
#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>

#include "core/handle_manager.h"

// The header of every managed game object: reference count, a word of the object's class,
// and the object's own handle.
struct CObjectBase {
  int32_t referenceCount = 0;
  uint32_t userWord = 0;
  Handle handle;
};

// How a manager reaches an object's header; objects derive from CObjectBase by default.
template <typename T>
CObjectBase* GetObjectBase(T* object) {
  return static_cast<CObjectBase*>(object);
}

template <typename T>
class TObjectManagerBase {
 public:
  TObjectManagerBase() : table_(std::make_unique<CHandleManagerEx<T>>()) {}
  virtual ~TObjectManagerBase() {
    for (T* object : objects_) {
      CObjectBase* base = GetObjectBase(object);
      if (--base->referenceCount == 0) table_->Release(base->handle);
    }
    objects_.clear();
    table_.reset();  // destroys the objects still alive
  }

  // Makes a new object with one reference, under its own handle.
  virtual T* Create() {
    Handle handle;
    T* object = table_->Create(handle);
    CObjectBase* base = GetObjectBase(object);
    base->referenceCount = 1;
    base->handle = handle;
    try {
      objects_.push_back(object);
    } catch (...) {
      table_->Release(handle);
      throw;
    }
    return object;
  }

  CHandleManagerEx<T>& Table() { return *table_; }
  std::list<T*>& Objects() { return objects_; }

 protected:
  std::unique_ptr<CHandleManagerEx<T>> table_;
  std::list<T*> objects_;
};
