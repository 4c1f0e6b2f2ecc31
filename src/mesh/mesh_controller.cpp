/*
 * Builds one instance tree over a shared mesh tree and poses it. Build makes a node per source
 * node and hangs linked meshes under the references that name them; materials and textures are
 * loaded by later walks. For skins, a take controller is bound by bone name and evaluated first,
 * then UpdateWorldMatrix passes matrices from parent to child and refreshes the palettes. Source
 * meshes and bound take-controller nodes are held by plain pointer, so both must outlive their use
 * here.
 */
#include "mesh/mesh_controller.h"

#include <cstdio>

#include "mesh/material.h"
#include "mesh/mesh.h"
#include "mesh/mesh_factory.h"
#include "mesh/resource_managers.h"
#include "mesh/take_controller.h"

using namespace platform;

void CSkinController::Bind(CSkin* newSkin) {
  skin = newSkin;
  const int32_t count = skin ? int32_t(skin->boneOffsets.size()) : 0;
  // The arrays are resized only when the bone count changes. Rebinding to a skin with the same
  // count keeps the old palette values until the next UpdatePalette.
  if (count != boneCount || int32_t(palette.size()) != count) {
    boneCount = count;
    boneMatrixPointers.assign(size_t(count), nullptr);
    palette.assign(size_t(count), D3DXMATRIX());
  }
  std::fill(boneMatrixPointers.begin(), boneMatrixPointers.end(), nullptr);
  // Points into the skin's own vector, which must not be resized or freed while this binding is in
  // use.
  boneOffsets = count ? skin->boneOffsets.data() : nullptr;
}

void CSkinController::UpdatePalette() {
  for (int32_t j = 0; j < boneCount; ++j) {
    const D3DXMATRIX* bound = boneMatrixPointers[size_t(j)];
    // Vectors are rows, so the left factor acts first: the offset brings a vertex into the bone's
    // space, then the bound matrix poses it.
    palette[size_t(j)] = bound ? boneOffsets[j] * *bound : boneOffsets[j];
  }
}

CMeshControllerNode::CMeshControllerNode() {
  D3DXMatrixIdentity(&localMatrix);
  D3DXMatrixIdentity(&worldMatrix);
}

CMeshControllerNode::~CMeshControllerNode() {
  // Each filled slot came from its own Load call, so a material named by two slots is released
  // twice.
  for (Handle handle : materials)
    if (!handle.IsNull()) CMaterialManager::Release(handle);
}

CMesh* CMeshControllerNode::SourceMesh() const {
  // The class id stands in for a runtime type check: the cast relies on kClsidMeshData being
  // reported by CMesh objects alone.
  return SourceClassId() == kClsidMeshData ? static_cast<CMesh*>(source) : nullptr;
}

CMeshControllerNode* CMeshControllerNode::AddChild(CMeshController* controller, CMeshNode* childSource,
                                                   int32_t childLink, const char* subMeshDirectory, bool loadLinked) {
  CMeshControllerNode* child = CMeshController::MakeNode();
  if (!child) return nullptr;
  AppendChild(child);
  // Build is virtual, so a derived node from the class factory runs its own version, which in turn
  // builds the grandchildren.
  child->Build(controller, childSource, childLink, subMeshDirectory, loadLinked);
  // Entered after everything its own build entered: children before parents.
  controller->Register(child);
  return child;
}

void CMeshControllerNode::Build(CMeshController* controller, CMeshNode* newSource, int32_t newLink,
                                const char* subMeshDirectory, bool loadLinked) {
  linkNumber = newLink;
  source = newSource;
  D3DXMatrixIdentity(&localMatrix);
  // A node without a source is still usable: its world matrix is then just local times parent.
  if (!source) return;
  if (loadLinked && source->GetClassId() == kClsidMeshRef) {
    std::string file = source->name;
    // The directory needs its own trailing separator: "sub/" and "wheel" give "sub/wheel.msh".
    // Without a directory the bare node name is used, with no extension added.
    if (subMeshDirectory && *subMeshDirectory) file = std::string(subMeshDirectory) + source->name + ".msh";
    const Handle handle = CMeshManager::Load(file.c_str());
    // A linked file that does not load is left out without a message.
    if (CMeshRoot* linked = handle.IsNull() ? nullptr : CMeshManager::Get(handle)) {
      controller->meshHandles.push_back(handle);
      // The linked root becomes the first child of the reference node. It takes the reference's
      // node number as its link number, and the loop below hands that number on to everything
      // under it.
      AddChild(controller, linked, source->nodeNumber, subMeshDirectory, loadLinked);
    }
  }
  if (CMesh* mesh = SourceMesh(); mesh && !mesh->skins.empty()) {
    skinControllers.resize(mesh->skins.size());
    skinCount = int32_t(skinControllers.size());
    for (size_t i = 0; i < skinControllers.size(); ++i) skinControllers[i].Bind(mesh->skins[i]);
  }
  for (CMeshNode* child = source->firstChild; child; child = child->nextSibling)
    AddChild(controller, child, linkNumber, subMeshDirectory, loadLinked);
}

