/*
 * Loads the motion data with the meshes and acts its kinds need, and makes Objects from it by kind
 * id. Load fills the tables that Create and ActEntryOf read, so before it succeeds Create returns
 * null. Objects keep pointers into these tables, so they must be released before the models are.
 */
#include "world3d/object_manager.h"

#include "act/act.h"
#include "act/act_data.h"
#include "mesh/motion_data.h"
#include "mesh/resource_managers.h"
#include "world3d/object.h"

template class TRenderObjectManager<Object>;

namespace {

// Objects made and dropped once at load so that the table holds its slots from the start.
constexpr size_t kWarmUpObjects = 1024;

}  // namespace

ObjectManager::ObjectManager() = default;
ObjectManager::~ObjectManager() { ReleaseModels(); }

bool ObjectManager::Load(const std::string& fileName) {
  ReleaseModels();
  auto data = std::make_unique<MotionData>();
  if (fileName.empty() || !data->LoadFile(fileName.c_str())) return false;
  // When two motions share an id, the later one wins.
  for (size_t i = 0; i < data->motions.size(); ++i) kinds[data->motions[i]->id] = int32_t(i);
  for (const MotionFileEntry& entry : data->meshList) {
    // Stays -1 for a failed act or an unknown flag, and is still pushed, so meshList matches the
    // data's list entry by entry. Mesh, act, mesh gives 0, 0, 1, each counting within its own
    // vector.
    int32_t index = -1;
    if (entry.flag == Object::kMeshModel) {
      index = int32_t(meshes.size());
      meshes.push_back(CMeshManager::Load(entry.fileName.c_str()));
    } else if (entry.flag == Object::kActModel) {
      auto* act = new CAct;
      if (CAct::LoadFile(entry.fileName.c_str(), act)) {
        act->LoadResources(nullptr);
        auto* model = new NamespaceGlobal::ActData;
        model->act = act;
        model->actRef = new CActRef(act);
        model->player = CActPlayer::Create(model->actRef);
        index = int32_t(acts.size());
        acts.push_back(model);
      } else {
        delete act;
      }
    }
    meshList.push_back(index);
  }
  motionData = std::move(data);
  while (UpdateList().size() < kWarmUpObjects) Create();
  // Empties the list again, so no warm-up object outlives loading.
  ReleaseList(UpdateList());
  return true;
}

// The flag is checked first because meshList indexes two vectors: the same number may mean a mesh
// or an act.
NamespaceGlobal::ActData* ObjectManager::ActEntryOf(int32_t entry) const {
  if (!motionData || entry < 0 || size_t(entry) >= meshList.size()) return nullptr;
  if (motionData->meshList[size_t(entry)].flag != Object::kActModel) return nullptr;
  const int32_t index = meshList[size_t(entry)];
  return index >= 0 && size_t(index) < acts.size() ? acts[size_t(index)] : nullptr;
}

Object* ObjectManager::Create(const std::string& name, int32_t kind, const NamespaceGlobal::SqVector3* position,
                              const NamespaceGlobal::SqVector3* rotation, const Sqrat::Object& initFunction,
                              const Sqrat::Object& updateFunction, const Sqrat::Object& userArgument) {
  if (!motionData) return nullptr;
  auto found = kinds.find(kind);
  if (found == kinds.end()) return nullptr;
  return CreateWith([&](Object& object) {
    return object.Init(name, position, rotation, initFunction, updateFunction, userArgument, *this, found->second);
  });
}

// Objects go first, as their baseMatrix and actEntry point into what ReleaseModels frees.
void ObjectManager::ReleaseAll() {
  TRenderObjectManager<Object>::ReleaseAll();
  ReleaseModels();
}

// Leaves all tables empty, so a repeated call does nothing.
void ObjectManager::ReleaseModels() {
  for (Handle handle : meshes)
    if (!handle.IsNull()) CMeshManager::Release(handle);
  meshes.clear();
  for (NamespaceGlobal::ActData* act : acts) delete act;
  acts.clear();
  meshList.clear();
  kinds.clear();
  motionData.reset();
}
