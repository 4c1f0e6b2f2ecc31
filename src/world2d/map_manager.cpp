/*
 * Loads act files as the maps of a 2D world, draws their layouts, turns their chips into collision
 * objects and reports chips to script functions. Scripts name a layer by string or by layout
 * instance; ResolveLayout turns either into a layout pointer, and EntryOf keeps that layout's
 * render layer and collision records. Layouts belong to acts and can vanish when a stage restarts,
 * so a stored pointer is looked up among the held layouts before it is used. Collision objects
 * have to leave the physics world before they are freed, and entries go before the maps they were
 * made for.
 */
#include "world2d/map_manager.h"

#include "core/ordered_pool.h"

#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "act/act.h"
#include "act/act_data.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "act/chip_data.h"
#include "layout2d/2d_map_layout.h"
#include "binding/sqrat_class.h"
#include "world2d/camera_2d.h"
#include "world2d/collision_pools.h"
#include "world2d/collision_world_2d.h"
#include "core/float_to_int.h"

namespace NamespaceGlobal {

namespace {

COrderedPool& MapObjectPool() {
  static COrderedPool pool(sizeof(btCollisionObject), 32);
  return pool;
}

// The object is built in a raw pool chunk, so it must end in DeleteMapObject and not in a plain
// delete.
btCollisionObject* NewMapObject() {
  void* chunk = MapObjectPool().Malloc();
  return new (chunk) btCollisionObject();
}

void DeleteMapObject(btCollisionObject* object) {
  // The shape is given back first, while the object still knows it. The object must already be out
  // of the physics world.
  ReleasePooledShape(object->getCollisionShape());
  object->setCollisionShape(nullptr);
  object->~btCollisionObject();
  MapObjectPool().Free(object);
}

// The exact type is asked for, so a class derived from C2DMapLayout is refused. typeid reads the
// object: a pointer that may be stale must pass IsHeld first.
bool IsChipMap(const CActLayerLayout* layout) { return layout && typeid(*layout) == typeid(C2DMapLayout); }

// Every layout a key of one of the act's layers holds.
template <class Visit>
bool ForEachLayout(const CAct* act, Visit&& visit) {
  if (!act) return false;
  for (CActLayer* layer : act->layers)
    for (CActKey* key : layer->keys)
      if (key && key->layout && visit(key->layout, layer)) return true;
  return false;
}

// Addresses are compared and the layout itself is not read, so a stale pointer, or one of another
// class, can be asked about.
bool ActHolds(const ActData& data, const CActLayerLayout* layout) {
  auto same = [layout](CActLayerLayout* l, CActLayer*) { return l == layout; };
  if (data.player && ForEachLayout(data.player->CurrentAct(), same)) return true;
  return ForEachLayout(data.act, same);
}

}  // namespace

// The render layer keeps plain pointers, so the layout is looked up again on each draw before
// anything in it is touched.
template <class Layout>
void MapManager::MapManagerRenderLayer<Layout>::Render() {
  // The layout of a stage that was restarted (or a map released) is gone: nothing to draw.
  if (!layout || !camera || !owner || !owner->IsHeld(layout)) return;
  if constexpr (std::is_same_v<Layout, C2DMapLayout>) {
    // IsHeld proves that some act holds a layout at this address, not that it is the one this
    // layer was made for, so the type is tested again.
    if (!IsChipMap(layout)) return;
    // The area reaches 32 units past the right and bottom edges: a camera spanning 0 to 640 asks
    // for 0 to 672.
    layout->PrepareChips(TruncateToInt(camera->left), TruncateToInt(camera->top),
                         TruncateToInt(camera->right + 32.0), TruncateToInt(camera->bottom + 32.0));
  } else {
    layout->Update();
  }
  layout->DrawLayout(-camera->offset_x, -camera->offset_y);
}

// Render is defined in this source file, so each layout type that AddRenderLayer uses must be
// instantiated here.
template class MapManager::MapManagerRenderLayer<C2DMapLayout>;
template class MapManager::MapManagerRenderLayer<CActLayerLayout>;

MapManager::~MapManager() {
  // The world takes the objects out of its collision world before it goes; what is left here
  // is only freed.
  for (auto& [layout, entry] : layerEntries) {
    for (MapCollisionRecord& record : entry.collisionObjects) DeleteMapObject(record.object);
    entry.collisionObjects.clear();
  }
  layerEntries.clear();
  maps.clear();
}

// Null both when the manager has no collision world and when that world has not been created;
// callers test for it.
btCollisionWorld* MapManager::PhysicsWorld() const {
  return collisionWorld ? collisionWorld->collisionWorld : nullptr;
}

bool MapManager::LoadMap(const std::string& file, const std::string& name) {
  auto* act = new CAct;
  if (!CAct::LoadFile(file.c_str(), act)) {
    delete act;
    return false;
  }
  std::shared_ptr<ActData> data(new ActData, [](ActData* d) { delete d; });
  data->act = act;
  act->LoadResources(nullptr);
  data->actRef = new CActRef(act);
  data->player = CActPlayer::Create(data->actRef);
  // This replaces whatever name the file gave the act, and it is the name ReleaseMap searches for.
  // If two maps share it, the one loaded first is released first.
  act->stName = name;
  if (data->player) {
    BindActingPlayer(Sqrat::DefaultVM, data->player.get());
    data->player->BeginStage(0);
  }
  width = act->screenWidth;
  height = act->screenHeight;
  maps.push_back(std::move(data));
  return true;
}

ActData* MapManager::MapHolding(const CActLayerLayout* layout) const {
  for (const auto& map : maps)
    if (ActHolds(*map, layout)) return map.get();
  return nullptr;
}

void MapManager::ReleaseMap(const std::string& name) {
  auto found = maps.begin();
  for (; found != maps.end(); ++found)
    if ((*found)->act && (*found)->act->stName == name) break;
  if (found == maps.end()) return;
  ActData* map = found->get();
  // Every entry made for this map goes with it: its layouts die with the act.
  for (auto it = layerEntries.begin(); it != layerEntries.end();) {
    // Two tests are needed: the noted map finds layouts its act no longer holds, and the search
    // finds layouts whose entry was not noted under this map.
    if (it->second.map == map || ActHolds(*map, it->first)) {
      FreeCollisions(it->second);
      it = layerEntries.erase(it);
    } else {
      ++it;
    }
  }
  maps.erase(found);
}

// A string is looked up among the chip maps in the current keys of the map loaded last, and the
// first layer of that name wins. An instance may be a layout of any map or listed act. Anything
// else gives null.
CActLayerLayout* MapManager::ResolveLayout(const Sqrat::Object& which) const {
  if (which.GetType() == OT_STRING) {
    if (maps.empty()) return nullptr;
    const ActData& last = *maps.back();
    CActPlayer* player = last.player.get();
    CAct* act = player ? player->CurrentAct() : last.act;
    if (!act || !player) return nullptr;
    const SQChar* text = nullptr;
    HSQUIRRELVM vm = which.GetVM();
    SQInteger top = sq_gettop(vm);
    which.Push();
    sq_getstring(vm, -1, &text);
    // Copied before the stack is restored, because the text belongs to the script's string.
    std::string name = text ? text : "";
    sq_settop(vm, top);
    for (int32_t i = 0; i < int32_t(act->layers.size()); ++i) {
      CActKey* key = player->GetCurrentKey(i);
      CActLayer* layer = player->GetLayer(i);
      if (key && layer && IsChipMap(key->layout) && layer->stName == name) return key->layout;
    }
    return nullptr;
  }
  if (which.GetType() != OT_INSTANCE) return nullptr;
  // The pointer is taken only when it is a layout some act holds, so that an instance of
  // another class is never read as a layout.
  auto* candidate = static_cast<CActLayerLayout*>(which.GetInstance());
  return IsHeld(candidate) ? candidate : nullptr;
}

bool MapManager::IsHeld(const CActLayerLayout* layout) const {
  if (!layout) return false;
  for (const auto& map : maps)
    if (ActHolds(*map, layout)) return true;
  for (const ActData* data : ActList())
    if (data && ActHolds(*data, layout)) return true;
  return false;
}

void MapManager::DropLostLayouts() {
  for (auto it = layerEntries.begin(); it != layerEntries.end();) {
    if (IsHeld(it->first)) {
      ++it;
      continue;
    }
    // The layout is already gone here. Freeing works regardless, since it reads the records and
    // their tags but not the chips they point to.
    FreeCollisions(it->second);
    it = layerEntries.erase(it);
  }
}

MapManager::LayerEntry& MapManager::EntryOf(CActLayerLayout* layout) {
  auto [it, inserted] = layerEntries.try_emplace(layout);
  // Looked up once, when the entry is made; it stays null for a layout held by an act outside the
  // loaded maps.
  if (inserted) it->second.map = MapHolding(layout);
  return it->second;
}

std::weak_ptr<RenderQueue> MapManager::AddRenderLayer(const Sqrat::Object& which, Camera2D* camera) {
  CActLayerLayout* layout = ResolveLayout(which);
  if (!layout) return {};
  LayerEntry& entry = EntryOf(layout);
  if (IsChipMap(layout))
    entry.renderLayer =
        std::make_shared<MapManagerRenderLayer<C2DMapLayout>>(static_cast<C2DMapLayout*>(layout), camera, this);
  else
    entry.renderLayer = std::make_shared<MapManagerRenderLayer<CActLayerLayout>>(layout, camera, this);
  // The entry is the owner. Adding the same layout again replaces its render layer, and weak
  // pointers to the former one expire once nobody else holds it.
  return entry.renderLayer;
}

void MapManager::CreateCollisionFromMap(const Sqrat::Object& which, int32_t group) {
  CActLayerLayout* resolved = ResolveLayout(which);
  btCollisionWorld* world = PhysicsWorld();
  if (!IsChipMap(resolved) || !world) return;
  auto* layout = static_cast<C2DMapLayout*>(resolved);
  layout->Update();
  LayerEntry& entry = EntryOf(layout);
  CActResourceChip* resource = layout->ChipResource();
  if (!resource || !resource->chipData) return;
  // A layer that does not fit whole is refused before any of it goes in.
  collisionWorld->RequireRoom("CreateCollisionFromMap", layout->chips.size());
  for (ChipLayout& c : layout->chips) {
    ChipInfo& info = resource->chipData->chips[c.chipID];
    const float ax = std::fabs(c.scaleX), ay = std::fabs(c.scaleY);
    const btVector3 centre(c.left + info.width / 2.0f, c.top + info.height / 2.0f, 0);
    // From the chip's centre to the centre of its bound. A 32 by 32 chip with a bound at top 16,
    // height 16 and scale 1 gives y = 16 + 8 - 16 = 8 and a half height of 8; at scale 2 both
    // become 16.
    const btVector3 offset((info.boundLeft + info.boundWidth / 2.0f - info.width / 2.0f) * ax,
                           (info.boundTop + info.boundHeight / 2.0f - info.height / 2.0f) * ay, 1);
    const btVector3 half(ax * info.boundWidth / 2.0f, ay * info.boundHeight / 2.0f, 10);
    // Mirrored first (a half turn about each axis whose scale is not positive), then turned.
    btQuaternion turn(btVector3(0, 0, 1), c.angle * btScalar(SIMD_PI / 180.0));
    btQuaternion mirror;
    // A half turn about y flips x as a mirror would, but flips z too, so the offset's 1 can become
    // -1. With a half depth of 10 the box still crosses the plane z = 0.
    mirror.setEuler(c.scaleX <= 0 ? SIMD_PI : 0, c.scaleY <= 0 ? SIMD_PI : 0, 0);
    const btMatrix3x3 rotation(turn * mirror);
    // The offset turns about the chip's centre: at 90 degrees an offset of (0, 8) becomes (-8, 0).
    const btVector3 origin = btVector3(centre.x(), centre.y(), 0) + rotation * offset;

    MapCollisionRecord& record = entry.collisionObjects.emplace_back();
    record.object = NewMapObject();
    btBoxShape* which = NewPooledBoxShape(btVector3(1, 1, 1));
    // The shape is a box of half extents 1, so the scaling alone carries its size.
    which->setLocalScaling(half);
    record.object->setCollisionShape(which);
    record.object->setWorldTransform(btTransform(rotation, origin));
    // The object points at the record's tag and the tag at the chip, so neither the records nor
    // the layout's chips may move while the object is in use.
    record.tag = {CollisionTag::kMapChip, int32_t(info.boundType), &c};
    record.object->setUserPointer(&record.tag);
    // Shape, transform and tag are set by now: adding works out the bounds from the first two and
    // reads the third to note the object as fixed.
    world->addCollisionObject(record.object, Filter16(group), kAllFilterBits);
  }
}

void MapManager::FreeCollisions(LayerEntry& entry) {
  btCollisionWorld* world = PhysicsWorld();
  for (MapCollisionRecord& record : entry.collisionObjects) {
    // An object without a broadphase handle is not in the world, for instance after
    // RemoveAllCollisions, and is just freed.
    if (world && record.object->getBroadphaseHandle()) world->removeCollisionObject(record.object);
    DeleteMapObject(record.object);
  }
  entry.collisionObjects.clear();
}

void MapManager::RemoveCollisionFromMap(const Sqrat::Object& which) {
  if (which.IsNull()) {
    // Null takes the objects of all layouts out of the world but keeps their records; a named
    // layout has its records freed as well.
    RemoveAllCollisions();
    return;
  }
  CActLayerLayout* layout = ResolveLayout(which);
  if (!IsChipMap(layout)) return;
  auto found = layerEntries.find(layout);
  if (found != layerEntries.end()) FreeCollisions(found->second);
}

void MapManager::CreateEventFromMap(const Sqrat::Object& which, const Sqrat::Object& function,
                                    const Sqrat::Object& environment) {
  if (function.GetType() != OT_CLOSURE) return;
  CActLayerLayout* resolved = ResolveLayout(which);
  if (!IsChipMap(resolved)) return;
  auto* layout = static_cast<C2DMapLayout*>(resolved);
  layout->Update();
  if (!layout->layer || !layout->layer->resource) return;
  CActResource* base = layout->layer->resource.get();
  if (typeid(*base) != typeid(CActResourceChip)) return;
  auto* resource = static_cast<CActResourceChip*>(base);
  if (!resource->chipData) return;
  Sqrat::Function call;
  call.Assign(environment, function);
  if (call.IsNull()) return;
  // The records are copied first: the function may change the layout's chips.
  struct Event {
    int32_t id, left, top, right, bottom;
  };
  std::vector<Event> events;
  for (const ChipLayout& c : layout->chips) {
    auto info = resource->chipData->chips.find(c.chipID);
    if (info == resource->chipData->chips.end()) continue;
    // The rectangle uses the chip's plain size, without scale or angle: left 64 and width 32 give
    // right 96.
    events.push_back({c.chipID, c.left, c.top, c.left + info->second.width, c.top + info->second.height});
  }
  for (const Event& e : events) call.Execute(e.id, e.left, e.top, e.right, e.bottom);
}

void MapManager::UpdateMapActs() {
  for (auto& map : maps) {
    if (!map->player) continue;
    map->player->IncrementFrame();
    map->player->Update();
  }
}

void MapManager::SetActOffsets(const Camera2D& camera) {
  for (auto& map : maps) {
    if (!map->act) continue;
    // The offset is the camera's cx less its x: 320 and 500 give -180.
    map->act->offsetX = camera.cx - camera.x;
    map->act->offsetY = camera.cy - camera.y;
  }
}

void MapManager::RemoveAllCollisions() {
  btCollisionWorld* world = PhysicsWorld();
  if (!world) return;
  for (auto& [layout, entry] : layerEntries)
    for (MapCollisionRecord& record : entry.collisionObjects)
      if (record.object->getBroadphaseHandle()) world->removeCollisionObject(record.object);
}

void MapManager::Clear() {
  // Unlike the destructor, this runs while the physics world may still exist, so the objects are
  // taken out of it before they are freed.
  for (auto& [layout, entry] : layerEntries) FreeCollisions(entry);
  layerEntries.clear();
  maps.clear();
}

}  // namespace NamespaceGlobal

void BindMapManager() {
  using NamespaceGlobal::MapManager;
  // Scripts cannot construct a manager themselves; they get the class under the name Map.
  Sqrat::Class<MapManager, Sqrat::NoConstructor<MapManager>> cls(Sqrat::DefaultVM);
  cls.Var("width", &MapManager::width)
      .Var("height", &MapManager::height)
      .Var("last_id", &MapManager::last_id)
      .Var("last_left", &MapManager::last_left)
      .Var("last_top", &MapManager::last_top)
      .Var("last_right", &MapManager::last_right)
      .Var("last_bottom", &MapManager::last_bottom);
  Sqrat::Object::RawSetNull(cls, "layer_name");
  Sqrat::RootTable(Sqrat::DefaultVM).Bind("Map", cls);
}
