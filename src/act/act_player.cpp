/*
 * Plays an act for scripts. AttachToTable gives the act its script tables, BeginStage clones the
 * loaded act and binds the copy's layers into them, and the staged work uses that copy until
 * EndStage. In a frame, Update brings the queued blits to the front and runs the scripts,
 * PrepareDraw collects visible layers and blit records, and Render draws what was collected. The
 * device lock, layerLock and two queue locks guard the state these steps share. A deleted layer
 * stays alive until a PrepareDraw and then an Update have gone by.
 */
#include "act/act_player.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <new>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_layout_link.h"
#include "act/act_resource.h"
#include "act/async_key_state.h"
#include "act/layout_binding.h"
#include "layout2d/2d_layout.h"
#include "layout2d/string_layout.h"
#include "platform/files/file.h"
#include "platform/gfx/shader_assembler.h"
#include "platform/system.h"
#include "platform/win_types.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "binding/sqrat_class.h"
#include "core/float_to_int.h"

using platform::E_FAIL;
using platform::E_INVALIDARG;

namespace {

// How long a layer snapshot waits for the device to begin its scene.
constexpr uint32_t kSnapshotSceneWaitMs = 100;

QZ::CCriticalSection& DeviceLock() { return CGraphicsDevice::Instance().deviceLock; }

// The states an act's drawing changes (clamped addressing, alpha blending), written back when
// it ends so that the renderer's cache stays valid.
class ScopedActDrawStates {
 public:
  // Blend factors and blend operation are saved but not set, since the drawing itself changes
  // them. Clamping makes a coordinate outside 0 to 1 take the edge texel and not wrap round.
  explicit ScopedActDrawStates(platform::IDirect3DDevice9* device) : device_(device) {
    using namespace platform;
    device->GetSamplerState(0, D3DSAMP_ADDRESSU, &addressU_);
    device->GetSamplerState(0, D3DSAMP_ADDRESSV, &addressV_);
    device->GetRenderState(D3DRS_SRCBLEND, &srcBlend_);
    device->GetRenderState(D3DRS_DESTBLEND, &destBlend_);
    device->GetRenderState(D3DRS_BLENDOP, &blendOp_);
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blendEnable_);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  }
  ~ScopedActDrawStates() {
    using namespace platform;
    // Also left when memory runs out while drawing: a device that cannot queue the states
    // then keeps the act's, which the next draw sets again.
    try {
      device_->SetRenderState(D3DRS_SRCBLEND, srcBlend_);
      device_->SetRenderState(D3DRS_DESTBLEND, destBlend_);
      device_->SetRenderState(D3DRS_BLENDOP, blendOp_);
      device_->SetRenderState(D3DRS_ALPHABLENDENABLE, blendEnable_);
      device_->SetSamplerState(0, D3DSAMP_ADDRESSU, addressU_);
      device_->SetSamplerState(0, D3DSAMP_ADDRESSV, addressV_);
    } catch (const std::bad_alloc&) {
    }
  }
  ScopedActDrawStates(const ScopedActDrawStates&) = delete;
  ScopedActDrawStates& operator=(const ScopedActDrawStates&) = delete;

 private:
  platform::IDirect3DDevice9* device_;
  platform::DWORD addressU_ = 0, addressV_ = 0, srcBlend_ = 0, destBlend_ = 0, blendOp_ = 0, blendEnable_ = 0;
};

// A layer drawn on its own: visible, without parent, restored afterwards.
class ScopedLoneLayer {
 public:
  // The initialisers save the links before the body cuts them. The cut goes upward alone: the
  // parent's children list still names the layer, so no tree rebuild may happen while this object
  // lives.
  ScopedLoneLayer(CActLayer* layer, bool makeVisible)
      : layer_(layer), parent_(layer->parent), parentID_(layer->parentID), visible_(layer->visible) {
    layer->parent = nullptr;
    layer->parentID = -1;
    if (makeVisible) layer->visible = true;
  }
  ~ScopedLoneLayer() {
    layer_->parent = parent_;
    layer_->parentID = parentID_;
    layer_->visible = visible_;
  }
  ScopedLoneLayer(const ScopedLoneLayer&) = delete;
  ScopedLoneLayer& operator=(const ScopedLoneLayer&) = delete;

 private:
  CActLayer* layer_;
  CActLayer* parent_;
  int32_t parentID_;
  bool visible_;
};

// A table slot of object; a null handle when the slot is missing or object is no table.
Sqrat::Object TableSlot(const Sqrat::Object& object, const char* name) {
  if (object.GetType() != OT_TABLE) return Sqrat::Object();
  return object.GetSlot(name);
}

// Makes `name` a table slot of table when it is missing or null; returns it.
Sqrat::Object EnsureTable(const Sqrat::Object& table, const char* name) {
  Sqrat::Object slot = table.GetSlot(name);
  // Any other value under the name, such as a number, counts as missing too and is replaced.
  if (slot.GetType() == OT_TABLE) return slot;
  HSQUIRRELVM vm = table.GetVM();
  Sqrat::Table fresh(vm);
  Sqrat::TableBase(table.GetObject(), vm).Bind(name, fresh);
  return fresh;
}

// Local time of the clock properties.
std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

// ---- Construction ----

CActPlayer::CActPlayer(CActRef* cell) : actRef(cell) {}

CActPlayer::~CActPlayer() {
  // Script instances are emptied first, so that nothing a script still holds can reach a player
  // that is being taken down. The table slot goes soon after, while vm, table and actName are
  // still set for it.
  scriptInstances.EmptyAll();
  EndStage();
  DetachFromTable(this);
  for (platform::IDirect3DPixelShader9*& shader : pixelShaders) {
    if (shader) shader->Release();
    shader = nullptr;
  }
  // The prepared layers hold references to layers of the stage, so they go before the act itself.
  ClearQueues(true);
  deletedLayers.clear();
  delete stageRef;
  stageRef = nullptr;
  delete stageAct;
  stageAct = nullptr;
  largestIdAct_ = nullptr;  // a new stage copy may take the old one's address
  retiredStages_.clear();
}

std::unique_ptr<CActPlayer> CActPlayer::Create(CActRef* cell) { return std::make_unique<CActPlayer>(cell); }

