#pragma once
// The intrusive child-list tree that mesh, take, controller and collision nodes share.
#include <cstdint>

template <class T>
class TTree {
 public:
  TTree() = default;
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;
  // A node owns its children and destroys them in order.
  virtual ~TTree() { DeleteChildren(); }

  // Destroys the children in order, each after its next sibling has been read.
  void DeleteChildren() {
    T* child = firstChild;
    firstChild = nullptr;
    childCount = 0;
    while (child) {
      T* next = child->nextSibling;
      delete child;
      child = next;
    }
  }

  // Links child after the last child; the node takes ownership.
  void AppendChild(T* child) {
    if (!child) return;
    child->nextSibling = nullptr;
    if (!firstChild) {
      firstChild = child;
    } else {
      T* last = firstChild;
      while (last->nextSibling) last = last->nextSibling;
      last->nextSibling = child;
    }
    ++childCount;
  }

  int32_t childCount = 0;
  T* firstChild = nullptr;
  T* nextSibling = nullptr;
};
