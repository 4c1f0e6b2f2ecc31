/*
 * Lets a dying engine object cut off the script instances that still point to it. Track stores a
 * counted weak reference with the native pointer seen at that moment, and EmptyAll later nulls
 * that pointer in the instances still alive. A list joins a locked global set with its first
 * tracked instance and leaves it in its destructor, so that ForgetAll can reach it when a VM has
 * closed.
 */
#include "act/script_instances.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "binding/sqrat_types.h"

namespace {
// Every list that holds entries, so that a closed VM can be forgotten by all of them.
std::mutex& ListsLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_set<CScriptInstanceList*>& Lists() {
  // Built on first use, which also registers ForgetAll once; callers hold ListsLock. The set is
  // never deleted, so it still exists for lists destroyed at program exit.
  static auto* lists = [] {
    Sqrat::detail::RegisterForget(&CScriptInstanceList::ForgetAll);
    return new std::unordered_set<CScriptInstanceList*>();
  }();
  return *lists;
}
}  // namespace

CScriptInstanceList::~CScriptInstanceList() {
  for (Entry& entry : entries_) Release(entry);
  entries_.clear();
  if (registered_) {
    std::lock_guard<std::mutex> guard(ListsLock());
    Lists().erase(this);
  }
}

void CScriptInstanceList::Release(Entry& entry) { sq_release(entry.vm, &entry.weak); }

void CScriptInstanceList::Track(HSQUIRRELVM vm, SQInteger idx) {
  if (!vm || sq_gettype(vm, idx) != OT_INSTANCE) return;
  SQUserPointer native = nullptr;
  if (SQ_FAILED(sq_getinstanceup(vm, idx, &native, nullptr)) || !native) return;
  if (!registered_) {
    std::lock_guard<std::mutex> guard(ListsLock());
    Lists().insert(this);
    registered_ = true;
  }
  // At 8 entries the dead ones are dropped; if 6 live on, the next pruning comes at 12, so its
  // cost stays small against the number of instances tracked.
  if (entries_.size() >= pruneAt_) {
    Prune();
    pruneAt_ = std::max<size_t>(8, entries_.size() * 2);
  }
  const SQInteger top = sq_gettop(vm);
  sq_weakref(vm, idx);
  Entry entry{vm, {}, native};
  sq_getstackobj(vm, -1, &entry.weak);
  // sq_getstackobj adds no reference, so one is taken before the stack is restored, or the weak
  // reference could be freed.
  sq_addref(vm, &entry.weak);
  sq_settop(vm, top);
  entries_.push_back(entry);
}

void CScriptInstanceList::Track(const Sqrat::Object& instance) {
  HSQUIRRELVM vm = instance.GetVM();
  if (!vm || instance.GetType() != OT_INSTANCE) return;
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, instance.GetObject());
  Track(vm, -1);
  sq_settop(vm, top);
}

void CScriptInstanceList::Prune() {
  std::vector<Entry> live;
  live.reserve(entries_.size());
  for (Entry& entry : entries_) {
    const SQInteger top = sq_gettop(entry.vm);
    sq_pushobject(entry.vm, entry.weak);
    // A dead instance comes back as null, so success alone does not prove it alive.
    const bool alive = SQ_SUCCEEDED(sq_getweakrefval(entry.vm, -1)) && sq_gettype(entry.vm, -1) == OT_INSTANCE;
    sq_settop(entry.vm, top);
    if (alive) live.push_back(entry);
    else Release(entry);
  }
  entries_.swap(live);
}

void CScriptInstanceList::EmptyAll() {
  std::vector<Entry> entries;
  entries.swap(entries_);
  for (Entry& entry : entries) {
    HSQUIRRELVM vm = entry.vm;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, entry.weak);
    // An instance tracked twice is emptied by its first entry; the second then finds null, which
    // differs from its native pointer, and changes nothing.
    if (SQ_SUCCEEDED(sq_getweakrefval(vm, -1)) && sq_gettype(vm, -1) == OT_INSTANCE) {
      SQUserPointer up = nullptr;
      // An instance that was given another object meanwhile keeps it.
      if (SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &up, nullptr)) && up == entry.native) sq_setinstanceup(vm, -1, nullptr);
    }
    sq_settop(vm, top);
    Release(entry);
  }
  pruneAt_ = 8;
}

void CScriptInstanceList::ForgetAll() {
  std::lock_guard<std::mutex> guard(ListsLock());
  for (CScriptInstanceList* list : Lists()) {
    list->entries_.clear();
    list->pruneAt_ = 8;
  }
}
