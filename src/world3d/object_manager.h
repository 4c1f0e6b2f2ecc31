#pragma once
// The world's objects, updated every running frame, with the kinds they are made from: the
// motion data of the world's object file, its records by kind number, and the models its
// mesh list names, loaded once (meshes through the mesh manager, acts with their players).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/handle.h"
#include "binding/sqrat_object.h"
#include "binding/value_types.h"
#include "world3d/render_object_manager.h"

class MotionData;
class Object;

namespace NamespaceGlobal {
struct ActData;
}

class ObjectManager : public TRenderObjectManager<Object> {
 public:
  ObjectManager();
  ~ObjectManager() override;

  // The kinds of a motion data file and their models; false when the file does not load.
  bool Load(const std::string& fileName);
  using TRenderObjectManager<Object>::Create;
  // A new object of a kind, listed for update and drawing; null for an unknown kind or a
  // model that cannot be made.
  Object* Create(const std::string& name, int32_t kind, const NamespaceGlobal::SqVector3* position,
                 const NamespaceGlobal::SqVector3* rotation, const Sqrat::Object& initFunction,
                 const Sqrat::Object& updateFunction, const Sqrat::Object& userArgument);
  // Every object released, then the models and the kinds.
  void ReleaseAll() override;

  // The act model of a mesh-list entry, null when it is none or did not load.
  NamespaceGlobal::ActData* ActEntryOf(int32_t meshListEntry) const;

  std::unique_ptr<MotionData> motionData;
  std::unordered_map<int32_t, int32_t> kinds;  // kind number → motion record index
  std::vector<int32_t> meshList;               // entry → index into meshes or acts, -1 when none
  std::vector<Handle> meshes;
  std::vector<NamespaceGlobal::ActData*> acts;

 private:
  void ReleaseModels();
};

// Instantiated once, beside the Object class.
extern template class TRenderObjectManager<Object>;
