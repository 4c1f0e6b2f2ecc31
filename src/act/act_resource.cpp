/*
 * Turns the names stored in an act's records into device textures or chip data and puts the
 * resources within reach of Squirrel scripts. Load fills the declared properties; LoadResource
 * then joins the stored name to a directory and reads the file. Clone gives a staged act the same
 * texture handle, marked as not owned, or a shared pointer to the same chip data. Script instances
 * are tracked as they are made, so the destructor can empty them. Render targets also follow the
 * device: SaveContents has to run before a loss for the picture to survive it, then OnLost and
 * OnRestore replace the texture behind an unchanged handle.
 */
#include "act/act_resource.h"

#include <type_traits>

#include "io/data_file.h"
#include "platform/gfx/d3d9.h"
#include "platform/win_types.h"
#include "act/act_binders.h"
#include "act/chip_data.h"
#include "act/resource_info.h"
#include "platform/system.h"
#include "property/property_record.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"
#include "binding/sqrat_class.h"

using namespace NamespaceProperty;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::FAILED;
using platform::SUCCEEDED;

namespace {
// The nine properties that bitmap resources and render targets declare, each in its own
// class's table.
template <class X>
void DeclareTextureResource(TUserData<X>& table) {
  // Offsets are taken in X itself, so one helper serves both classes. The texture handle,
  // sharedTexture and sourceRectUnset are not declared, which is why LoadTextureRecord has to set
  // sourceRectUnset itself.
  table.template AddProperty<int32_t>("resourceID", KN_PROPERTY_OFFSET(X, resourceID));
  table.template AddProperty<std::string>("stName", KN_PROPERTY_OFFSET(X, stName));
  table.template AddProperty<std::string>("stTextureName", KN_PROPERTY_OFFSET(X, stTextureName));
  table.template AddProperty<int32_t>("image_width", KN_PROPERTY_OFFSET(X, image_width));
  table.template AddProperty<int32_t>("image_height", KN_PROPERTY_OFFSET(X, image_height));
  table.template AddProperty<float>("src_x", KN_PROPERTY_OFFSET(X, src_x));
  table.template AddProperty<float>("src_y", KN_PROPERTY_OFFSET(X, src_y));
  table.template AddProperty<float>("src_width", KN_PROPERTY_OFFSET(X, src_width));
  table.template AddProperty<float>("src_height", KN_PROPERTY_OFFSET(X, src_height));
}

// The script class of a bitmap resource or render target, published in the root table.
template <class R>
int32_t RegisterTextureClass(HSQUIRRELVM vm, const char* name) {
  if (!vm) return E_INVALIDARG;
  Sqrat::ClassTypeScope<R> scope(vm);
  Sqrat::FlexibleClass<R> cls(vm);
  cls.ErrorOnEmptyInstances(name);
  // stTextureName is a declared property but is not offered to scripts here: LoadTexture lets a
  // script choose the directory, while the file name stays the resource's own.
  cls.Var("resourceID", &R::resourceID)
      .Var("stName", &R::stName)
      .Var("image_width", &R::image_width)
      .Var("image_height", &R::image_height)
      .Var("src_x", &R::src_x)
      .Var("src_y", &R::src_y)
      .Var("src_width", &R::src_width)
      .Var("src_height", &R::src_height)
      .Func("LoadTexture", &R::LoadTexture);
  // SetCapture exists on render targets alone; with a plain if, this call would have to compile
  // for CActResource2D as well.
  if constexpr (std::is_same_v<R, CActRenderTarget>) cls.Func("SetCapture", &CActRenderTarget::SetCapture);
  Sqrat::RootTable(vm).Bind(name, cls);
  return 0;
}

// R has to be the concrete class, since it selects the script class of the instance. Each
// PushScriptInstance override therefore passes its own this. The instance is left on top of the
// stack, where the caller tracks it at index -1.
template <class R>
void PushInstanceOf(HSQUIRRELVM vm, R* resource) {
  Sqrat::ClassTypeScope<R> scope(vm);
  Sqrat::detail::PushInstance<R>(vm, resource);
}

// Records of bitmap resources and render targets: version 1 only; the stored rectangle is
// kept from then on.
template <class R>
bool LoadTextureRecord(R* resource, IByteReader* reader, int version) {
  // A record that fails to load leaves sourceRectUnset as it was, so a later LoadResource may
  // still fit the rectangle to the image.
  if (!LoadStandardRecord(BinderOf<R>(), reader, version, resource)) return false;
  resource->sourceRectUnset = false;
  return true;
}

// The directory a resource name is appended to: "./" for none, with a trailing separator.
std::string ResourceDirectory(const char* baseDirectory, const char* whenEmpty) {
  // "data" becomes "data/", while "data/" and "data\" stay as they are. Chip maps pass "" as
  // whenEmpty; the empty check then keeps a lone "/" from being added, which would point at the
  // root folder.
  std::string directory = baseDirectory && *baseDirectory ? baseDirectory : whenEmpty;
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
  return directory;
}

// Render-target code asks this before it uses the renderer's device, because resources can be
// resized or destroyed while no renderer is initialized.
bool RendererReady() { return CRenderer::Instance().IsInitialized(); }

}  // namespace