void DeleteActPlayer(std::unique_ptr<CActPlayer>& player) { player.reset(); }

// After EndStage this is the loaded act again, although the copy still exists.
CAct* CActPlayer::CurrentAct() const { return staging ? stageAct : LoadedAct(); }

int32_t CActPlayer::Resolution() const {
  // A step of 0 ms (or less) would divide by zero; such an act steps one millisecond a frame.
  const CAct* act = LoadedAct();
  return act && act->resolutionMs > 0 ? act->resolutionMs : 1;
}

Sqrat::Object CActPlayer::ActTable() const {
  if (actName.empty()) return Sqrat::Object();
  Sqrat::Object slot = TableSlot(table, actName.c_str());
  return slot.GetType() == OT_TABLE ? slot : Sqrat::Object();
}

void CActPlayer::PointViews(CAct* act) {
  // Scripts read and write these act fields through the pointers, so they must follow a change of
  // stage and be null before the act they point into is deleted.
  marginLeft = act ? &act->marginLeft : nullptr;
  marginRight = act ? &act->marginRight : nullptr;
  marginTop = act ? &act->marginTop : nullptr;
  marginBottom = act ? &act->marginBottom : nullptr;
  offsetX = act ? &act->offsetX : nullptr;
  offsetY = act ? &act->offsetY : nullptr;
  visible = act ? &act->visible : nullptr;
  resolutionMs = act ? &act->resolutionMs : nullptr;
  screenWidth = act ? &act->screenWidth : nullptr;
  screenHeight = act ? &act->screenHeight : nullptr;
  stName = act ? &act->stName : nullptr;
  templateLayerID = act ? &act->templateLayerID : nullptr;
}

void CActPlayer::ClearQueues(bool preparedToo) {
  std::scoped_lock queues(blitBackLock, blitFrontLock);
  blitBack.clear();
  blitFront.clear();
  blitRecords.clear();
  if (preparedToo) preparedLayers.clear();
}

// ---- Stage, time and frames ----

int32_t CActPlayer::BeginStage(int32_t time) {
  {
    // The queues are emptied even when the checks below then refuse the stage.
    std::scoped_lock queues(blitBackLock, blitFrontLock);
    blitBack.clear();
    blitFront.clear();
    blitBack.reserve(kBlitQueueReserve);
    blitFront.reserve(kBlitQueueReserve);
  }
  std::scoped_lock locks(DeviceLock(), layerLock);
  CAct* loaded = LoadedAct();
  if (loaded) loaded->RestoreResources();

  // A stage that is already running has to be ended first; the tables must have been made by
  // AttachToTable.
  if (staging || !vm || table.IsNull() || actName.empty() || !loaded) return E_FAIL;
  Sqrat::Object actTable = ActTable();
  if (actTable.IsNull()) return E_FAIL;
  Sqrat::Object global = TableSlot(actTable, "global");
  Sqrat::Object resourceTable = TableSlot(actTable, "resource");
  if (global.GetType() != OT_TABLE || resourceTable.GetType() != OT_TABLE) return E_FAIL;

  // staging is still false, so this steps the layers of the loaded act, from which the copy is
  // made next. At 16 ms a frame, time 100 gives frame 6; a negative time leaves the player where
  // it is.
  if (time >= 0) SetCurrentFrame(time / Resolution());

  CAct* copy = loaded->Clone();
  if (!copy) return E_FAIL;
  // A stage copy whose scripts are running (BeginStage called from one of them) is deleted
  // once they have returned.
  if (stageAct != copy) {
    if (scriptDepth_ > 0) retiredStages_.emplace_back(stageAct);
    else delete stageAct;
  }
  stageAct = copy;
  largestIdAct_ = nullptr;
  delete stageRef;
  stageRef = new CActRef(stageAct);

  PointViews(stageAct);
  // Set before the keys are looked up below, because GetLayer takes the act from CurrentAct.
  staging = true;

  for (CActResource* resource : stageAct->resources)
    if (resource) resource->SetInstance(resourceTable, nullptr);
  for (size_t i = 0; i < stageAct->layers.size(); ++i) {
    CActLayer* layer = stageAct->layers[i];
    // A layer with a parent is bound by its parent's BindInstance, into the parent's script table.
    if (layer->parentID >= 0) continue;
    layer->BindInstance(actTable, false);
    CActKey* key = GetCurrentKey(static_cast<int32_t>(i));
    if (key && key->layout) BindLayoutInstance(key->layout, layer);
  }
  CAct* act = stageAct;
  // From here scripts run: should one of them end this stage and begin another, the old copy goes
  // into retiredStages_ and is not deleted while its script is still running.
  ScriptRun running(*this);
  act->script.Compile(global);
  loaded->script.Init.ExecuteIfSet();
  // The Init scripts may change the layer list or end the stage: walk by index.
  for (size_t i = 0; stageAct == act && i < act->layers.size(); ++i) act->layers[i]->script.Init.ExecuteIfSet();
  return 0;
}

int32_t CActPlayer::EndStage() {
  std::scoped_lock device(DeviceLock());
  if (!staging) return E_FAIL;
  // The copy itself stays until the next BeginStage or the destructor, so a script of it that
  // calls EndStage can still return.
  staging = false;
  PointViews(nullptr);
  ClearQueues(false);
  return 0;
}

// Rounds down to a whole frame: at 16 ms a frame, 50 ms is frame 3, and the time kept is 48.
int32_t CActPlayer::SetCurrentTime(int32_t ms) { return SetCurrentFrame(ms / Resolution()); }

int32_t CActPlayer::IncrementFrame() {
  const int32_t step = Resolution();
  // Adding before dividing moves on by one frame: 48 at step 16 gives 64 / 16 = 4. The sum is
  // 64-bit, since a time near the 32-bit limit would overflow.
  return SetCurrentFrame(static_cast<int32_t>((int64_t(currentTime) + step) / step));
}

int32_t CActPlayer::GetCurrentFrame() const { return currentTime / Resolution(); }

