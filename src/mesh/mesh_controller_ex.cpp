/*
 * Adds visibility, bounding spheres, collision and script links, on-demand textures and render
 * records to the instance tree. UpdateTransform is the main path: a collision node may place the
 * node first, otherwise the parent does, and then children, bounds and script object follow.
 * CollectActiveNodes lists the nodes that have a dynamic body or a script object. Most walks reach
 * children through dynamic_cast, so a plain node gets the base behaviour or is passed over
 * together with its subtree.
 */
#include "mesh/mesh_controller_ex.h"

#include "mesh/material_ex.h"
#include "mesh/mesh.h"
#include "mesh/mesh_ex.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/resource_managers.h"
#include "mesh/sq_mesh_controller.h"
#include "mesh/take_controller.h"

using namespace platform;

namespace {

// Length of the x axis under m: the uniform scale of a node's bound.
float AxisScale(const D3DXMATRIX& m) {
  const D3DXVECTOR3 x(1, 0, 0);
  D3DXVECTOR3 out;
  // TransformNormal leaves translation out, so a matrix that scales by 2 and moves by 50 gives 2.
  D3DXVec3TransformNormal(&out, &x, &m);
  return D3DXVec3Length(&out);
}

template <class F>
void ForEachResolved(const std::vector<Handle>& materials, const F& f) {
  // Null handles and handles that no longer resolve are skipped silently; a caller that must know
  // about them has to check for itself.
  for (Handle handle : materials)
    if (CMaterial* material = handle.IsNull() ? nullptr : CMaterialManager::Get(handle)) f(*material);
}

}  // namespace

// The node owns its script object.
CMeshControllerNodeEx::~CMeshControllerNodeEx() { delete scriptObject; }

void CMeshControllerNodeEx::Build(CMeshController* controller, CMeshNode* newSource, int32_t newLink,
                                  const char* subMeshDirectory, bool loadLinked) {
  CMeshControllerNode::Build(controller, newSource, newLink, subMeshDirectory, loadLinked);
  const CMesh* mesh = SourceMesh();
  visible = mesh ? mesh->renderable : 0;
  // Children exist only after the base Build, and their own Build has finished by then, so a
  // child's Build cannot rely on its parent pointer.
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->parent = this;
}

void CMeshControllerNodeEx::LoadNodeTextures(const char* directory) {
  CMeshControllerNode::LoadNodeTextures(directory);
  if (!SourceMesh()) return;
  ChooseTechnique();
  // Marking the textures requested keeps PrepareTextures from asking for them again, and pinning
  // makes ReleaseTextures leave them loaded.
  texturesReady = texturesRequested = texturesPinned = 1;
}

void CMeshControllerNodeEx::BindTakeController(CTakeController* takeController) {
  // The base call also walks the children, and each runs this override, so only this node's own
  // skins remain to be handled below.
  CMeshControllerNode::BindTakeController(takeController);
  auto* mesh = dynamic_cast<CMeshEx*>(SourceMesh());
  if (!mesh || !takeController) return;
  // The take controller evaluates the bones of the meshes drawn in a band.
  for (CSkinController& skin : skinControllers)
    for (int32_t j = 0; j < skin.boneCount; ++j)
      if (CTakeControllerNode* node = takeController->FindNode(skin.skin->boneNames[size_t(j)]))
        CTakeControllerNode::RaiseLevel(node, static_cast<signed char>(mesh->lodLevel));
}