// ---- CActResource ----

CActResource::CActResource() { InitSelf(this); }

// Derived destructors have already run here, so textures are released before the script instances
// are emptied.
CActResource::~CActResource() {
  scriptInstances.EmptyAll();
  DetachSelf();
}

int32_t CActResource::RegisterScriptClass(HSQUIRRELVM vm) { return vm ? 0 : E_INVALIDARG; }

// Registration happens on first use in each VM: a filled root slot of that name counts as
// registered, and no flag is kept in the resource.
bool CActResource::EnsureScriptClass(HSQUIRRELVM vm) {
  if (!vm) return false;
  if (!Sqrat::RootTable(vm).GetSlot(ScriptClassName()).IsNull()) return true;
  return RegisterScriptClass(vm) == 0;
}

// sq_newslot takes the key and value from the top of the stack, so the order is table, slot name,
// instance, with the table at -3. Tracking comes before the store, while the instance is still at
// -1.
int32_t CActResource::SetInstance(const Sqrat::Object& table, const char* name) {
  HSQUIRRELVM vm = table.GetVM();
  if (table.IsNull() || !vm || !EnsureScriptClass(vm)) return E_FAIL;
  const std::string slot = name && *name ? name : stName;
  // The stack is put back also when tracking runs out of memory; the untracked instance is
  // then only on the stack and goes with it.
  struct StackTop {
    HSQUIRRELVM vm;
    SQInteger top;
    ~StackTop() { sq_settop(vm, top); }
  } restore{vm, sq_gettop(vm)};
  sq_pushobject(vm, table.GetObject());
  sq_pushstring(vm, slot.c_str(), static_cast<SQInteger>(slot.size()));
  PushScriptInstance(vm);
  scriptInstances.Track(vm, -1);
  // A table that cannot take the slot has run out of memory.
  if (SQ_FAILED(sq_newslot(vm, -3, SQFalse))) return platform::E_OUTOFMEMORY;
  return 0;
}

// Unlike SetInstance, this does not fall back to stName: an empty name fails. The raw set bypasses
// delegates and metamethods, so a _set handler in the object does not run. The result is 0 even
// when the set is refused.
int32_t CActResource::BindInstance(const Sqrat::Object& object, const char* name) {
  HSQUIRRELVM vm = object.GetVM();
  if (object.IsNull() || !vm || !name || !*name || !EnsureScriptClass(vm)) return E_FAIL;
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, object.GetObject());
  sq_pushstring(vm, name, -1);
  PushScriptInstance(vm);
  scriptInstances.Track(vm, -1);
  sq_rawset(vm, -3);  // a refused set leaves the slot as it was
  sq_settop(vm, top);
  return 0;
}