int32_t CActPlayer::SetCurrentFrame(int32_t frame) {
  frame = std::max(frame, 0);
  CAct* act = CurrentAct();
  if (!act) return 0;
  bool allFinished = !act->layers.empty();
  {
    // BeginStage comes here with layerLock already held, so the lock must allow its holder to
    // enter again.
    std::scoped_lock lock(layerLock);
    // The loop goes on after a layer that is still running, because SetFrame also selects the keys
    // of the layers behind it.
    for (CActLayer* layer : act->layers)
      if (layer->SetFrame(frame, act->resources) == 0) allFinished = false;
  }
  // Kept on a frame boundary, and set even when the act has finished.
  currentTime = static_cast<int32_t>(int64_t(frame) * Resolution());
  if (!allFinished) return 0;
  if (!act->loop) return E_FAIL;
  // A looping act starts again at 0. If frame 0 itself counts as finished, as when no layer has a
  // resource, the call returns 1, where another rewind would recurse without end.
  return frame == 0 ? 1 : SetCurrentFrame(0);
}

CActLayer* CActPlayer::GetLayer(int32_t i) {
  CAct* act = CurrentAct();
  if (!act || i < 0 || i >= static_cast<int32_t>(act->layers.size())) return nullptr;
  return act->layers[i];
}

CActKey* CActPlayer::GetCurrentKey(int32_t i) {
  CActLayer* layer = GetLayer(i);
  if (!layer) return nullptr;
  const int64_t frame = currentTime / Resolution();
  // Searches by the player's time and not by the layer's currentKey, so a layer without a
  // resource, whose SetFrame selects nothing, can still have a key here. In a gap between keys the
  // result is null, and PrepareDraw leaves the layer out.
  for (CActKey* key : layer->keys)
    if (key->beginFrame <= frame && frame < int64_t(key->beginFrame) + key->activeLength) return key;
  return nullptr;
}

CActPlayer::ScriptRun::ScriptRun(CActPlayer& player) : player_(player) { ++player_.scriptDepth_; }

CActPlayer::ScriptRun::~ScriptRun() {
  // The retired copies are freed when the outermost run ends. An inner one must leave them, since
  // scripts further out may still belong to them.
  if (--player_.scriptDepth_ == 0) player_.retiredStages_.clear();
}

// ---- Per-frame update and pacing ----

int32_t CActPlayer::Update() {
  if (suspended) return 0;
  if (!HasStage()) return E_FAIL;
  {
    std::scoped_lock queues(blitBackLock, blitFrontLock);
    // Swapped before the scripts run: what they queue below comes to the front at the next Update.
    // A sleeping player swaps as well, since the wake time is tested later.
    SwapBlitQueues(blitBack, blitFront);
    for (CActLayer* layer : stageAct->layers) SwapBlitQueues(layer->blitBack, layer->blitFront);
  }
  // State 0 is set by DeleteLayer, 1 by the next PrepareDraw and 2 here. The wait for PrepareDraw
  // matters because it rebuilds preparedLayers without the deleted ones before they are let go.
  if (deletedLayersState == 1) {
    std::scoped_lock locks(DeviceLock(), layerLock);
    deletedLayers.clear();
    deletedLayersState = 2;
  }
  if (wakeTime >= platform::TimeGetTime()) return 0;

  CAct* act = stageAct;
  ScriptRun running(*this);
  act->script.Update.ExecuteIfSet();
  // The act's script may have ended the stage or begun another, and then act is no longer the one
  // to update. The same test comes before each layer.
  if (!HasStage() || stageAct != act) return 0;
  for (size_t i = 0; i < act->resources.size(); ++i) act->resources[i]->Update();
  for (size_t i = 0; i < act->layers.size(); ++i) {
    if (!HasStage() || stageAct != act) return 0;
    if (act->layers[i]->RunUpdate() < 0) return E_FAIL;
  }
  return 0;
}

// A negative value would turn into a huge unsigned one and sleep for weeks.
void CActPlayer::Sleep(int32_t ms) { platform::Sleep(static_cast<uint32_t>(std::max(ms, 0))); }

// Does not block: ms counts from now, and Update skips the scripts while the tick count has not
// passed wakeTime. Called at 1000 with 500, it lets scripts run again from 1501.
void CActPlayer::SleepTo(int32_t ms) { wakeTime = platform::TimeGetTime() + static_cast<uint32_t>(ms); }

void CActPlayer::Suspend() {
  std::scoped_lock device(DeviceLock());
  ClearQueues(true);
  // Set under the device lock, so a drawing call in progress ends first, and one that waits for
  // the lock sees the flag when it gets in.
  suspended = true;
  if (stageAct) stageAct->ReleaseResources();
  if (CAct* loaded = LoadedAct()) loaded->ReleaseResources();
}

void CActPlayer::Resume() {
  std::scoped_lock device(DeviceLock());
  ClearQueues(true);
  wakeTime = 0;
  // Suspend also released the loaded act's resources; these come back in the next BeginStage.
  if (stageAct) stageAct->RestoreResources();
  suspended = false;
}

// ---- Layer list ----

void RebuildLayerTree(CAct* act) {
  if (!act) return;
  // parent is the source, and children is derived from it. The lists are emptied in a loop of
  // their own, because the next loop may add to the list of a layer that stands later in the act.
  for (CActLayer* layer : act->layers) layer->children.clear();
  for (CActLayer* layer : act->layers)
    if (layer->parent) layer->parent->children.push_back(layer);
  std::vector<CActLayer*> ordered;
  ordered.reserve(act->layers.size());
  // Pre-order: each layer before its children, children in their vector order.
  auto append = [&](auto&& self, CActLayer* layer) -> void {
    ordered.push_back(layer);
    for (CActLayer* child : layer->children) self(self, child);
  };
  // Example: A, B, A1 with A1 under A becomes A, A1, B. A parent must itself be in the list, since
  // a child is reached through it alone.
  for (CActLayer* layer : act->layers)
    if (!layer->parent) append(append, layer);
  act->layers = std::move(ordered);
}

