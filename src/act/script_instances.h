#pragma once
// The script instances made around one engine object (layers, resources, layouts, chip
// records), kept by weak reference: when the object dies it empties every instance that still
// names it, so that a script that kept one reaches no freed memory; using an emptied instance
// is a script error naming its class (the binding layer's check of a null engine pointer).
#include <cstddef>
#include <vector>

#include "binding/sqrat_object.h"

class CScriptInstanceList {
 public:
  CScriptInstanceList() = default;
  // A copy of an object has no script instances of its own yet.
  CScriptInstanceList(const CScriptInstanceList&) {}
  CScriptInstanceList& operator=(const CScriptInstanceList&) { return *this; }
  ~CScriptInstanceList();

  // Remembers the instance at stack index idx (other values are ignored).
  void Track(HSQUIRRELVM vm, SQInteger idx);
  void Track(const Sqrat::Object& instance);
  // Every remembered instance that still names the object it was made around loses it.
  void EmptyAll();
  size_t Count() const { return entries_.size(); }

  // The script VMs' objects are gone with a closed VM: every list forgets its entries
  // without releasing them.
  static void ForgetAll();

 private:
  struct Entry {
    HSQUIRRELVM vm;
    HSQOBJECT weak;  // a weak reference to the instance, held with a reference of its own
    SQUserPointer native;
  };
  void Release(Entry& entry);
  // Drops the entries whose instances died.
  void Prune();
  std::vector<Entry> entries_;
  size_t pruneAt_ = 8;
  bool registered_ = false;
};

// A new instance of T's script class around native, remembered in the list (null when the
// class is not bound in the VM).
template <class T>
Sqrat::Object NewTrackedInstance(HSQUIRRELVM vm, T* native, CScriptInstanceList& list) {
  Sqrat::Object instance(native, vm);
  list.Track(instance);
  return instance;
}