// ---- CActResource2D ----

void CActResource2D::DeclareProperties(TUserData<CActResource2D>& table) { DeclareTextureResource(table); }
IPropertyBinder& CActResource2D::GetBinder() { return BinderOf<CActResource2D>(); }
int32_t CActResource2D::RegisterScriptClass(HSQUIRRELVM vm) {
  return RegisterTextureClass<CActResource2D>(vm, "CActResource2D");
}
void CActResource2D::PushScriptInstance(HSQUIRRELVM vm) { PushInstanceOf(vm, this); }

// After ~CActRenderTarget an owned texture is already released and its handle null, so this call
// then does nothing.
CActResource2D::~CActResource2D() { ReleaseResource(); }

bool CActResource2D::Load(IByteReader* reader, int version) { return LoadTextureRecord(this, reader, version); }
bool CActResource2D::Save(IByteWriter* writer) { return SaveStandardRecord(BinderOf<CActResource2D>(), writer, this); }

// Script instances are not copied: those made around the source keep referring to the source, and
// the copy starts its own list.
void CActResource2D::CopyTo(CActResource2D& copy) const {
  copy.resourceID = resourceID;
  copy.stName = stName;
  copy.stTextureName = stTextureName;
  copy.texture = texture;
  copy.image_width = image_width;
  copy.image_height = image_height;
  copy.src_x = src_x, copy.src_y = src_y, copy.src_width = src_width, copy.src_height = src_height;
  copy.sourceRectUnset = sourceRectUnset;
  // The texture stays the source's: the copy never releases it.
  copy.sharedTexture = true;
}

CActResource* CActResource2D::Clone() {
  auto* copy = new CActResource2D;
  CopyTo(*copy);
  return copy;
}

// An empty name fails before anything is released, but once the search begins the old texture is
// gone, so a failed search leaves a null handle.
bool CActResource2D::LoadResource(const char* baseDirectory) {
  if (stTextureName.empty()) return false;
  const std::string directory = ResourceDirectory(baseDirectory, "./");
  // The release must come before the flag is cleared: while sharedTexture is set, ReleaseResource
  // only forgets the handle and leaves the source's texture alone. From here on a clone owns what
  // it loads.
  ReleaseResource();
  sharedTexture = false;
  const std::string base = directory + stTextureName;
  CTextureManager& textures = CTextureManager::Instance();
  // With directory "data" and name "hero" this tries data/hero.dds, data/hero.png, data/hero.bmp,
  // then data/hero. A name that already has an extension, such as "hero.png", first tries
  // "hero.png.dds" and so on, and is found by the last candidate.
  for (const std::string& candidate : {base + ".dds", base + ".png", base + ".bmp", base}) {
    Handle handle = textures.CreateTextureFromFile(candidate.c_str());
    if (handle.IsNull()) continue;
    texture = handle;
    CTextureManager::TEXTURE_INFO info{};
    // When the size cannot be read the load still succeeds, and image_width and image_height keep
    // their previous values, 256 by 256 at first.
    if (textures.GetInfo(handle, info)) {
      image_width = info.width;
      image_height = info.height;
    }
    // A 128 by 64 image gives the rectangle 0, 0, 128, 64. The flag stays set, so a later load
    // fits the rectangle again; a loaded record or Resize clears it and fixes the rectangle.
    if (sourceRectUnset) {
      src_x = src_y = 0;
      src_width = static_cast<float>(image_width);
      src_height = static_cast<float>(image_height);
    }
    return true;
  }
  return false;
}

// sharedTexture is left as it was, so LoadResource and Resize clear it themselves before they
// store a texture of their own.
bool CActResource2D::ReleaseResource() {
  if (!sharedTexture && !texture.IsNull()) CTextureManager::Instance().ReleaseTexture(texture);
  texture = Handle{};
  return true;
}

// ---- CActRenderTarget ----