void CActPlayer::RemoveLayerAt(CAct* act, size_t index, bool keepUntilReleased) {
  CActLayer* layer = act->layers[index];
  if (layer->layerID == act->templateLayerID) act->templateLayerID = -1;
  // Children first, then the layer; each leaves the list and drops its own reference.
  auto remove = [&](auto&& self, CActLayer* at) -> void {
    std::vector<CActLayer*> children = at->children;
    for (CActLayer* child : children) self(self, child);
    at->children.clear();
    at->parent = nullptr;
    // Found again by value, since the removal of the children has shifted the indices.
    act->layers.erase(std::remove(act->layers.begin(), act->layers.end(), at), act->layers.end());
    // A script of a layer below the deleted one may be running right now: the layers live on
    // until the release step, as the deleted layer itself does.
    if (keepUntilReleased && at != layer) deletedLayers.push_back(at->self);
    at->ReleaseSelf();
  };
  remove(remove, layer);
  // An old parent still lists the removed layer; rebuilding from the parent links drops it.
  RebuildLayerTree(act);
}

Sqrat::Object CActPlayer::AddLayer(const std::string& name, bool front, bool stringLayout) {
  std::scoped_lock locks(DeviceLock(), layerLock);
  if (!HasStage()) return Sqrat::Object();
  CAct* act = stageAct;
  auto* layer = new CActLayer;
  // The largest id is remembered while only this adds layers, so that adding many does not
  // scan them all each time; any other change to the list (its act or its size) scans again.
  if (largestIdAct_ != act || largestIdCount_ != act->layers.size()) {
    largestLayerID_ = -1;
    for (CActLayer* other : act->layers) largestLayerID_ = std::max(largestLayerID_, other->layerID);
  }
  // Ids 3 and 7 give 8, and an act without layers gives 1.
  layer->layerID = largestLayerID_ >= 0 ? largestLayerID_ + 1 : 1;
  largestLayerID_ = std::max(largestLayerID_, layer->layerID);
  largestIdAct_ = act;
  largestIdCount_ = act->layers.size() + 1;
  size_t index = 0;
  if (front) {
    act->layers.insert(act->layers.begin(), layer);
  } else {
    act->layers.push_back(layer);
    index = act->layers.size() - 1;
  }
  layer->stName = name;

  auto* key = new CActKey;
  key->resourceID = -1;
  key->beginFrame = 0;
  key->activeLength = 1;
  CActLayer::AddKey(layer, key);
  // The key is the layer's current one from the start (the layer has no resource, so frame
  // steps never select it), which lets scripts reach the layout's members through the layer.
  layer->SelectKey(0, {});
  CActLayerLayout* layout = stringLayout ? static_cast<CActLayerLayout*>(new CStringLayout) : new C2DLayout;
  if (key->layout) key->layout->Release();
  key->layout = layout;
  AttachLayoutToLayer(layout, layer);

  Sqrat::Object actTable = ActTable();
  if (actTable.IsNull()) {
    // Without the act's table the layer cannot reach a script. It is taken out again and not kept
    // in deletedLayers, since no script of it has run.
    RemoveLayerAt(act, index, false);
    return Sqrat::Object();
  }
  // The layer comes first: its BindInstance makes the script table in which GetMember looks for
  // the layout.
  layer->BindInstance(actTable, false);
  BindLayoutInstance(layout, layer);
  return layer->scriptInstance;
}

Sqrat::Object CActPlayer::CreateLayer2D(const std::string& name, bool front) { return AddLayer(name, front, false); }

Sqrat::Object CActPlayer::CreateLayerString(const std::string& name, bool front) {
  return AddLayer(name, front, true);
}

int32_t CActPlayer::GetLayerOrder(CActLayer* layer) {
  if (!HasStage()) return 0;
  const auto& layers = stageAct->layers;
  auto it = std::find(layers.begin(), layers.end(), layer);
  // -1 means that the layer is not in the stage's list; without a stage the answer is 0.
  return it == layers.end() ? -1 : static_cast<int32_t>(it - layers.begin());
}

bool CActPlayer::SwapLayer(int32_t i, int32_t j) {
  std::scoped_lock lock(layerLock);
  if (!HasStage()) return false;
  auto& layers = stageAct->layers;
  const int32_t count = static_cast<int32_t>(layers.size());
  if (i < 0 || j < 0 || i >= count || j >= count || i == j) return false;
  // The rebuild puts an ancestor before its descendants again, so such a swap could not last and
  // is refused.
  if (layers[i]->IsSelfOrAncestorOf(layers[j]) || layers[j]->IsSelfOrAncestorOf(layers[i])) return false;
  std::swap(layers[i], layers[j]);
  // Subtrees follow their roots: A, A1, B with 0 and 2 swapped is B, A1, A, and the rebuild makes
  // it B, A, A1.
  RebuildLayerTree(stageAct);
  return true;
}

void CActPlayer::DeleteLayer(CActLayer* layer) {
  if (!layer || !HasStage()) return;
  std::scoped_lock locks(DeviceLock(), layerLock);
  // Starts the wait anew, also for layers deleted earlier that are still waiting.
  deletedLayersState = 0;
  CAct* act = stageAct;
  const int32_t id = layer->layerID;
  // Matched by id: the layer removed is the stage's own one with this id, even if the caller
  // passed another object.
  auto it = std::find_if(act->layers.begin(), act->layers.end(), [id](CActLayer* l) { return l->layerID == id; });
  if (it == act->layers.end()) return;
  CActLayer* found = *it;
  // This reference keeps the layer alive after RemoveLayerAt, as its own script may be the caller.
  deletedLayers.push_back(found->self);
  auto prepared = std::find_if(preparedLayers.begin(), preparedLayers.end(),
                               [found](const PreparedLayer& p) { return p.layer.get() == found; });
  // Taken out now, so that a Render before the next PrepareDraw does not draw the deleted layer.
  if (prepared != preparedLayers.end()) preparedLayers.erase(prepared);
  RemoveLayerAt(act, static_cast<size_t>(it - act->layers.begin()), true);
}

// ---- The player's blit queue ----

int32_t CActPlayer::BitBlt(int32_t dstX, int32_t dstY, int32_t width, int32_t height, Sqrat::Object resource,
                           int32_t srcX, int32_t srcY, int32_t blend, float alpha) {
  BlitCommand c;
  if (MakeBitBlt(c, *this, dstX, dstY, width, height, resource, srcX, srcY, blend, alpha)) Queue(std::move(c));
  return 0;
}

