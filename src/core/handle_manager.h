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

// A table of plain records or pointers; slot addresses never move as the table grows.
template <typename T>
class CHandleManager : public IHandleManager<T> {
 public:
  using IHandleManager<T>::Get;
  using IHandleManager<T>::Release;

  T* Create(Handle& handle) override {
    std::unique_lock<HandleLock> lock(lock_);
    return CreateUnlocked(handle);
  }
  void Release(int32_t index, int32_t serial) override {
    std::unique_lock<HandleLock> lock(lock_);
    ReleaseUnlocked(index, serial);
  }
  T* Get(int32_t index, int32_t serial) override {
    std::shared_lock<HandleLock> lock(lock_);
    return slots_.Matches(index, serial) ? pointers_[index] : nullptr;
  }
  int32_t GetCount() override { return static_cast<int32_t>(count_.load()); }
  HandleLock& GetLock() override { return lock_; }

  T* CreateUnlocked(Handle& handle) override {
    bool isNew = false;
    int32_t index = slots_.Take(isNew);
    if (isNew) {
      storage_.emplace_back();  // value-initialised: zero-filled records, null pointers
      pointers_.push_back(&storage_.back());
      count_ = slots_.Count();
    }
    handle = slots_.Activate(index);
    return pointers_[index];
  }
  void ReleaseUnlocked(int32_t index, int32_t serial) override {
    if (slots_.Matches(index, serial)) slots_.Free(index);
  }

  // For tests of the serial wrap.
  void SetSerialCounterForTest(uint32_t counter) { slots_.SetCounter(counter); }

 private:
  std::deque<T> storage_;
  std::vector<T*> pointers_;
  handle_detail::SlotTable slots_;
  std::atomic<size_t> count_{0};
  HandleLock lock_;
};

// A table whose slots own one heap object each, constructed on Create and destroyed in place
// on Release; a reused slot reuses its object memory.
template <typename T>
class CHandleManagerEx : public IHandleManager<T> {
 public:
  using IHandleManager<T>::Get;
  using IHandleManager<T>::Release;

  ~CHandleManagerEx() override {
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (slots_.Live(i)) objects_[i]->~T();
      ::operator delete(static_cast<void*>(objects_[i]), std::align_val_t(alignof(T)));
    }
  }

  T* Create(Handle& handle) override {
    std::unique_lock<HandleLock> lock(lock_);
    return CreateUnlocked(handle);
  }
  void Release(int32_t index, int32_t serial) override {
    std::unique_lock<HandleLock> lock(lock_);
    ReleaseUnlocked(index, serial);
  }
  T* Get(int32_t index, int32_t serial) override {
    std::shared_lock<HandleLock> lock(lock_);
    return slots_.Matches(index, serial) ? objects_[index] : nullptr;
  }
  int32_t GetCount() override { return static_cast<int32_t>(count_.load()); }
  HandleLock& GetLock() override { return lock_; }

  T* CreateUnlocked(Handle& handle) override {
    bool isNew = false;
    int32_t index = slots_.Take(isNew);
    if (isNew) {
      objects_.push_back(static_cast<T*>(::operator new(sizeof(T), std::align_val_t(alignof(T)))));
      count_ = slots_.Count();
    }
    try {
      new (objects_[index]) T();
    } catch (...) {
      slots_.Free(index);
      throw;
    }
    handle = slots_.Activate(index);
    return objects_[index];
  }
  void ReleaseUnlocked(int32_t index, int32_t serial) override {
    if (!slots_.Matches(index, serial)) return;
    slots_.Free(index);
    objects_[index]->~T();
  }

 private:
  std::vector<T*> objects_;
  handle_detail::SlotTable slots_;
  std::atomic<size_t> count_{0};
  HandleLock lock_;
};