void CActRenderTarget::DeclareProperties(TUserData<CActRenderTarget>& table) { DeclareTextureResource(table); }
IPropertyBinder& CActRenderTarget::GetBinder() { return BinderOf<CActRenderTarget>(); }
int32_t CActRenderTarget::RegisterScriptClass(HSQUIRRELVM vm) {
  return RegisterTextureClass<CActRenderTarget>(vm, "CActRenderTarget");
}
void CActRenderTarget::PushScriptInstance(HSQUIRRELVM vm) { PushInstanceOf(vm, this); }

bool CActRenderTarget::Load(IByteReader* reader, int version) { return LoadTextureRecord(this, reader, version); }
bool CActRenderTarget::Save(IByteWriter* writer) {
  return SaveStandardRecord(BinderOf<CActRenderTarget>(), writer, this);
}

CActRenderTarget::~CActRenderTarget() {
  if (!sharedTexture && !texture.IsNull()) {
    // The target may be bound: drawing goes back to the back buffer first.
    if (RendererReady()) CRenderer::Instance().SetMultiRenderTarget(0, Handle{});
    CTextureManager::Instance().ReleaseTexture(texture);
    // ~CActResource2D runs next and would release the texture a second time if the handle were
    // kept.
    texture = Handle{};
  }
  // Leave the restore list whenever the target joined it, so no callback reaches a dead object.
  if (restoreRegistered_) UnregisterRestore(this);
  // The saved copy belongs to this object even when the texture is shared, so it is released
  // outside the ownership test above.
  if (!savedCopy.IsNull()) CTextureManager::Instance().ReleaseTexture(savedCopy);
  savedCopy = Handle{};
}

// The copy is not on the restore list, since restoreRegistered_ starts false. It relies on the
// source, whose OnRestore puts the new texture behind the handle both hold. savedCopy is left null
// because each target releases its own.
CActResource* CActRenderTarget::Clone() {
  auto* copy = new CActRenderTarget;
  CopyTo(*copy);
  copy->captureRequested = captureRequested;
  copy->backbufferSnapshot = backbufferSnapshot;
  copy->savedCopy = Handle{};
  return copy;
}

// The size fields are set even when no texture can be made, for example without a renderer; false
// then tells the caller that the handle is null.
bool CActRenderTarget::Resize(int32_t width, int32_t height) {
  ReleaseResource();
  src_x = src_y = 0;
  src_width = static_cast<float>(width);
  src_height = static_cast<float>(height);
  sharedTexture = false;
  sourceRectUnset = false;
  image_width = width;
  image_height = height;
  texture = RendererReady() ? CRenderer::Instance().CreateRenderTarget(width, height, platform::D3DFMT_A8R8G8B8)
                            : Handle{};
  // Registration lasts for the object's life, so repeated resizes must not add it again. It is
  // done even when creation failed, as both callbacks skip a null handle.
  if (!restoreRegistered_) {
    RegisterRestore(this, &CActRenderTarget::OnLost, &CActRenderTarget::OnRestore);
    restoreRegistered_ = true;
  }
  return !texture.IsNull();
}

// Direct3D 9 cannot reset a device while default-pool textures exist, and render targets live in
// that pool.
void CActRenderTarget::OnLost() {
  // The device texture goes; the handle stays for OnRestore.
  if (!texture.IsNull()) CTextureManager::Instance().ReleaseTextureInPlace(texture);
}

void CActRenderTarget::OnRestore() {
  if (texture.IsNull() || !RendererReady()) return;
  CTextureManager& textures = CTextureManager::Instance();
  Handle fresh = CRenderer::Instance().CreateRenderTarget(image_width, image_height, platform::D3DFMT_A8R8G8B8);
  if (fresh.IsNull()) return;
  platform::IDirect3DDevice9* device = CRenderer::Instance().device;
  // Without a saved copy the new texture has no defined contents until something is drawn into it.
  if (!savedCopy.IsNull() && device) {
    if (platform::IDirect3DTexture9* copy = textures.GetTexture(savedCopy)) {
      device->UpdateTexture(copy, textures.GetTexture(fresh));
    }
  }
  // After the swap the old handle names the new texture and fresh names the emptied entry, so
  // releasing fresh discards the old one. Clones holding the handle value need no update.
  textures.SwapTextures(texture, fresh);
  textures.ReleaseTexture(fresh);
}