int32_t CActPlayer::BitBltPS(int32_t dstX, int32_t dstY, int32_t width, int32_t height, Sqrat::Object resource,
                             int32_t srcX, int32_t srcY, int32_t pixelShader) {
  BlitCommand c;
  if (MakeBitBltPS(c, *this, dstX, dstY, width, height, resource, srcX, srcY, pixelShader)) Queue(std::move(c));
  return 0;
}

int32_t CActPlayer::StretchBlt(int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                               Sqrat::Object resource, int32_t srcX, int32_t srcY, int32_t srcWidth,
                               int32_t srcHeight) {
  BlitCommand c;
  if (MakeStretchBlt(c, *this, dstX, dstY, dstWidth, dstHeight, resource, srcX, srcY, srcWidth, srcHeight))
    Queue(std::move(c));
  return 0;
}

void CActPlayer::Queue(BlitCommand command) {
  // Update and ClearQueues hold the same lock while they swap or clear the queue.
  std::scoped_lock lock(blitBackLock);
  blitBack.push_back(std::move(command));
}

void CActPlayer::DrawLine(float x0, float y0, float x1, float y1, int32_t colour) {
  BlitCommand c;
  c.kind = BlitCommand::kLine;
  c.blend = blendMode;
  c.alpha = ClampBlitAlpha(blendAlpha);
  c.dstX = x0;
  c.dstY = y0;
  c.SetSecondPoint(x1, y1);
  // A line's colour travels in the shader field. DrawStagedAct still reads it as an index: opaque
  // white, 0xFFFFFFFF, is -1 there and sets no shader.
  c.pixelShader = colour;
  c.order = bltOrder;
  Queue(std::move(c));
}

int32_t CActPlayer::SetBltOrder(int32_t order) {
  const int32_t previous = bltOrder;
  bltOrder = order;
  return previous;
}

// ---- The act pass ----

int32_t CActPlayer::PrepareDraw() {
  if (suspended) return 0;
  std::scoped_lock device(DeviceLock());
  // Suspend may have come in while this waited for the lock, so the flag is tested again.
  if (suspended) return E_FAIL;
  CAct* act = CurrentAct();
  if (!act) return E_FAIL;
  if (!HasStage() || !act->visible) return 0;
  int32_t result = 0;
  {
    std::scoped_lock lock(layerLock);
    if (deletedLayersState == 0) deletedLayersState = 1;
    preparedLayers.clear();
    // Walked backwards, so that the first layer of the list is drawn last and lies on top.
    for (int32_t i = static_cast<int32_t>(act->layers.size()) - 1; i >= 0; --i) {
      CActLayer* layer = act->layers[i];
      bool shown = layer->visible;
      // A hidden ancestor hides the layer too, except for the template layer, whose own flag alone
      // decides.
      if (shown && layer->layerID != act->templateLayerID)
        for (CActLayer* up = layer->parent; up && shown; up = up->parent) shown = up->visible;
      if (!shown) continue;
      CActKey* key = GetCurrentKey(i);
      if (!key || !key->layout) continue;
      // The shared reference keeps the layer, and with it the key and layout it owns, alive until
      // the list is rebuilt.
      preparedLayers.push_back(PreparedLayer{layer->self, key->layout});
      if (UpdateLayout(key->layout) < 0) result = E_FAIL;
    }
  }
  const uint32_t started = platform::TimeGetTime();
  {
    std::scoped_lock lock(blitFrontLock);
    PrepareBlitRecords(blitFront, blitRecords);
  }
  if (platform::TimeGetTime() - started > 1) std::fputs("CSpriteEx is too slow.\n", stderr);
  return result;
}

int32_t CActPlayer::Render(float yOffset) {
  if (suspended) return 0;
  CAct* act = CurrentAct();
  if (!act) return E_FAIL;
  if (!HasStage()) return 0;
  std::scoped_lock device(DeviceLock());
  if (suspended) return E_FAIL;
  return DrawStagedAct(yOffset);
}

int32_t CActPlayer::DrawStagedAct(float yOffset) {
  CRenderer& renderer = CRenderer::Instance();
  platform::IDirect3DDevice9* device = renderer.device;
  CAct* act = stageAct;
  if (!device || !act) return 0;
  using namespace platform;
  // Made before the target and shader are set, so it is destroyed after they have been reset at
  // the end.
  ScopedActDrawStates states(device);
  auto* target = dynamic_cast<CActResource2D*>(renderTarget.get());
  if (target) {
    renderer.SetMultiRenderTarget(0, target->texture);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    // yOffset shifts the picture on the screen; a texture gets it unshifted.
    yOffset = 0;
  }
  // The current pixel shader applies until the first run of the player's own queue sets its own.
  platform::IDirect3DPixelShader9* current = PixelShaderAt(currentPixelShader);
  if (current) device->SetPixelShader(current);
  int32_t result = 0;
  if (act->visible) {
    const float x = act->offsetX, y = act->offsetY + yOffset;
    auto drawRun = [this, device, x, y](BlitRecord* first, size_t count) {
      // The run's shader index (a line's colour read as an index): a valid index sets its shader
      // unless it was released, which leaves the device as it is; any other value sets none.
      const int32_t index = first->command.pixelShader;
      const bool valid = index >= 0 && index < static_cast<int32_t>(pixelShaders.size());
      platform::IDirect3DPixelShader9* shader = valid ? pixelShaders[index] : nullptr;
      if (shader) device->SetPixelShader(shader);
      else if (!valid) device->SetPixelShader(nullptr);
      DrawBlitRun(first, count, x, y);
      if (shader) device->SetPixelShader(nullptr);
    };
    // Order of drawing: blits with a negative order, then the resources, the prepared layers, and
    // the other blits on top.
    ForEachBlitRun(blitRecords, true, drawRun);
    for (size_t i = 0; i < act->resources.size(); ++i) act->resources[i]->Render();
    {
      std::scoped_lock lock(layerLock);
      for (const PreparedLayer& entry : preparedLayers)
        if (entry.layout && DrawLayout(entry.layout, x, y) < 0) result = E_FAIL;
    }
    ForEachBlitRun(blitRecords, false, drawRun);
  }
  if (current) device->SetPixelShader(nullptr);
  if (target) renderer.SetMultiRenderTarget(0, Handle{});
  return result;
}

