/*
 * Loads mesh roots, materials and takes by file name and shares them through reference-counted
 * handles. Each manager forwards to one table, which reserves a slot, makes and loads the object,
 * and stores the pointer in the slot only after the load succeeded. Release takes the way back: it
 * drops a name reference and deletes the object with the last one. The slots_ list records for
 * each slot whether it is named and which handle it last had, and it is read and written under the
 * handle table's lock.
 */
#include "mesh/resource_managers.h"

#include <memory>
#include <mutex>

#include "io/data_file.h"
#include "mesh/material.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_node.h"
#include "mesh/take.h"

template <class T>
CSharedObjectTable<T>::CSharedObjectTable()
    : cache_(&table_, [](const std::string& name) { return NormalizeDataPath(name); }) {}

// Keeps slots_ indexed like the handle table: index 5 on an empty list grows it to six entries.
// When a slot is used again the old record is overwritten, which is how Release tells a stale
// handle from the slot's present one.
template <class T>
void CSharedObjectTable<T>::Mark(Handle handle, bool named) {
  if (handle.index < 0) return;
  std::unique_lock<HandleLock> lock(table_.GetLock());
  if (slots_.size() <= size_t(handle.index)) slots_.resize(size_t(handle.index) + 1);
  slots_[size_t(handle.index)] = SlotInfo{named, handle};
}

// For a null handle slotOut is not written, so the caller must set it beforehand. A slot whose
// object is still loading gives a null object with a non-null slot.
template <class T>
T* CSharedObjectTable<T>::Get(Handle handle, T*** slotOut) {
  if (handle.IsNull()) return nullptr;
  T** slot = table_.Get(handle);
  if (slotOut) *slotOut = slot;
  return slot ? *slot : nullptr;
}

// A named slot goes back to the table only when the cache count reaches 0; if another caller took
// the same name meanwhile, the slot stays for that reference.
template <class T>
void CSharedObjectTable<T>::Abandon(Handle handle, bool named) {
  if (!named || cache_.Release(handle.index) == 0) table_.Release(handle);
}

template <class T>
Handle CSharedObjectTable<T>::LoadShared(const char* fileName, const Make& make, const Load& load) {
  Handle handle;
  T** slot = cache_.Acquire(fileName, handle);
  if (!slot) return handle;  // already loaded, or no name
  *slot = nullptr;
  // Owns the object until the load has succeeded, so both a failed load and an exception destroy
  // it.
  std::unique_ptr<T> object;
  bool loaded = false;
  try {
    // Inside the try because growing slots_ can throw, and the reference just taken must then be
    // given back.
    Mark(handle, true);
    object.reset(make());
    loaded = object && load(*object, fileName);
  } catch (...) {
    Abandon(handle, true);  // memory ran out: the name is free for a later load
    throw;
  }
  if (!loaded) {
    Abandon(handle, true);
    return {};
  }
  *slot = object.release();
  return handle;
}

// Goes round the name cache, so loading one file twice gives two objects. Marking the slot unnamed
// makes the first Release delete its object.
template <class T>
Handle CSharedObjectTable<T>::LoadPrivate(const char* fileName, const Make& make, const Load& load) {
  if (!fileName) return {};
  Handle handle;
  T** slot = table_.Create(handle);
  *slot = nullptr;
  std::unique_ptr<T> object;
  bool loaded = false;
  try {
    Mark(handle, false);
    object.reset(make());
    loaded = object && load(*object, fileName);
  } catch (...) {
    Abandon(handle, false);
    throw;
  }
  if (!loaded) {
    Abandon(handle, false);
    return {};
  }
  *slot = object.release();
  return handle;
}

