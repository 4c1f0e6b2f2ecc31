#pragma once
// The maps of a 2D world: acts whose layers carry chip-map layouts. The manager loads and runs
// them, hands their layouts to the world's render list as layers that follow the camera,
// turns the chips of a chip-map layer into static boxes of the collision world, and calls a
// script function once per chip so that scripts can place events.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "render/render_queue.h"
#include "binding/sqrat_object.h"
#include "world2d/collision_tag.h"

class btCollisionObject;
class btCollisionWorld;
class C2DMapLayout;
class CActLayerLayout;
class Camera2D;
class CollisionWorld2D;
struct ChipLayout;
namespace NamespaceGlobal {
struct ActData;
}

namespace NamespaceGlobal {

class MapManager {
 public:
  // Draws one layout of a map where the camera looks.
  template <class Layout>
  class MapManagerRenderLayer final : public RenderQueue {
   public:
    MapManagerRenderLayer(Layout* drawn, Camera2D* view, const MapManager* manager)
        : layout(drawn), camera(view), owner(manager) {}
    ~MapManagerRenderLayer() = default;
    void Render() override;
    Layout* layout;
    Camera2D* camera;
    const MapManager* owner;
  };

  struct MapCollisionRecord {
    btCollisionObject* object = nullptr;
    CollisionTag tag;
  };

  struct LayerEntry {
    std::shared_ptr<RenderQueue> renderLayer;
    std::list<MapCollisionRecord> collisionObjects;
    // The map whose act holds the layout (null when no loaded map does): releasing that map
    // drops the entry, whichever key its layer shows by then.
    ActData* map = nullptr;
  };

  MapManager() = default;
  ~MapManager();
  MapManager(const MapManager&) = delete;
  MapManager& operator=(const MapManager&) = delete;

  bool LoadMap(const std::string& file, const std::string& name);
  void ReleaseMap(const std::string& name);
  std::weak_ptr<RenderQueue> AddRenderLayer(const Sqrat::Object& which, Camera2D* camera);
  void CreateCollisionFromMap(const Sqrat::Object& which, int32_t group);
  void RemoveCollisionFromMap(const Sqrat::Object& which);
  void CreateEventFromMap(const Sqrat::Object& which, const Sqrat::Object& function, const Sqrat::Object& environment);
  void UpdateMapActs();
  void SetActOffsets(const Camera2D& camera);
  void RemoveAllCollisions();
  void Clear();

  // The layout a layer which names: a layer name of the last loaded map (chip-map layouts
  // only) or a layout's script instance; null when neither.
  CActLayerLayout* ResolveLayout(const Sqrat::Object& which) const;
  // Whether a loaded map or a running act still holds the layout: a restarted stage deletes
  // the layouts of its old copy.
  bool IsHeld(const CActLayerLayout* layout) const;
  // Drops the entries (render layer and collision objects) of layouts no act holds any more.
  void DropLostLayouts();

  std::list<std::shared_ptr<ActData>> maps;
  std::map<CActLayerLayout*, LayerEntry> layerEntries;
  int32_t last_id = 0;
  float last_left = 0, last_top = 0, last_right = 0, last_bottom = 0;
  int32_t width = 0, height = 0;
  CollisionWorld2D* collisionWorld = nullptr;

 private:
  btCollisionWorld* PhysicsWorld() const;
  LayerEntry& EntryOf(CActLayerLayout* layout);
  ActData* MapHolding(const CActLayerLayout* layout) const;
  void FreeCollisions(LayerEntry& entry);
};

}  // namespace NamespaceGlobal

// Registers the script class "Map" in the root table.
void BindMapManager();
