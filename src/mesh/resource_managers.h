#pragma once
// The three shared-resource managers of the mesh subsystem: loaded mesh roots, materials and
// take sets, each loaded once by name, named by a Handle and deleted with its last reference.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/handle_manager.h"
#include "core/resource_cache.h"

class CMaterial;
class CMeshRoot;
class CTake;

// A handle table of owned objects with a named, reference-counted front. Unnamed entries
// (private copies) bypass the name cache and die on their first release.
template <class T>
class CSharedObjectTable {
 public:
  using Make = std::function<T*()>;
  using Load = std::function<bool(T&, const char*)>;

  CSharedObjectTable();
  // Objects still loaded at exit are left to the process: their destructors may reach
  // services that are already gone.
  ~CSharedObjectTable() { cache_.Clear(); }

  // The handle of the loaded object of that name, counted once more; otherwise a new object
  // made and loaded; {0,0} when it cannot be made or loaded (no reference is kept then).
  Handle LoadShared(const char* fileName, const Make& make, const Load& load);
  // Always a new object with a handle of its own and no name.
  Handle LoadPrivate(const char* fileName, const Make& make, const Load& load);
  // Drops one reference; the object is deleted with the last. False for {0,0} and for a
  // handle that no longer names an object.
  bool Release(Handle handle);
  T* Get(Handle handle) { return Get(handle, nullptr); }
  // Objects alive in the table (tests).
  int32_t LiveCount();

 private:
  struct SlotInfo {
    bool named = false;
    Handle handle;  // the last handle given out for the slot
  };
  T* Get(Handle handle, T*** slotOut);
  void Mark(Handle handle, bool named);
  // Drops the cache reference taken for a load that failed.
  void Abandon(Handle handle, bool named);

  CHandleManager<T*> table_;
  CResourceCache<T*> cache_;
  std::vector<SlotInfo> slots_;
};

class CMeshManager {
 public:
  // A root made through class id 0 and read by its LoadFile; shared by name.
  static Handle Load(const char* fileName);
  static bool Release(Handle handle);
  static CMeshRoot* Get(Handle handle);
  static int32_t LiveCount();
};

class CMaterialManager {
 public:
  // A material made through class id 8; with privateCopy every load gives a material of its own.
  static Handle Load(const char* fileName, bool privateCopy = false);
  static bool Release(Handle handle);
  static CMaterial* Get(Handle handle);
  static int32_t LiveCount();
};

class CTakeManager {
 public:
  static Handle Load(const char* fileName);
  static bool Release(Handle handle);
  static CTake* Get(Handle handle);
  static int32_t LiveCount();
};