// Needs worldMatrix to be current. Nodes that are neither a mesh root nor a renderable mesh keep
// the bound they had.
void CMeshControllerNodeEx::ComputeBounds(const D3DXMATRIX& parentWorld) {
  if (SourceClassId() == kClsidMeshRoot) {
    auto* root = dynamic_cast<CMeshRootEx*>(source);
    if (!root) return;
    D3DXVec3TransformCoord(&boundCentre, &root->boundCentre, &worldMatrix);
    boundRadius = root->boundRadius * AxisScale(worldMatrix);
  } else if (CMesh* mesh = SourceMesh(); mesh && mesh->renderable) {
    if (!skinControllers.empty()) {
      // A skinned mesh moves with its bones: its sphere is placed at the parent's origin.
      boundCentre = D3DXVECTOR3(parentWorld._41, parentWorld._42, parentWorld._43);
      boundRadius = mesh->sphereRadius;
    } else {
      D3DXVec3TransformCoord(&boundCentre, &mesh->sphereCentre, &worldMatrix);
      // A sphere of radius 3 under a world scale of 2 gets radius 6.
      boundRadius = mesh->sphereRadius * AxisScale(worldMatrix);
    }
  }
}

void CMeshControllerNodeEx::UpdateWorldMatrix(const D3DXMATRIX& parentWorld) {
  // This path takes the matrix from the parent without asking the collision node; UpdateTransform
  // is the one that does.
  ComputeWorld(parentWorld);
  ComputeBounds(parentWorld);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    child->UpdateWorldMatrix(worldMatrix);
}

void CMeshControllerNodeEx::UpdateTransform(const D3DXMATRIX& parentWorld) {
  worldUpdatePending = 0;
  using Placement = INodeCollision::Placement;
  const Placement placement = collisionNode ? collisionNode->PlaceNode(*this) : Placement::kFromParent;
  // The whole subtree keeps its matrices, bounds and script placement, and the pending flag is
  // already cleared.
  if (placement == Placement::kAsleep) return;
  if (placement == Placement::kFromBody) {
    if (scriptObject) scriptObject->isActive = true;
    // ComputeWorld is skipped here so that it does not overwrite worldMatrix with the parent's
    // placement. It would also have refreshed the palettes, so that is done separately.
    for (CSkinController& skin : skinControllers) skin.UpdatePalette();
  } else {
    ComputeWorld(parentWorld);
  }
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child))
      ex->UpdateTransform(worldMatrix);
    else
      child->UpdateWorldMatrix(worldMatrix);
  // Only a node placed by its parent is passed on to its collision node; one placed from the body
  // already agrees with it.
  if (collisionNode && placement == Placement::kFromParent) collisionNode->FollowNode(*this);
  ComputeBounds(parentWorld);
  // The script object follows: position, centre, heading.
  if (scriptObject) scriptObject->ReadPlacement();
}

bool CMeshControllerNodeEx::PrepareTextures() {
  // Loading is requested once; later calls only poll. The caller repeats the call until it returns
  // true, and a node without materials is ready at once.
  if (!texturesRequested) {
    ForEachResolved(materials, [](CMaterial& material) { material.LoadTexturesAsync(nullptr); });
    texturesRequested = 1;
  }
  bool ready = true;
  ForEachResolved(materials, [&ready](CMaterial& material) { ready = ready && material.TexturesReady(); });
  // A handle that no longer resolves also holds the node back.
  for (Handle handle : materials)
    if (!handle.IsNull() && !CMaterialManager::Get(handle)) ready = false;
  if (!ready) return false;
  // The technique is chosen only after all the materials report their textures ready.
  ChooseTechnique();
  texturesReady = 1;
  return true;
}

void CMeshControllerNodeEx::ReleaseTextures() {
  if (!SourceMesh() || materials.empty() || texturesPinned) return;
  ForEachResolved(materials, [](CMaterial& material) { material.ReleaseTexturesAsync(); });
  texturesReady = 0;
  // Clearing the request flag lets the next PrepareTextures start loading again.
  texturesRequested = 0;
}

void CMeshControllerNodeEx::Show(bool shown) {
  if (!shown)
    visible = 0;
  else if (const CMesh* mesh = SourceMesh())
    visible = mesh->renderable;
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->Show(shown);
}

void CMeshControllerNodeEx::ActivateCollision(bool active) {
  // A node without a collision node does not end the walk; bodies deeper in the tree are still
  // reached.
  if (collisionNode) collisionNode->SetActive(active);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->ActivateCollision(active);
}