void CMeshControllerNode::LoadMaterials(const char* directory) {
  if (CMesh* mesh = SourceMesh()) {
    materials.resize(mesh->materialNames.size());
    for (size_t i = 0; i < materials.size(); ++i) {
      // Slots run parallel to the mesh's material names. Filled ones are skipped, so a second call
      // loads nothing twice and retries only those whose handle is still null.
      if (!materials[i].IsNull()) continue;
      const std::string file = (directory ? std::string(directory) : std::string()) + mesh->materialNames[i] + ".mat";
      materials[i] = CMaterialManager::Load(file.c_str());
    }
  }
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling) child->LoadMaterials(directory);
}

void CMeshControllerNode::LoadNodeTextures(const char* directory) {
  for (Handle handle : materials)
    if (CMaterial* material = handle.IsNull() ? nullptr : CMaterialManager::Get(handle))
      material->LoadTextures(directory);
}

void CMeshControllerNode::LoadTexturesRecursive(const char* directory) {
  LoadNodeTextures(directory);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    child->LoadTexturesRecursive(directory);
}

void CMeshControllerNode::BindTakeController(CTakeController* takeController) {
  for (CSkinController& skin : skinControllers) {
    for (int32_t j = 0; j < skin.boneCount; ++j) {
      const std::string& bone = skin.skin->boneNames[size_t(j)];
      CTakeControllerNode* node = takeController ? takeController->FindNode(bone) : nullptr;
      // The address is stored, not a copy: evaluating the take controller moves the bone without
      // rebinding. The node must therefore stay alive until UnbindTakeController.
      if (node)
        skin.boneMatrixPointers[size_t(j)] = &node->modelMatrix;
      else
        std::printf("Filed %s\n", bone.c_str());
    }
  }
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    child->BindTakeController(takeController);
}

void CMeshControllerNode::UnbindTakeController() {
  for (CSkinController& skin : skinControllers)
    std::fill(skin.boneMatrixPointers.begin(), skin.boneMatrixPointers.end(), nullptr);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling) child->UnbindTakeController();
}

void CMeshControllerNode::ComputeWorld(const D3DXMATRIX& parentWorld) {
  // The node's own offset acts first, the parent last: x translations of 1 in localMatrix, 10 in
  // the source and 100 in the parent put the node at 111.
  worldMatrix = source ? localMatrix * source->matrix * parentWorld : localMatrix * parentWorld;
  for (CSkinController& skin : skinControllers) skin.UpdatePalette();
}

void CMeshControllerNode::UpdateWorldMatrix(const D3DXMATRIX& parentWorld) {
  ComputeWorld(parentWorld);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    child->UpdateWorldMatrix(worldMatrix);
}

CMeshController::CMeshController() { D3DXMatrixIdentity(&worldMatrix); }

CMeshController::~CMeshController() { Clear(); }

CMeshControllerNode* CMeshController::MakeNode() {
  return CreateMeshObject<CMeshControllerNode>(kClsidMeshControllerNode);
}

void CMeshController::Register(CMeshControllerNode* node) {
  // Since a node is entered after its descendants, a root A with children B and C gives B index 0,
  // C 1 and A 2. When names repeat, a parent thus replaces its descendant in the name map.
  node->index = int32_t(nodes.size());
  nodes.push_back(node);
  if (node->source) nodesByName[node->source->name] = node;  // the node entered last wins
}

