#pragma once
// Handle tables: engine objects are named by {slot, serial}; a released slot's handles look up
// as null, so stale references fail safely instead of reaching a reused object.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "core/handle.h"

using HandleLock = std::shared_mutex;

template <typename T>
class IHandleManager {
 public:
  virtual ~IHandleManager() = default;
  virtual T* Create(Handle& handle) = 0;
  virtual void Release(int32_t index, int32_t serial) = 0;
  virtual T* Get(int32_t index, int32_t serial) = 0;
  virtual int32_t GetCount() = 0;
  virtual HandleLock& GetLock() = 0;
  // Create and Release for callers that already hold GetLock() exclusively (the named caches).
  virtual T* CreateUnlocked(Handle& handle) = 0;
  virtual void ReleaseUnlocked(int32_t index, int32_t serial) = 0;

  T* Get(const Handle& h) { return Get(h.index, h.serial); }
  void Release(const Handle& h) { Release(h.index, h.serial); }
};

namespace handle_detail {
// Serials run 1 .. 2^32-16 and wrap to 1; 0 never names a live slot.
constexpr uint32_t kLastSerial = 4294967280u;
inline uint32_t NextSerial(uint32_t& counter) {
  counter = counter >= kLastSerial ? 1u : counter + 1u;
  return counter;
}

// Slot bookkeeping shared by both table kinds: serials and the last-in, first-out free list.
class SlotTable {
 public:
  // Returns the slot to use and whether it is new (then the caller appends its storage).
  int32_t Take(bool& isNew) {
    if (!free_.empty()) {
      int32_t index = free_.back();
      free_.pop_back();
      isNew = false;
      return index;
    }
    isNew = true;
    serials_.push_back(0);
    return static_cast<int32_t>(serials_.size() - 1);
  }
  // Gives back a slot that Take handed out when its storage could not be made.
  void Untake(int32_t index, bool isNew) {
    if (isNew) serials_.pop_back();
    else free_.push_back(index);  // the room it was taken from is still there
  }
  Handle Activate(int32_t index) {
    int32_t serial = static_cast<int32_t>(NextSerial(counter_));
    serials_[index] = serial;
    return {index, serial};
  }
  bool Matches(int32_t index, int32_t serial) const {
    return serial != 0 && index >= 0 && static_cast<size_t>(index) < serials_.size() && serials_[index] == serial;
  }
  void Free(int32_t index) {
    serials_[index] = 0;
    free_.push_back(index);
  }
  bool Live(size_t index) const { return serials_[index] != 0; }
  size_t Count() const { return serials_.size(); }
  void SetCounter(uint32_t counter) { counter_ = counter; }

 private:
  std::vector<int32_t> serials_;
  std::vector<int32_t> free_;
  uint32_t counter_ = 0;
};
}  // namespace handle_detail

// The locking operations both table kinds share; each kind supplies the unlocked ones and
// the lookup of a live slot's contents.
template <typename T>
class CHandleTableBase : public IHandleManager<T> {
 public:
  using IHandleManager<T>::Get;
  using IHandleManager<T>::Release;

  T* Create(Handle& handle) override {
    std::unique_lock<HandleLock> lock(lock_);
    return this->CreateUnlocked(handle);
  }
  void Release(int32_t index, int32_t serial) override {
    std::unique_lock<HandleLock> lock(lock_);
    this->ReleaseUnlocked(index, serial);
  }
  T* Get(int32_t index, int32_t serial) override {
    std::shared_lock<HandleLock> lock(lock_);
    return slots_.Matches(index, serial) ? Contents(index) : nullptr;
  }
  int32_t GetCount() override { return static_cast<int32_t>(count_.load()); }
  HandleLock& GetLock() override { return lock_; }

  // For tests of the serial wrap.
  void SetSerialCounterForTest(uint32_t counter) { slots_.SetCounter(counter); }

 protected:
  virtual T* Contents(int32_t index) = 0;

  handle_detail::SlotTable slots_;
  std::atomic<size_t> count_{0};
  HandleLock lock_;
};

// A table of plain records or pointers; slot addresses never move as the table grows.
template <typename T>
class CHandleManager : public CHandleTableBase<T> {
 public:
  T* CreateUnlocked(Handle& handle) override {
    bool isNew = false;
    int32_t index = this->slots_.Take(isNew);
    if (isNew) {
      // Storage that cannot be made (memory ran out) leaves the table as it was.
      try {
        storage_.emplace_back();  // value-initialised: zero-filled records, null pointers
        try {
          pointers_.push_back(&storage_.back());
        } catch (...) {
          storage_.pop_back();
          throw;
        }
      } catch (...) {
        this->slots_.Untake(index, isNew);
        throw;
      }
      this->count_ = this->slots_.Count();
    }
    handle = this->slots_.Activate(index);
    return pointers_[index];
  }
  void ReleaseUnlocked(int32_t index, int32_t serial) override {
    if (this->slots_.Matches(index, serial)) this->slots_.Free(index);
  }

 protected:
  T* Contents(int32_t index) override { return pointers_[index]; }

 private:
  std::deque<T> storage_;
  std::vector<T*> pointers_;
};

// A table whose slots own one heap object each, constructed on Create and destroyed in place
// on Release; a reused slot reuses its object memory.
template <typename T>
class CHandleManagerEx : public CHandleTableBase<T> {
 public:
  ~CHandleManagerEx() override {
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (this->slots_.Live(i)) objects_[i]->~T();
      ::operator delete(static_cast<void*>(objects_[i]), std::align_val_t(alignof(T)));
    }
  }

  T* CreateUnlocked(Handle& handle) override {
    bool isNew = false;
    int32_t index = this->slots_.Take(isNew);
    if (isNew) {
      // Memory that cannot be had leaves the table as it was.
      void* memory = nullptr;
      try {
        memory = ::operator new(sizeof(T), std::align_val_t(alignof(T)));
        objects_.push_back(static_cast<T*>(memory));
      } catch (...) {
        if (memory) ::operator delete(memory, std::align_val_t(alignof(T)));
        this->slots_.Untake(index, isNew);
        throw;
      }
      this->count_ = this->slots_.Count();
    }
    try {
      new (objects_[index]) T();
    } catch (...) {
      this->slots_.Free(index);
      throw;
    }
    handle = this->slots_.Activate(index);
    return objects_[index];
  }
  void ReleaseUnlocked(int32_t index, int32_t serial) override {
    if (!this->slots_.Matches(index, serial)) return;
    this->slots_.Free(index);
    objects_[index]->~T();
  }

 protected:
  T* Contents(int32_t index) override { return objects_[index]; }

 private:
  std::vector<T*> objects_;
};