void CMeshControllerNodeEx::EnableDynamicCollision(bool dynamic) {
  if (collisionNode) collisionNode->SetDynamic(dynamic);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->EnableDynamicCollision(dynamic);
}

void CMeshControllerNodeEx::CollectActiveNodes(std::vector<CMeshControllerNodeEx*>& transformList,
                                               std::vector<CMeshControllerNodeEx*>& dynamicList) {
  // A dynamic node enters both lists, a merely scripted one only transformList. A node that is
  // both is still entered once per list, and parents come before their children.
  if (collisionNode && collisionNode->IsDynamic()) {
    transformList.push_back(this);
    dynamicList.push_back(this);
  } else if (scriptObject) {
    transformList.push_back(this);
  }
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->CollectActiveNodes(transformList, dynamicList);
}

void CMeshControllerNodeEx::LoadMaterialsEx(const char* materialDirectory, const char* lightMapDirectory) {
  if (CMesh* mesh = SourceMesh()) {
    materials.resize(mesh->materialNames.size());
    for (size_t i = 0; i < materials.size(); ++i) {
      // A slot that is already filled is left alone entirely, so no light map variant is applied
      // to it here.
      if (!materials[i].IsNull()) continue;
      const std::string file =
          (materialDirectory ? std::string(materialDirectory) : std::string()) + mesh->materialNames[i] + ".mat";
      materials[i] = CMaterialManager::Load(file.c_str(), true);
      if (auto* material = dynamic_cast<CMaterialEx*>(CMaterialManager::Get(materials[i])))
        material->ApplyLightMapVariant(lightMapDirectory ? lightMapDirectory : "", linkNumber);
    }
  }
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child))
      ex->LoadMaterialsEx(materialDirectory, lightMapDirectory);
    else
      child->LoadMaterials(materialDirectory);
}

bool CMeshControllerEx::LoadEx(const char* fileName, const char* subMeshDirectory, const char* materialDirectory,
                               const char* lightMapDirectory, bool loadLinked) {
  // Load returns true only with a root in place, which is why root is used below without a test.
  if (!Load(fileName, subMeshDirectory, loadLinked)) return false;
  CMeshControllerNodeEx* rootEx = RootEx();
  if (lightMapDirectory && rootEx)
    rootEx->LoadMaterialsEx(materialDirectory, lightMapDirectory);
  else
    root->LoadMaterials(materialDirectory);
  return true;
}

void CMeshControllerEx::Clear() {
  // These go before the base Clear deletes the nodes, so the lists never hold pointers to freed
  // ones.
  registry.clear();
  registryOrder.clear();
  transformList.clear();
  dynamicList.clear();
  CMeshController::Clear();
  // The next tree may be made at the old root's address with the same counts: build anew.
  recordsBuiltFor_ = nullptr;
  recordsNodeCount_ = recordsMaterialCount_ = 0;
}

void CMeshControllerEx::CollectActiveNodes() {
  // The lists are a snapshot: collect again after a node gains or loses a script object or a
  // dynamic body.
  transformList.clear();
  dynamicList.clear();
  if (CMeshControllerNodeEx* rootEx = RootEx()) rootEx->CollectActiveNodes(transformList, dynamicList);
}

RenderNode* CMeshControllerEx::RenderTree() {
  if (!root) return nullptr;
  // Materials loaded after the records were made need records that point at them.
  size_t materialCount = 0;
  for (const CMeshControllerNode* node : nodes) materialCount += node->materials.size();
  // With 5 nodes and no materials the first call builds. Once 8 materials are loaded the count
  // differs and the next call builds again; after that only Refresh runs.
  if (recordsBuiltFor_ != root || recordsNodeCount_ != nodes.size() || recordsMaterialCount_ != materialCount) {
    renderRecords.Build(*this);
    recordsBuiltFor_ = root;
    recordsNodeCount_ = nodes.size();
    recordsMaterialCount_ = materialCount;
  }
  return renderRecords.Refresh();
}