bool CMeshController::BuildRoot(CMeshNode* sourceRoot, const char* subMeshDirectory, bool loadLinked) {
  root = MakeNode();
  if (!root) return false;
  root->Build(this, sourceRoot, 0, subMeshDirectory, loadLinked);
  Register(root);
  // Run once here so that world matrices are valid as soon as loading returns.
  root->UpdateWorldMatrix(worldMatrix);
  return true;
}

bool CMeshController::Create(CMeshNode* sourceRoot) {
  if (root || !sourceRoot) return false;
  // No handle is kept for sourceRoot, so the caller must keep that tree alive until Clear. Meshes
  // linked from it are still loaded and held by this controller.
  return BuildRoot(sourceRoot, nullptr, true);
}

bool CMeshController::Load(const char* fileName, const char* subMeshDirectory, bool loadLinked) {
  if (root) return false;
  const Handle handle = CMeshManager::Load(fileName);
  CMeshRoot* loaded = handle.IsNull() ? nullptr : CMeshManager::Get(handle);
  if (!loaded) return false;
  // Stored before the build, so Clear gives the mesh back even if no root node could be made.
  meshHandles.push_back(handle);
  return BuildRoot(loaded, subMeshDirectory, loadLinked);
}

void CMeshController::LoadMaterials(const char* directory) {
  if (root) root->LoadMaterials(directory);
}

void CMeshController::LoadTextures(const char* directory) {
  if (root) root->LoadTexturesRecursive(directory);
}

void CMeshController::Clear() {
  // The tree goes first: its materials and bone bindings point into the meshes.
  delete root;
  root = nullptr;
  // Both containers hold plain pointers into the tree just deleted. With root null again, Create
  // or Load may be called anew.
  nodes.clear();
  nodesByName.clear();
  for (Handle handle : meshHandles) CMeshManager::Release(handle);
  meshHandles.clear();
}

CMeshControllerNode* CMeshController::FindNode(const std::string& name) const {
  auto it = nodesByName.find(name);
  return it == nodesByName.end() ? nullptr : it->second;
}

CMeshControllerNode* CMeshController::FindNodeByName(const char* name) const {
  return name ? FindNode(std::string(name)) : nullptr;
}

D3DXVECTOR3* CMeshController::GetNodePosition(const char* name, D3DXVECTOR3* out) const {
  CMeshControllerNode* node = FindNodeByName(name);
  // On failure out is left untouched. The position is the one from the last matrix update, not
  // recomputed here.
  if (!node || !out) return nullptr;
  *out = D3DXVECTOR3(node->worldMatrix._41, node->worldMatrix._42, node->worldMatrix._43);
  return out;
}

void CMeshController::BindTakeController(CTakeController* takeController) {
  if (!root) return;
  if (takeController)
    root->BindTakeController(takeController);
  else
    root->UnbindTakeController();
}

void CMeshController::FollowBone(const CTakeControllerNode& bone, const D3DXMATRIX& holderWorld) {
  // Overwrites any earlier placement and keeps no link to the bone, so it has to be called again
  // whenever the bone or the holder moves.
  worldMatrix = bone.modelMatrix * holderWorld;
  UpdateWorldMatrix();
}

void CMeshController::UpdateWorldMatrix() {
  if (root) root->UpdateWorldMatrix(worldMatrix);
}

void PoseMesh(CMeshController& controller, CTakeController& takeController) {
  if (!takeController.root || takeController.mainTrack.take < 0) return;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // Must come before the controller update, because the palettes read the bone matrices written
  // here. The two objects are not bound by this call; BindTakeController has to have run for skins
  // to follow.
  CTakeController::EvaluateNode(takeController.root, identity, D3DXVECTOR3(1, 1, 1), D3DXQUATERNION(0, 0, 0, 1));
  controller.UpdateWorldMatrix();
}

void PoseMeshAtFrame(CMeshController& controller, CTakeController& takeController, uint32_t frame) {
  // Tested here as well as in PoseMesh, so that SetFrame is not called with a negative take.
  if (!takeController.root || takeController.mainTrack.take < 0) return;
  takeController.mainTrack.SetFrame(takeController.mainTrack.take, frame);
  PoseMesh(controller, takeController);
}