// ---- Resources made at run time ----

namespace {
// A name no other live resource carries: "res" and the object's address.
std::string RunTimeResourceName(const CActResource* resource) {
  // An object at 0x1000 is called res4096, as the address is written in decimal. Two live objects
  // cannot share an address, so their names differ.
  return "res" + std::to_string(reinterpret_cast<uintptr_t>(resource));
}
}  // namespace

Sqrat::Object CActPlayer::AddRunTimeResource(CActResource2D* resource, const std::function<bool()>& load) {
  CAct* act = stageAct;
  int32_t largest = -1;
  for (CActResource* other : act->resources) largest = std::max(largest, other->resourceID);
  resource->resourceID = largest >= 0 ? largest + 1 : 1;
  // A resource that cannot be added whole (memory ran out) is given back before the error
  // reaches the script, so the act holds no resource the script never got.
  try {
    resource->stName = RunTimeResourceName(resource);
    act->resources.push_back(resource);
  } catch (...) {
    resource->ReleaseSelf();
    throw;
  }
  try {
    if (!load()) {
      // By now the act lists the resource, so it must leave the list as well.
      RemoveResource(resource);
      return Sqrat::Object();
    }
    if (!HasStage()) return Sqrat::Object();
    Sqrat::Object resourceTable = TableSlot(ActTable(), "resource");
    if (resourceTable.GetType() != OT_TABLE) return Sqrat::Object();
    // A slot that cannot be set, or read back once set, means memory ran out.
    if (resource->SetInstance(resourceTable, nullptr) == platform::E_OUTOFMEMORY) throw std::bad_alloc();
    Sqrat::Object made = resourceTable.GetSlot(resource->stName.c_str());
    if (made.IsNull()) throw std::bad_alloc();
    return made;
  } catch (...) {
    RemoveResource(resource);
    throw;
  }
}

Sqrat::Object CActPlayer::CreateResource2D(const std::string& file) {
  if (!HasStage() || file.empty()) return Sqrat::Object();
  auto* bitmap = new CActResource2D;
  bitmap->stTextureName = file;
  return AddRunTimeResource(bitmap, [bitmap] { return bitmap->LoadResource(nullptr); });
}

Sqrat::Object CActPlayer::CreateBackbufferSnap() {
  if (!HasStage()) return Sqrat::Object();
  auto* target = new CActRenderTarget;
  target->stTextureName.clear();
  return AddRunTimeResource(target, [target] { return target->PrepareBackbufferSnapshot(); });
}

Sqrat::Object CActPlayer::CreateLayerSnap(CActLayer* layer) {
  if (!HasStage() || !layer) return Sqrat::Object();
  std::scoped_lock device(DeviceLock());
  // A layer without a visual to draw has no picture to take.
  CActKey* first = CActLayer::GetKeyAt(layer, 0);
  if (!first || !first->layout) return Sqrat::Object();
  CActLayerLayout* layout = first->layout;
  {
    // Updated with its parent link cut, so that no ancestor is found above it. The scope gives the
    // parent back before the size is read.
    ScopedLoneLayer lone(layer, false);
    UpdateLayout(layout);
  }
  float width = 0, height = 0;
  // Just a string layout passes its size on; other layouts leave 0 by 0 for Resize.
  if (dynamic_cast<CStringLayout*>(layout)) {
    width = layer->GetWidth();
    height = layer->GetHeight();
  }
  auto* target = new CActRenderTarget;
  target->stTextureName.clear();
  Sqrat::Object instance = AddRunTimeResource(
      target, [target, width, height] { return target->Resize(TruncateToInt(width), TruncateToInt(height)); });
  // Without a texture there is nothing to draw into (the screen must not get the picture).
  if (!instance.IsNull() && !target->texture.IsNull()) DrawLayerSnapshot(layer, layout, target);
  return instance;
}

void CActPlayer::DrawLayerSnapshot(CActLayer* layer, CActLayerLayout* layout, CActRenderTarget* target) {
  CRenderer& renderer = CRenderer::Instance();
  platform::IDirect3DDevice9* device = renderer.device;
  if (!device) return;
  DeviceLock().Enter();  // left by the renderer's EndScene
  // A device that refuses the scene is asked again a millisecond later, for a bounded time;
  // then the snapshot stays without a picture. (A lost device is not reset meanwhile: the
  // reset needs the device lock this thread holds, so a long wait would only stall the game.)
  bool begun = false;
  // A way out that does not reach EndScene must leave the lock itself, as the two exits below do.
  try {
    begun = platform::SUCCEEDED(device->BeginScene());
    const uint32_t started = platform::TimeGetTime();
    while (!begun && platform::TimeGetTime() - started < kSnapshotSceneWaitMs) {
      platform::Sleep(1);
      begun = platform::SUCCEEDED(device->BeginScene());
    }
  } catch (const std::bad_alloc&) {
    DeviceLock().Leave();
    throw;
  }
  if (!begun) {
    DeviceLock().Leave();
    std::fputs("Faild to create snapshot.\n", stderr);
    return;
  }
  // The scene is ended (and the device lock left) however the drawing ends: memory running
  // out in it reaches the script as its error, with the device free for the next frame.
  try {
    // Lives inside the try block, so the states are written back before EndScene on both ways out.
    ScopedActDrawStates states(device);
    renderer.SetMultiRenderTarget(0, target->texture);
    // Cleared to transparent black: pixels the layer does not cover stay see-through in the
    // picture.
    device->Clear(0, nullptr, platform::D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0);
    {
      ScopedLoneLayer lone(layer, true);
      // The offset cancels the layer's own position: at dst 120, 40 the layout is drawn with an
      // offset of -120, -40, which puts that position at the texture's corner.
      DrawLayout(layout, -layer->dst_x, -layer->dst_y);
    }
    target->SaveContents();
  } catch (const std::bad_alloc&) {
    // Giving the target back may run out of memory as well, and that must not keep EndScene from
    // being called.
    try {
      renderer.SetMultiRenderTarget(0, Handle{});
    } catch (const std::bad_alloc&) {
    }
    renderer.EndScene();
    throw;
  }
  renderer.SetMultiRenderTarget(0, Handle{});
  renderer.EndScene();
}

