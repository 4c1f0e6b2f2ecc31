#pragma once
// A pool whose free list stays in address order (the next chunk handed out is the lowest free
// one). Freeing one chunk in order walks the list up to its place, so freeing n chunks one by
// one costs up to n² steps; inside a CPoolBatch (a world's teardown) frees are collected and
// merged into the list in one pass when the outermost batch ends.
#include <boost/pool/pool.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>
#include <vector>

class CPoolBatch;

class COrderedPool : private boost::pool<> {
 public:
  COrderedPool(size_t chunkSize, size_t firstBlockChunks) : boost::pool<>(chunkSize, firstBlockChunks) {}
  COrderedPool(const COrderedPool&) = delete;
  COrderedPool& operator=(const COrderedPool&) = delete;
  ~COrderedPool() {
    if (!pending_.empty()) Forget();
  }

  // A chunk, the lowest free one; throws std::bad_alloc when the heap is out.
  void* Malloc() {
    Flush();
    void* chunk = ordered_malloc();
    if (!chunk) throw std::bad_alloc();
    return chunk;
  }
  void Free(void* chunk) {
    if (batchDepth_ == 0) {
      ordered_free(chunk);
      return;
    }
    if (pending_.empty()) batched_.push_back(this);
    pending_.push_back(chunk);
  }
  // Merges the collected frees into the free list: one walk for all of them.
  void Flush() {
    if (pending_.empty()) return;
    std::sort(pending_.begin(), pending_.end(), std::less<void*>());
    void** link = &this->first;
    for (void* chunk : pending_) {
      while (*link && std::less<void*>()(*link, chunk)) link = &nextof(*link);
      nextof(chunk) = *link;
      *link = chunk;
      link = &nextof(chunk);
    }
    pending_.clear();
    Forget();
  }

 private:
  friend class CPoolBatch;
  void Forget() { batched_.erase(std::remove(batched_.begin(), batched_.end(), this), batched_.end()); }

  std::vector<void*> pending_;
  static inline thread_local int batchDepth_ = 0;
  static inline thread_local std::vector<COrderedPool*> batched_;
};

// While one lives, frees to ordered pools on this thread are collected; the outermost one
// merges them when it ends.
class CPoolBatch {
 public:
  CPoolBatch() { ++COrderedPool::batchDepth_; }
  ~CPoolBatch() {
    if (--COrderedPool::batchDepth_ > 0) return;
    while (!COrderedPool::batched_.empty()) COrderedPool::batched_.back()->Flush();
  }
  CPoolBatch(const CPoolBatch&) = delete;
  CPoolBatch& operator=(const CPoolBatch&) = delete;
};