void CActRenderTarget::SaveContents() {
  platform::IDirect3DDevice9* device = RendererReady() ? CRenderer::Instance().device : nullptr;
  if (!device || texture.IsNull()) return;
  CTextureManager& textures = CTextureManager::Instance();
  // Made at the first save and reused by later ones. System-memory textures survive a device
  // reset, unlike the target itself.
  if (savedCopy.IsNull()) savedCopy = textures.CreateTexture(image_width, image_height, platform::D3DPOOL_SYSTEMMEM);
  platform::IDirect3DTexture9* target = textures.GetTexture(texture);
  platform::IDirect3DTexture9* copy = textures.GetTexture(savedCopy);
  if (!target || !copy) return;
  platform::IDirect3DSurface9* from = nullptr;
  platform::IDirect3DSurface9* to = nullptr;
  // Each successful GetSurfaceLevel adds a reference, and the second call may fail after the first
  // succeeded; hence the separate null checks before the releases.
  if (SUCCEEDED(target->GetSurfaceLevel(0, &from)) && SUCCEEDED(copy->GetSurfaceLevel(0, &to)))
    device->GetRenderTargetData(from, to);
  if (from) from->Release();
  if (to) to->Release();
  device->UpdateTexture(copy, target);
}

bool CActRenderTarget::PrepareBackbufferSnapshot() {
  captureRequested = false;
  // An existing texture is kept with its size and kind; only a pending capture request is dropped.
  if (!texture.IsNull()) return true;
  // With no name, LoadResource returns early and so cannot replace the snapshot with an image
  // file.
  stTextureName.clear();
  platform::IDirect3DDevice9* device = RendererReady() ? CRenderer::Instance().device : nullptr;
  platform::IDirect3DSurface9* backBuffer = nullptr;
  if (!device || FAILED(device->GetBackBuffer(0, 0, platform::D3DBACKBUFFER_TYPE_MONO, &backBuffer)) || !backBuffer)
    return false;
  platform::D3DSURFACE_DESC desc{};
  backBuffer->GetDesc(&desc);
  // GetBackBuffer added a reference, and one still held would make a later device reset fail.
  backBuffer->Release();
  Resize(static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height));
  backbufferSnapshot = true;
  return true;
}

// Each SetCapture call leads to at most one copy, and only for targets that
// PrepareBackbufferSnapshot has marked, or clones of them.
void CActRenderTarget::Render() {
  if (!backbufferSnapshot || !captureRequested) return;
  platform::IDirect3DDevice9* device = RendererReady() ? CRenderer::Instance().device : nullptr;
  platform::IDirect3DTexture9* target = CTextureManager::Instance().GetTexture(texture);
  platform::IDirect3DSurface9* backBuffer = nullptr;
  if (!device || !target || FAILED(device->GetBackBuffer(0, 0, platform::D3DBACKBUFFER_TYPE_MONO, &backBuffer)) ||
      !backBuffer)
    return;  // the request stays for the next frame
  platform::IDirect3DSurface9* level = nullptr;
  if (SUCCEEDED(target->GetSurfaceLevel(0, &level))) {
    // The same rectangle is used on both sides, so pixels are copied one to one and no filter is
    // needed.
    const platform::RECT area{0, 0, image_width, image_height};
    device->StretchRect(backBuffer, &area, level, &area, platform::D3DTEXF_NONE);
    level->Release();
  }
  backBuffer->Release();
  captureRequested = false;
}

// ---- CActResourceChip ----

