#pragma once
// The 3D world's objects (characters, items, objects, vehicles) and the managers that own
// them. A manager holds every live object in two lists, each with one reference: the update
// list, walked by the frame's update and transform passes, and the render list, walked by the
// render preparation. An object that stops being active leaves each list at that list's next
// walk, and is destroyed in place in the handle table when the last list lets go of it.
#include <cstdint>
#include <list>

#include "core/object_manager.h"

class CRenderObjectBase : public CObjectBase {
 public:
  CRenderObjectBase() = default;
  virtual ~CRenderObjectBase();
  CRenderObjectBase(const CRenderObjectBase&) = delete;
  CRenderObjectBase& operator=(const CRenderObjectBase&) = delete;

  // The object's per-frame logic.
  virtual void Update() = 0;
  // Called once when the object leaves the update list, and for every object at ReleaseAll.
  virtual void OnRelease() = 0;
  // Recomputes the object's matrices after the frame's movement.
  virtual void UpdateTransform() = 0;
  // Queues the object for drawing.
  virtual void Render() = 0;

  // Set by every kind's constructor; the kinds clear it, the managers only read it.
  bool isActive = true;
};

// The member functions are defined outside the class so that a manager of a kind whose class
// is not visible can declare its instantiation extern and leave it to one source file.
template <typename T>
class TRenderObjectManager : public TObjectManagerBase<T> {
 public:
  using List = std::list<T*>;

  TRenderObjectManager() = default;
  ~TRenderObjectManager() override;
  TRenderObjectManager(const TRenderObjectManager&) = delete;
  TRenderObjectManager& operator=(const TRenderObjectManager&) = delete;

  // OnRelease of every object of the update list, then both lists let go of their objects.
  virtual void ReleaseAll();
  // Updates the active objects; an object found inactive, before or after its own Update,
  // leaves the update list with its OnRelease.
  virtual void Update();
  // Drops the inactive objects from the update list (with OnRelease); active ones stay.
  virtual void Sweep();
  // UpdateTransform of every object of the update list, active or not.
  virtual void UpdateTransforms();
  // Render of the active objects of the render list; inactive ones leave it (no OnRelease).
  virtual void Render();

  // One more reference, held by the render list.
  void AddToRenderList(T* object);
  // Unlinks the first entry of the object in the list and drops its reference; nothing when
  // the list does not hold it.
  void RemoveObject(T* object, List& list);
  // Drops the reference of every object of the list and empties it.
  void ReleaseList(List& list);
  // The kinds' creation: a new object that init sets up is listed for drawing too; one it
  // refuses leaves the update list again (which destroys it) and gives null.
  template <typename Init>
  T* CreateWith(Init&& init) {
    T* object = this->Create();
    // An object whose making runs out of memory goes as one that failed to initialise.
    try {
      if (!init(*object)) {
        RemoveObject(object, UpdateList());
        return nullptr;
      }
      AddToRenderList(object);
    } catch (...) {
      RemoveObject(object, UpdateList());
      throw;
    }
    return object;
  }

  List& UpdateList() { return this->objects_; }
  List& RenderList() { return renderList_; }
  // The object a handle names, or null once it was destroyed.
  T* Get(const Handle& handle) { return this->table_->Get(handle); }

 protected:
  static CRenderObjectBase* Base(T* object) { return static_cast<CRenderObjectBase*>(object); }
  // One reference less; at none the handle goes, which destroys the object in place.
  void DropReference(T* object);
  // Unlinks the entry, then OnRelease when asked, then drops the list's reference.
  typename List::iterator Leave(List& list, typename List::iterator it, bool release);

  List renderList_;
  // Counts ReleaseAll calls: a walk whose callbacks released everything (a script that
  // releases its world from an object's update) stops at once.
  uint32_t generation_ = 0;
};

template <typename T>
TRenderObjectManager<T>::~TRenderObjectManager() {
  ReleaseList(renderList_);
}

template <typename T>
void TRenderObjectManager<T>::DropReference(T* object) {
  CRenderObjectBase* base = Base(object);
  if (--base->referenceCount <= 0) this->table_->Release(base->handle);
}

template <typename T>
typename TRenderObjectManager<T>::List::iterator TRenderObjectManager<T>::Leave(List& list,
                                                                                typename List::iterator it,
                                                                                bool release) {
  T* object = *it;
  // Unlinked first, so that whatever OnRelease does meets a list without the object; the
  // list's reference is dropped only afterwards, so the object outlives its OnRelease.
  it = list.erase(it);
  if (release) Base(object)->OnRelease();
  DropReference(object);
  return it;
}

template <typename T>
void TRenderObjectManager<T>::AddToRenderList(T* object) {
  ++Base(object)->referenceCount;
  renderList_.push_back(object);
}

template <typename T>
void TRenderObjectManager<T>::RemoveObject(T* object, List& list) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == object) {
      Leave(list, it, false);
      return;
    }
  }
}

template <typename T>
void TRenderObjectManager<T>::ReleaseList(List& list) {
  List taken;
  taken.swap(list);
  for (T* object : taken) DropReference(object);
}

template <typename T>
void TRenderObjectManager<T>::ReleaseAll() {
  ++generation_;
  // A copy: OnRelease may create or release other objects of this manager.
  List current = this->objects_;
  for (T* object : current) Base(object)->OnRelease();
  ReleaseList(this->objects_);
  ReleaseList(renderList_);
}

template <typename T>
void TRenderObjectManager<T>::Update() {
  List& list = this->objects_;
  const uint32_t generation = generation_;
  for (auto it = list.begin(); it != list.end();) {
    T* object = *it;
    CRenderObjectBase* base = Base(object);
    if (base->isActive) {
      ++base->referenceCount;  // alive through its own Update, whatever that releases
      base->Update();
      const bool releasedAll = generation_ != generation;
      DropReference(object);
      if (releasedAll) return;
    }
    if (base->isActive) {
      ++it;
    } else {
      it = Leave(list, it, true);
      if (generation_ != generation) return;
    }
  }
}

template <typename T>
void TRenderObjectManager<T>::Sweep() {
  List& list = this->objects_;
  const uint32_t generation = generation_;
  for (auto it = list.begin(); generation_ == generation && it != list.end();)
    it = Base(*it)->isActive ? std::next(it) : Leave(list, it, true);
}

template <typename T>
void TRenderObjectManager<T>::UpdateTransforms() {
  for (T* object : this->objects_) Base(object)->UpdateTransform();
}

template <typename T>
void TRenderObjectManager<T>::Render() {
  for (auto it = renderList_.begin(); it != renderList_.end();) {
    CRenderObjectBase* base = Base(*it);
    if (base->isActive) {
      base->Render();
      ++it;
    } else {
      it = Leave(renderList_, it, false);
    }
  }
}
