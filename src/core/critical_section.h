#pragma once
// The engine's lock object and its scoped guards. A section may be entered again by the
// thread that holds it, as the engine's sections always could.
#include <mutex>

// A plain section, for the objects that hold one as a bare member.
using RAW_CRITICAL_SECTION = std::recursive_mutex;

namespace QZ {

class CCriticalSection {
 public:
  CCriticalSection() = default;
  virtual ~CCriticalSection() = default;
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  // Enters only when no other thread holds the section.
  bool TryEnter() { return mutex_.try_lock(); }

  // BasicLockable, so std::lock_guard and std::unique_lock work too.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  RAW_CRITICAL_SECTION mutex_;
};

// Enters the section for the guard's lifetime.
class CCriticalSectionLock {
 public:
  explicit CCriticalSectionLock(CCriticalSection* section) : section_(section) { section_->Enter(); }
  explicit CCriticalSectionLock(CCriticalSection& section) : CCriticalSectionLock(&section) {}
  ~CCriticalSectionLock() { section_->Leave(); }
  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

 private:
  CCriticalSection* section_;
};

}  // namespace QZ

// The same guard over a plain section.
class CRawCriticalSectionLock {
 public:
  explicit CRawCriticalSectionLock(RAW_CRITICAL_SECTION* section) : section_(section) { section_->lock(); }
  ~CRawCriticalSectionLock() { section_->unlock(); }
  CRawCriticalSectionLock(const CRawCriticalSectionLock&) = delete;
  CRawCriticalSectionLock& operator=(const CRawCriticalSectionLock&) = delete;

 private:
  RAW_CRITICAL_SECTION* section_;
};
