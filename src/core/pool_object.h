#pragma once
// Objects of a class allocated from one pool per class (the 2D world's animation controllers).
#include <boost/pool/pool.hpp>

#include <cstddef>
#include <new>

template <typename T>
class CPoolObject {
 public:
  static void* operator new(size_t size) {
    if (size != sizeof(T)) return ::operator new(size);
    void* p = Pool().malloc();
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void operator delete(void* p, size_t size) {
    if (!p) return;
    if (size != sizeof(T)) {
      ::operator delete(p);
      return;
    }
    Pool().ordered_free(p);
  }

  // The class's pool: blocks of the object's size, growing by 32 blocks at first.
  static boost::pool<>& Pool() {
    static boost::pool<> pool(sizeof(T), 32);
    return pool;
  }

 protected:
  CPoolObject() = default;
  ~CPoolObject() = default;
};
