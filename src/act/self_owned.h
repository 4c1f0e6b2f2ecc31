#pragma once
// The owning shared pointer that act layers and resources keep to themselves. Holders that
// must keep one alive copy it; the object dies when the last copy goes. An object destroyed
// directly (on the stack, or by its owner) detaches its pointer without deleting itself again.
#include <memory>

template <class T>
class TSelfOwned {
 public:
  std::shared_ptr<T> self;

  // Drops the object's own reference; it is deleted now when nobody else holds it.
  void ReleaseSelf() {
    std::shared_ptr<T> last;
    last.swap(self);
  }

 protected:
  void InitSelf(T* object) {
    self = std::shared_ptr<T>(object, [](T* p) {
      if (!p->TSelfOwned<T>::destroying_) delete p;
    });
  }
  // Called from the destructor of T: a pointer still held here must not delete again.
  void DetachSelf() {
    destroying_ = true;
    self.reset();
  }

 private:
  bool destroying_ = false;
};
