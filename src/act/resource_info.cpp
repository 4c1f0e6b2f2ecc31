/*
 * Loads the texture and mesh files named by chip data records and owns what comes of them. A
 * record's path is normalized, reduced to a stem without base directory and extension, and then
 * tried with the endings its kind of resource knows. A texture is held as a handle into the shared
 * texture manager, while a mesh keeps its own root, controller and take controller. An object
 * already loaded is kept unless a reload is asked for, and the animation calls do nothing until a
 * load has found a take.
 */
#include "act/resource_info.h"

#include "act/act_binders.h"
#include "mesh/mesh_factory.h"
#include "mesh/mesh_root_ex.h"
#include "render/texture_manager.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

void ResourceInfo::NormalizePath() { stFilePath = NormalizeResourcePath(stFilePath); }

// Only the ID and the path are declared; the texture handle is runtime state that LoadFile sets.
void TextureResourceInfo::DeclareProperties(TUserData<TextureResourceInfo>& table) {
  table.AddProperty<uint32_t>("resourceID", KN_PROPERTY_OFFSET(TextureResourceInfo, resourceID));
  table.AddProperty<std::string>("stFilePath", KN_PROPERTY_OFFSET(TextureResourceInfo, stFilePath));
}

void MeshResourceInfo::DeclareProperties(TUserData<MeshResourceInfo>& table) {
  table.AddProperty<uint32_t>("resourceID", KN_PROPERTY_OFFSET(MeshResourceInfo, resourceID));
  table.AddProperty<std::string>("stFilePath", KN_PROPERTY_OFFSET(MeshResourceInfo, stFilePath));
}

IPropertyBinder& TextureResourceInfo::GetBinder() { return BinderOf<TextureResourceInfo>(); }
IPropertyBinder& MeshResourceInfo::GetBinder() { return BinderOf<MeshResourceInfo>(); }

// Resource records ignore the format version.
bool TextureResourceInfo::Load(IByteReader* reader, int /*version*/) {
  return LoadResourceRecord(BinderOf<TextureResourceInfo>(), reader, this, stFilePath);
}
bool TextureResourceInfo::Save(IByteWriter* writer) {
  return SaveResourceRecord(BinderOf<TextureResourceInfo>(), writer, this, stFilePath);
}
bool MeshResourceInfo::Load(IByteReader* reader, int /*version*/) {
  return LoadResourceRecord(BinderOf<MeshResourceInfo>(), reader, this, stFilePath);
}
bool MeshResourceInfo::Save(IByteWriter* writer) {
  return SaveResourceRecord(BinderOf<MeshResourceInfo>(), writer, this, stFilePath);
}

// With base "data/", the path "data/act/v1.2/tile.old.png" gives "act/v1.2/tile": the cut starts
// at the first dot after the last slash, so both endings go.
std::string ResourceFileStem(const std::string& path, const std::string& base) {
  std::string stem = path;
  // A texture load stores the full path back, so the base has to come off here or the next load
  // would prefix it twice.
  if (!base.empty() && stem.compare(0, base.size(), base) == 0) stem.erase(0, base.size());
  // The extension goes from the file name only: folders above it may have dots of their own.
  // A bare name (no folder) keeps its extension.
  const size_t slash = stem.rfind('/');
  if (slash == std::string::npos) return stem;
  const size_t dot = stem.find('.', slash + 1);
  if (dot != std::string::npos) stem.erase(dot);
  return stem;
}

namespace {
// The base directory with '/' separators and a trailing '/' unless empty.
std::string ResourceBase(const char* baseDirectory) {
  std::string base = baseDirectory ? baseDirectory : "";
  for (char& c : base)
    if (c == '\\') c = '/';
  // The slash lets a stem be appended directly and keeps the base "data" from matching a path such
  // as "database/x.png".
  if (!base.empty() && base.back() != '/') base += '/';
  return base;
}
}  // namespace

// The base class cannot do this for its children: Unload is pure virtual there, and the derived
// members are already gone when its destructor runs.
TextureResourceInfo::~TextureResourceInfo() { Unload(); }