void CActResourceChip::DeclareProperties(TUserData<CActResourceChip>& table) {
  // chipData and baseDirectory are not properties: after a record is loaded, LoadResource has to
  // run before any chip can be found.
  table.AddProperty<int32_t>("resourceID", KN_PROPERTY_OFFSET(CActResourceChip, resourceID));
  table.AddProperty<std::string>("stName", KN_PROPERTY_OFFSET(CActResourceChip, stName));
  table.AddProperty<std::string>("stChipFile", KN_PROPERTY_OFFSET(CActResourceChip, stChipFile));
}
IPropertyBinder& CActResourceChip::GetBinder() { return BinderOf<CActResourceChip>(); }

bool CActResourceChip::Load(IByteReader* reader, int version) {
  return LoadStandardRecord(BinderOf<CActResourceChip>(), reader, version, this);
}
bool CActResourceChip::Save(IByteWriter* writer) {
  return SaveStandardRecord(BinderOf<CActResourceChip>(), writer, this);
}

namespace {
// Null entries are passed over too, because dynamic_cast of a null pointer gives null.
template <class F>
void ForEachMeshResource(CChipData* data, const F& f) {
  if (!data) return;
  for (const std::shared_ptr<ResourceInfo>& resource : data->resources)
    if (auto* mesh = dynamic_cast<MeshResourceInfo*>(resource.get())) f(*mesh);
}
}  // namespace

// Mesh chips move by wall-clock time, whatever frame the act is on.
void CActResourceChip::Update() {
  // Read once, so that all meshes of the map are animated to the same moment.
  const uint32_t now = platform::TimeGetTime();
  ForEachMeshResource(chipData.get(), [now](MeshResourceInfo& mesh) { mesh.Animate(now); });
}

void CActResourceChip::Render() {
  ForEachMeshResource(chipData.get(), [](MeshResourceInfo& mesh) { mesh.Pose(); });
}

// Both resources point at the same chip data, so a flag set or a mesh animated through one shows
// in the other, until one of them loads its file again and gets data of its own.
CActResource* CActResourceChip::Clone() {
  auto* copy = new CActResourceChip;
  copy->resourceID = resourceID;
  copy->stName = stName;
  copy->stChipFile = stChipFile;
  copy->baseDirectory = baseDirectory;
  copy->chipData = chipData;
  return copy;
}

int32_t CActResourceChip::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  {
    Sqrat::ClassTypeScope<ChipInfo> scope(vm);
    Sqrat::FlexibleClass<ChipInfo> info(vm);
    // "textureID" and "resourceID" are two script names for one field, so writing either changes
    // both.
    info.Var("chipID", &ChipInfo::chipID)
        .Var("flag0", &ChipInfo::flag0)
        .Var("flag1", &ChipInfo::flag1)
        .Var("height", &ChipInfo::height)
        .Var("width", &ChipInfo::width)
        .Var("left", &ChipInfo::left)
        .Var("top", &ChipInfo::top)
        .Var("textureID", &ChipInfo::textureID)
        .Var("resourceID", &ChipInfo::textureID)
        .Var("visible", &ChipInfo::visible)
        .Var("boundType", &ChipInfo::boundType)
        .Var("boundLeft", &ChipInfo::boundLeft)
        .Var("boundTop", &ChipInfo::boundTop)
        .Var("boundWidth", &ChipInfo::boundWidth)
        .Var("boundHeight", &ChipInfo::boundHeight);
    Sqrat::RootTable(vm).Bind("ChipInfo", info);
  }
  // The 16-bit and one-byte fields read and write as integers.
  Sqrat::ClassTypeScope<CActResourceChip> scope(vm);
  Sqrat::FlexibleClass<CActResourceChip> cls(vm);
  cls.ErrorOnEmptyInstances("CActResourceChip");
  cls.Var("resourceID", &CActResourceChip::resourceID)
      .Var("stName", &CActResourceChip::stName)
      .Func("SetChipFlag", &CActResourceChip::SetChipFlag)
      .Func("GetChipInfo", &CActResourceChip::GetChipInfoInstance);
  Sqrat::RootTable(vm).Bind("CActResourceChip", cls);
  return 0;
}
void CActResourceChip::PushScriptInstance(HSQUIRRELVM vm) { PushInstanceOf(vm, this); }