template <class T>
bool CSharedObjectTable<T>::Release(Handle handle) {
  if (handle.IsNull()) return false;
  SlotInfo info;
  {
    // The record is copied out so that the lock is not held during the cache and table calls
    // below.
    std::shared_lock<HandleLock> lock(table_.GetLock());
    if (handle.index >= 0 && size_t(handle.index) < slots_.size()) info = slots_[size_t(handle.index)];
  }
  T** slot = nullptr;
  T* object = Get(handle, &slot);
  if (!slot) {
    // A handle released to the end already: the cache reports the extra release when its
    // slot has not been reused. Any other stale handle must not touch the slot's new owner.
    if (info.named && info.handle == handle) cache_.Release(handle.index);
    return false;
  }
  // After two loads of one name, the first Release leaves 1 and returns true with the object kept;
  // the second leaves 0 and goes on to the delete.
  if (info.named) {
    int32_t left = cache_.Release(handle.index);
    if (left != 0) return left > 0;  // still referenced, or already at 0 (reported; kept)
  }
  *slot = nullptr;
  table_.Release(handle);
  // Deleted last, after the slot was cleared and given back, so the destructor runs when the
  // handle no longer leads to the object.
  delete object;
  return true;
}

// Looks up the last handle of each slot in a copy of the list. Released slots no longer resolve
// and objects still loading read as null, so neither is counted.
template <class T>
int32_t CSharedObjectTable<T>::LiveCount() {
  int32_t live = 0;
  std::vector<SlotInfo> slots;
  {
    std::shared_lock<HandleLock> lock(table_.GetLock());
    slots = slots_;
  }
  for (const SlotInfo& s : slots)
    if (Get(s.handle)) ++live;
  return live;
}

namespace {

// A function-local static is built on first use, so loads may run before this file's globals would
// have been set up.
CSharedObjectTable<CMeshRoot>& Meshes() {
  static CSharedObjectTable<CMeshRoot> table;
  return table;
}
CSharedObjectTable<CMaterial>& Materials() {
  static CSharedObjectTable<CMaterial> table;
  return table;
}
CSharedObjectTable<CTake>& Takes() {
  static CSharedObjectTable<CTake> table;
  return table;
}

// The factory table decides which class is made. If it is not a mesh root, the object is deleted
// here and the null result makes the load fail.
CMeshRoot* MakeMeshRoot() {
  CMeshNode* node = CreateMeshObject<CMeshNode>(kClsidMeshRoot);
  if (auto* root = dynamic_cast<CMeshRoot*>(node)) return root;
  delete node;
  return nullptr;
}
bool LoadMeshRoot(CMeshRoot& root, const char* fileName) { return root.LoadFile(fileName); }
CMaterial* MakeMaterial() { return CreateMeshObject<CMaterial>(kClsidMaterial); }
bool LoadMaterial(CMaterial& material, const char* fileName) { return material.LoadFile(fileName); }
CTake* MakeTake() { return new CTake(); }
bool LoadTake(CTake& take, const char* fileName) { return CTake::LoadFile(fileName, &take); }

}  // namespace

Handle CMeshManager::Load(const char* fileName) { return Meshes().LoadShared(fileName, MakeMeshRoot, LoadMeshRoot); }
bool CMeshManager::Release(Handle handle) { return Meshes().Release(handle); }
CMeshRoot* CMeshManager::Get(Handle handle) { return Meshes().Get(handle); }
int32_t CMeshManager::LiveCount() { return Meshes().LiveCount(); }

Handle CMaterialManager::Load(const char* fileName, bool privateCopy) {
  return privateCopy ? Materials().LoadPrivate(fileName, MakeMaterial, LoadMaterial)
                     : Materials().LoadShared(fileName, MakeMaterial, LoadMaterial);
}
bool CMaterialManager::Release(Handle handle) { return Materials().Release(handle); }
CMaterial* CMaterialManager::Get(Handle handle) { return Materials().Get(handle); }
int32_t CMaterialManager::LiveCount() { return Materials().LiveCount(); }

Handle CTakeManager::Load(const char* fileName) { return Takes().LoadShared(fileName, MakeTake, LoadTake); }
bool CTakeManager::Release(Handle handle) { return Takes().Release(handle); }
CTake* CTakeManager::Get(Handle handle) { return Takes().Get(handle); }
int32_t CTakeManager::LiveCount() { return Takes().LiveCount(); }

// The template bodies are in this source file, so other files can link against the tables only
// through these instantiations.
template class CSharedObjectTable<CMeshRoot>;
template class CSharedObjectTable<CMaterial>;
template class CSharedObjectTable<CTake>;