bool TextureResourceInfo::LoadFile(const char* baseDirectory, bool reload) {
  NormalizePath();
  if (reload) Unload();
  else if (!texture.IsNull()) return true;
  const std::string base = ResourceBase(baseDirectory);
  const std::string stem = base + ResourceFileStem(stFilePath, base);
  CTextureManager& textures = CTextureManager::Instance();
  // The first file that opens wins, so a .dds hides a .png of the same stem. The unchanged stem
  // comes last and finds bare names that kept their extension, such as "tile.png".
  for (const std::string& candidate : {stem + ".dds", stem + ".png", stem + ".bmp", stem}) {
    Handle handle = textures.CreateTextureFromFile(candidate.c_str());
    if (handle.IsNull()) continue;
    texture = handle;
    stFilePath = candidate;
    return true;
  }
  return false;
}

bool TextureResourceInfo::Unload() {
  if (texture.IsNull()) return false;
  CTextureManager::Instance().ReleaseTexture(texture);
  // The cleared handle keeps a second Unload, or the destructor, from releasing the texture again,
  // and makes the next LoadFile try the files.
  texture = Handle{};
  return true;
}

int TextureResourceInfo::GetWidth() {
  CTextureManager::TEXTURE_INFO info{};
  return !texture.IsNull() && CTextureManager::Instance().GetInfo(texture, info) ? info.width : 256;
}
int TextureResourceInfo::GetHeight() {
  CTextureManager::TEXTURE_INFO info{};
  return !texture.IsNull() && CTextureManager::Instance().GetInfo(texture, info) ? info.height : 256;
}

MeshResourceInfo::~MeshResourceInfo() { Unload(); }

bool MeshResourceInfo::LoadFile(const char* baseDirectory, bool reload) {
  NormalizePath();
  if (reload)
    Unload();
  else if (meshRoot)
    return true;
  const std::string base = ResourceBase(baseDirectory);
  const std::string stem = base + ResourceFileStem(stFilePath, base);
  CMeshNode* made = CreateMeshObject<CMeshNode>(kClsidMeshRoot);
  // The factory result is typed as a plain node, so one that is no CMeshRootEx is deleted;
  // deleting null does nothing.
  auto* root = dynamic_cast<CMeshRootEx*>(made);
  if (!root) {
    delete made;
    return false;
  }
  std::shared_ptr<CMeshRootEx> loaded(root);
  // A mesh that does not load leaves nothing behind, so that a later load tries again.
  if (!root->LoadFile((stem + ".msh").c_str())) return false;
  meshRoot = loaded;
  // The controller gets a plain pointer while meshRoot holds the ownership; Unload therefore
  // clears the controller before it drops the mesh.
  controller.Create(meshRoot.get());
  controller.LoadMaterials(base.c_str());
  controller.LoadTextures(base.c_str());
  // A missing take file is no failure: the mesh stays loaded without animation and HasTake keeps
  // Animate and Pose from touching it.
  if (takeController.AddTakeFile((stem + ".tak").c_str())) {
    takeController.Build();
    controller.BindTakeController(&takeController);
    takeController.SetTake("", 0, nullptr, nullptr);
    controller.UpdateWorldMatrix();
  }
  return true;
}

bool MeshResourceInfo::Unload() {
  controller.Clear();
  // A reload adds the take file again; the old sets go with the instance.
  takeController.Clear();
  meshRoot.reset();
  return true;
}

void MeshResourceInfo::Animate(uint32_t milliseconds) {
  if (!HasTake()) return;
  // With a first take of length 1000, a clock of 2500 gives frame 500, so the take loops.
  const int32_t length = takeController.takeLengths.empty() ? 0 : takeController.takeLengths.front();
  // A take of no length stays on its first frame.
  PoseMeshAtFrame(controller, takeController, length > 0 ? milliseconds % uint32_t(length) : 0);
}

void MeshResourceInfo::Pose() {
  if (HasTake()) PoseMesh(controller, takeController);
}