void CActPlayer::RemoveResource(CActResource* resource) {
  CAct* act = stageAct;
  // Layers let go of the resource before the act does, but keep its resourceID.
  for (CActLayer* layer : act->layers)
    if (layer->resource.get() == resource) layer->resource.reset();
  act->resources.erase(std::remove(act->resources.begin(), act->resources.end(), resource), act->resources.end());
  resource->ReleaseSelf();
}

void CActPlayer::DeleteResource(Sqrat::Object resource) {
  CActResource* given = ActResourceOf(resource);
  if (!given || !HasStage()) return;
  std::scoped_lock device(DeviceLock());
  const int32_t id = given->resourceID;
  auto& resources = stageAct->resources;
  auto it = std::find_if(resources.begin(), resources.end(), [id](CActResource* r) { return r->resourceID == id; });
  if (it != resources.end()) RemoveResource(*it);
}

// ---- File search over loose files ----

int32_t CActPlayer::FindFirstFile(const std::string& pattern) {
  std::vector<std::string> names = platform::FindFiles(pattern.c_str());
  if (names.empty()) return 0;
  const int32_t id = ++lastSearchId;
  // The search starts on the first name, so GetFindFileName works before FindNextFile is called.
  searches[id] = FileSearch{std::move(names), 0};
  return id;
}

bool CActPlayer::FindNextFile(int32_t id) {
  auto it = searches.find(id);
  // With three names two calls succeed and the third returns false, and the search stays on the
  // last name.
  if (it == searches.end() || it->second.current + 1 >= it->second.names.size()) return false;
  ++it->second.current;
  return true;
}

bool CActPlayer::FindClose(int32_t id) { return searches.erase(id) != 0; }

const char* CActPlayer::GetFindFileName(int32_t id) {
  auto it = searches.find(id);
  if (it == searches.end()) return nullptr;
  // The text belongs to the search and is gone after FindClose.
  return it->second.names[it->second.current].c_str();
}

int32_t CActPlayer::CreatePixelShader(const std::string& source) {
  platform::IDirect3DDevice9* device = CRenderer::Instance().device;
  if (!device) return -1;
  std::vector<platform::DWORD> code;
  std::string errors;
  if (platform::FAILED(platform::D3DXAssembleShader(source.c_str(), static_cast<platform::UINT>(source.size()), &code,
                                                    &errors))) {
    std::fprintf(stderr, "CreatePixelShader: %s\n", errors.c_str());
    return -1;
  }
  platform::IDirect3DPixelShader9* shader = nullptr;
  if (platform::FAILED(device->CreatePixelShader(code.data(), &shader)) || !shader) return -1;
  pixelShaders.push_back(shader);
  return static_cast<int32_t>(pixelShaders.size()) - 1;
}

int32_t CActPlayer::ReleasePixelShader(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(pixelShaders.size()) || !pixelShaders[index]) return E_FAIL;
  // A released shader must not remain the current one; -1 stands for none.
  if (index == currentPixelShader) currentPixelShader = -1;
  std::scoped_lock device(DeviceLock());
  pixelShaders[index]->Release();
  // The slot stays, empty: the indices of the other shaders are positions in this list and must
  // not move.
  pixelShaders[index] = nullptr;
  return 0;
}

int32_t CActPlayer::SetCurrentPixelShader(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(pixelShaders.size())) return E_FAIL;
  const int32_t previous = currentPixelShader;
  currentPixelShader = index;
  return previous;
}

platform::IDirect3DPixelShader9* CActPlayer::PixelShaderAt(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(pixelShaders.size())) return nullptr;
  return pixelShaders[index];
}

bool CActPlayer::SetRenderTarget(Sqrat::Object resource) {
  CActResource2D* target = BlitResourceOf(resource);
  // When BlitResourceOf finds none, the target is cleared and drawing goes to the screen again.
  // The reference keeps the resource alive while it is the target.
  renderTarget = target ? target->self : nullptr;
  return true;
}

// ---- Script face ----

int32_t CActPlayer::GetYear() const { return LocalNow().tm_year + 1900; }
// tm_mon counts from 0, so June, 5, is returned as 6. Each of these getters reads the clock anew,
// so hour and minute read in turn may come from two moments.
int32_t CActPlayer::GetMonth() const { return LocalNow().tm_mon + 1; }
int32_t CActPlayer::GetDay() const { return LocalNow().tm_mday; }
int32_t CActPlayer::GetHour() const { return LocalNow().tm_hour; }
int32_t CActPlayer::GetMin() const { return LocalNow().tm_min; }
int32_t CActPlayer::GetSec() const { return LocalNow().tm_sec; }

namespace {

int32_t TimeGetTimeMethod() { return static_cast<int32_t>(platform::TimeGetTime()); }


}  // namespace