// The record lives as long as the chip data, which clones share, so the instance is tracked in the
// chip data's list and not in this resource's. It can therefore stay filled after this resource is
// gone.
Sqrat::Object CActResourceChip::GetChipInfoInstance(int32_t chipID) {
  HSQUIRRELVM vm = Sqrat::DefaultVM;
  if (!vm) return Sqrat::Object();
  Sqrat::ClassTypeScope<ChipInfo> scope(vm);
  ChipInfo* chip = FindChip(chipID);
  if (!chip) return Sqrat::Object(static_cast<ChipInfo*>(nullptr), vm);
  return NewTrackedInstance(vm, chip, chipData->scriptInstances);
}

// The file is read into a fresh object that replaces chipData only on success. Clones keep the old
// data, but ChipInfo pointers taken from it die with its last holder.
bool CActResourceChip::LoadResource(const char* directoryName) {
  if (stChipFile.empty()) return false;
  const std::string directory = ResourceDirectory(directoryName, "");
  auto loaded = std::make_shared<CChipData>();
  if (!CChipData::LoadFile((directory + stChipFile).c_str(), loaded.get())) return false;
  chipData = std::move(loaded);
  baseDirectory = directory;
  return true;
}

bool CActResourceChip::LoadNeededResources(const char* /*ignored*/) {
  if (stChipFile.empty()) return false;
  // No chip data means nothing is flagged, which counts as success. Otherwise the directory
  // remembered by LoadResource is used.
  if (!chipData) return true;
  return chipData->LoadResources(baseDirectory.c_str());
}

// resources and resourceFlags run in parallel, and the loop stops at the shorter one. Each entry
// with the id is flagged, and the result is true even when none matches.
bool CActResourceChip::SetResourceFlag(int32_t id, bool needed) {
  if (!chipData) return false;
  for (size_t i = 0; i < chipData->resources.size() && i < chipData->resourceFlags.size(); ++i) {
    if (chipData->resources[i] && chipData->resources[i]->resourceID == static_cast<uint32_t>(id))
      chipData->resourceFlags[i] = needed;
  }
  return true;
}

// Returns the first match; the shared pointer keeps that resource alive even if the chip data is
// replaced meanwhile.
std::shared_ptr<ResourceInfo> CActResourceChip::FindResource(int32_t id) {
  if (!chipData) return {};
  for (const auto& resource : chipData->resources)
    if (resource && resource->resourceID == static_cast<uint32_t>(id)) return resource;
  return {};
}

// The pointer leads into chipData itself, so it must not be kept across a reload.
ChipInfo* CActResourceChip::FindChip(int32_t chipID) {
  if (!chipData) return nullptr;
  auto it = chipData->chips.find(chipID);
  return it == chipData->chips.end() ? nullptr : &it->second;
}

bool CActResourceChip::SetChipFlag(int32_t chipID, int32_t bit, bool on) {
  if (!chipData || bit < 0 || bit >= 64) return false;
  ChipInfo* chip = FindChip(chipID);
  if (!chip) return false;
  int32_t& word = bit < 32 ? chip->flag0 : chip->flag1;
  // Bit 37 selects flag1 with mask 1 << 5 = 32. The work is done unsigned because bit 31 or 63 is
  // the sign bit of its word: setting bit 31 in a zero flag0 makes it read as -2147483648.
  const uint32_t mask = 1u << (bit % 32);
  word = static_cast<int32_t>(on ? static_cast<uint32_t>(word) | mask : static_cast<uint32_t>(word) & ~mask);
  return true;
}
