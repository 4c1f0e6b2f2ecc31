#pragma once
// The class factories of the mesh records: one per class id, so that the readers make the
// engine's extended classes once they are registered without knowing them.
#include <cstddef>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "mesh/mesh_class_id.h"

class CMeshNode;
class CMeshControllerNode;
class CMeshController;
class CAttribute;
class ILayer;
class CMaterial;
class CShape;
class CSkin;

class IFactory {
 public:
  virtual ~IFactory() = default;
  // A new default-constructed object, seen as its record base (BaseType); null when memory runs out.
  virtual void* Create() = 0;
  // An array of n default-constructed objects (its element count kept in front by new[]).
  virtual void* CreateArray(size_t n) = 0;
  virtual void DestroyArray(void* array) = 0;
  // The record base that Create's pointer points at (CMeshNode for the node classes, ...).
  virtual const std::type_info& BaseType() const = 0;
};

namespace mesh_detail {
template <class T, class... Bases>
struct FirstBaseOf;
template <class T>
struct FirstBaseOf<T> {
  using type = T;
};
template <class T, class B, class... Rest>
struct FirstBaseOf<T, B, Rest...> {
  using type = std::conditional_t<std::is_base_of_v<B, T>, B, typename FirstBaseOf<T, Rest...>::type>;
};
}  // namespace mesh_detail

// The record base a factory of T hands out.
template <class T>
using MeshRecordBase = typename mesh_detail::FirstBaseOf<T, CMeshNode, CMeshControllerNode, CMeshController,
                                                         CAttribute, ILayer, CMaterial, CShape, CSkin>::type;

template <class T>
class TFactory final : public IFactory {
 public:
  // Memory running out throws, so that it reaches the caller as itself and not as a file
  // that does not load.
  void* Create() override { return static_cast<MeshRecordBase<T>*>(new T()); }
  void* CreateArray(size_t n) override { return new T[n]; }
  void DestroyArray(void* array) override { delete[] static_cast<T*>(array); }
  const std::type_info& BaseType() const override { return typeid(MeshRecordBase<T>); }
};

// The factory table, indexed by class id; it owns its factories.
class CMeshFactoryTable {
 public:
  CMeshFactoryTable() = default;
  CMeshFactoryTable(const CMeshFactoryTable&) = delete;
  CMeshFactoryTable& operator=(const CMeshFactoryTable&) = delete;
  ~CMeshFactoryTable();

  IFactory* Get(int classId) const { return classId >= 0 && classId < kClsidUnknown ? entries_[classId] : nullptr; }
  // Puts factory at classId, deleting the one that stood there.
  void Install(int classId, IFactory* factory);

 private:
  IFactory* entries_[kClsidUnknown] = {};
};

// The process-wide table; the plain classes' factories are installed on first use.
CMeshFactoryTable& MeshFactories();
// Installs the plain classes' factories in the entries that are still empty.
CMeshFactoryTable& RegisterBaseMeshFactories();

// A new object of class id classId through its factory, as base B; null when the entry is
// empty, makes another kind of record, or memory runs out.
template <class B>
B* CreateMeshObject(int classId) {
  IFactory* factory = MeshFactories().Get(classId);
  if (!factory || factory->BaseType() != typeid(B)) return nullptr;
  return static_cast<B*>(factory->Create());
}