int32_t RegisterActingPlayer(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  Sqrat::ClassTypeScope<CActPlayer> scope(vm);
  Sqrat::FlexibleClass<CActPlayer> cls(vm);
  cls.ErrorOnEmptyInstances("ActingPlayer");
  cls.Func("SetCurrentTime", &CActPlayer::SetCurrentTime)
      .Func("SetCurrentFrame", &CActPlayer::SetCurrentFrame)
      .Func("IncrementFrame", &CActPlayer::IncrementFrame)
      .Func("GetCurrentTime", &CActPlayer::GetCurrentTime)
      .Func("GetCurrentFrame", &CActPlayer::GetCurrentFrame)
      .Func("BeginStage", &CActPlayer::BeginStage)
      .Func("EndStage", &CActPlayer::EndStage)
      .Func("CreateLayer2D", &CActPlayer::CreateLayer2D)
      .Func("CreateLayerString", &CActPlayer::CreateLayerString)
      .Func("GetLayerOrder", &CActPlayer::GetLayerOrder)
      .Func("SwapLayer", &CActPlayer::SwapLayer)
      .Func("DeleteLayer", &CActPlayer::DeleteLayer)
      .Func("BitBlt", &CActPlayer::BitBlt)
      .Func("BitBltPS", &CActPlayer::BitBltPS)
      .Func("StretchBlt", &CActPlayer::StretchBlt)
      .Func("DrawLine", &CActPlayer::DrawLine)
      .Func("SetRenderTarget", &CActPlayer::SetRenderTarget)
      .Func("SetBlend", &CActPlayer::SetBlend)
      .Func("SetBltOrder", &CActPlayer::SetBltOrder)
      .Func("CreateResource2D", &CActPlayer::CreateResource2D)
      .Func("CreateBackbufferSnap", &CActPlayer::CreateBackbufferSnap)
      .Func("CreateLayerSnap", &CActPlayer::CreateLayerSnap)
      .Func("DeleteResource", &CActPlayer::DeleteResource)
      .Func("FindFirstFile", &CActPlayer::FindFirstFile)
      .Func("FindNextFile", &CActPlayer::FindNextFile)
      .Func("FindClose", &CActPlayer::FindClose)
      .Func("GetFindFileName", &CActPlayer::GetFindFileName)
      .Func("CreatePixelShader", &CActPlayer::CreatePixelShader)
      .Func("ReleasePixelShader", &CActPlayer::ReleasePixelShader)
      .Func("SetCurrentPixelShader", &CActPlayer::SetCurrentPixelShader)
      .Func("Sleep", &CActPlayer::Sleep)
      .Func("SleepTo", &CActPlayer::SleepTo)
      .Func("Suspend", &CActPlayer::Suspend)
      .Func("Resume", &CActPlayer::Resume)
      .Func("IsActive", &CActPlayer::IsActive)
      .StaticFunc("timeGetTime", &TimeGetTimeMethod)
      .StaticFunc("GetAsyncKeyState", &AsyncKeyState);
  // Prop entries are computed at each read, while the PtrVar ones go through the pointers of
  // PointViews, which are null once the stage has ended.
  cls.Var("staging", &CActPlayer::staging)
      .Prop("year", &CActPlayer::GetYear)
      .Prop("month", &CActPlayer::GetMonth)
      .Prop("day", &CActPlayer::GetDay)
      .Prop("hour", &CActPlayer::GetHour)
      .Prop("min", &CActPlayer::GetMin)
      .Prop("sec", &CActPlayer::GetSec)
      .PtrVar("marginLeft", &CActPlayer::marginLeft)
      .PtrVar("marginRight", &CActPlayer::marginRight)
      .PtrVar("marginTop", &CActPlayer::marginTop)
      .PtrVar("marginBottom", &CActPlayer::marginBottom)
      .PtrVar("offsetX", &CActPlayer::offsetX)
      .PtrVar("offsetY", &CActPlayer::offsetY)
      .PtrVar("visible", &CActPlayer::visible)
      .PtrVar("resolutionMs", &CActPlayer::resolutionMs)
      .PtrVar("screenWidth", &CActPlayer::screenWidth)
      .PtrVar("screenHeight", &CActPlayer::screenHeight)
      .PtrVar("stName", &CActPlayer::stName)
      .PtrVar("templateLayerID", &CActPlayer::templateLayerID);
  Sqrat::RootTable(vm).Bind("ActingPlayer", cls);
  return 0;
}

int32_t CActPlayer::AttachToTable(const Sqrat::Object& target, CActPlayer* player) {
  if (target.IsNull()) return E_INVALIDARG;
  if (!player || !target.GetVM()) return E_FAIL;
  if (target.GetType() != OT_TABLE) return E_FAIL;
  CAct* loaded = player->LoadedAct();
  if (!loaded || loaded->stName.empty()) return E_FAIL;
  HSQUIRRELVM vm = target.GetVM();
  if (Sqrat::RootTable(vm).GetSlot("ActingPlayer").IsNull() && RegisterActingPlayer(vm) != 0) return E_FAIL;

  Sqrat::ClassTypeScope<CActPlayer> scope(vm);
  const std::string name = loaded->stName;
  // Another act of the same name already has its table here: this player stays unattached,
  // so that it can neither stage into nor remove the other act's table.
  if (!target.GetSlot(name.c_str()).IsNull()) return E_FAIL;
  player->vm = vm;
  player->table = target;
  // Kept as a copy, because DetachFromTable must delete the slot under the name used now, even if
  // the act is renamed later.
  player->actName = name;

  Sqrat::Object actTable = EnsureTable(target, name.c_str());
  Sqrat::Object global = EnsureTable(actTable, "global");
  EnsureTable(actTable, "resource");
  Sqrat::TableBase(global.GetObject(), vm).Bind("thisAct", actTable);
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, global.GetObject());
  sq_pushobject(vm, actTable.GetObject());
  // With the act table as its delegate, global finds names it lacks there, so the act's script can
  // use layers by their bare names.
  sq_setdelegate(vm, -2);
  sq_settop(vm, top);
  Sqrat::TableBase acts(actTable.GetObject(), vm);
  acts.Bind("pl", NewTrackedInstance(vm, player, player->scriptInstances));
  acts.Bind("player", NewTrackedInstance(vm, player, player->scriptInstances));

  loaded->script.Compile(global);
  // OnCreate runs last, when the tables and the player's instances are in place.
  loaded->script.OnCreate.ExecuteIfSet();
  return 0;
}

int32_t CActPlayer::DetachFromTable(CActPlayer* player) {
  if (!player || !player->vm || player->actName.empty() || player->table.IsNull()) return E_FAIL;
  HSQUIRRELVM vm = player->vm;
  Sqrat::ClassTypeScope<CActPlayer> scope(vm);
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, player->table.GetObject());
  sq_pushstring(vm, player->actName.c_str(), static_cast<SQInteger>(player->actName.size()));
  sq_deleteslot(vm, -2, SQFalse);
  sq_settop(vm, top);
  // Emptying the handle lets the table go and makes a second call return E_FAIL.
  player->table = Sqrat::Object();
  return 0;
}

int32_t BindActingPlayer(HSQUIRRELVM vm, CActPlayer* player) {
  if (!vm) return E_FAIL;
  return CActPlayer::AttachToTable(Sqrat::RootTable(vm), player);
}
