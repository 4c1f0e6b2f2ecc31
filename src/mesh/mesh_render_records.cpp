/*
 * Turns a controller's instance nodes into flat records that a renderer can walk by pointer. Build
 * sizes the shared arrays and fills what stays fixed, such as links, buffers and subsets; Refresh
 * then copies what changes from the nodes, and the texture calls act on the node and copy its
 * state back at once. Records and entries share one index, the node's position in the controller's
 * list. Records point straight into the arrays, and refreshes reuse the counts taken by Build, so
 * a changed tree or material count needs a new Build first.
 */
#include "mesh/mesh_render_records.h"

#include <algorithm>
#include <cstring>

#include "mesh/material.h"
#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/mesh_ex.h"
#include "mesh/mesh_root_ex.h"
#include "mesh/resource_managers.h"

using namespace platform;

namespace {

// The sizes come from the destination, so each source colour must be at least as large; the
// texture copy is sized by the source, so the destination must have room for that many.
void CopyMaterial(const CMaterial& from, RenderMaterial& to) {
  std::memcpy(to.ambient, from.ambientColour, sizeof to.ambient);
  std::memcpy(to.diffuse, from.diffuseColour, sizeof to.diffuse);
  std::memcpy(to.emissive, from.emissiveColour, sizeof to.emissive);
  std::memcpy(to.specular, from.specularColour, sizeof to.specular);
  to.shininess = from.shininess;
  to.specularFactor = from.specularFactor;
  to.reflectionFactor = from.reflectionFactor;
  to.opacity = from.opacity;
  std::copy(std::begin(from.textures), std::end(from.textures), std::begin(to.textures));
}

}  // namespace

void CMeshRenderRecords::Build(CMeshControllerEx& controller) {
  // Clearing before the resizes makes every element start from its default, so a second Build
  // keeps no link or count of an earlier tree.
  records_.clear();
  entries_.clear();
  subsets_.clear();
  materials_.clear();
  bones_.clear();
  const size_t count = controller.nodes.size();
  records_.resize(count);
  entries_.resize(count);
  // Sizes first, so that the subsets can point at materials that no longer move.
  for (size_t i = 0; i < count; ++i) {
    Entry& e = entries_[i];
    // A node of another class gives null here; its entry stays empty and the refresh passes it
    // over, but its record still exists, so the indices keep matching.
    e.node = dynamic_cast<CMeshControllerNodeEx*>(controller.nodes[i]);
    const CMesh* mesh = e.node ? e.node->SourceMesh() : nullptr;
    if (!mesh) continue;
    // Each node takes a run at the current end of the shared array: meshes with 3 and 2 subsets
    // get first indices 0 and 3, and the array ends with 5. Materials and bones are laid out the
    // same way.
    e.firstSubset = subsets_.size();
    e.subsetCount = mesh->attributes.size();
    subsets_.resize(subsets_.size() + e.subsetCount);
    e.firstMaterial = materials_.size();
    e.materialCount = e.node->materials.size();
    materials_.resize(materials_.size() + e.materialCount);
    e.firstBone = bones_.size();
    // The first skin controller alone sets the bone range, and RefreshEntry reads the same one.
    e.boneCount = e.node->skinControllers.empty() ? 0 : size_t(e.node->skinControllers.front().boneCount);
    bones_.resize(bones_.size() + e.boneCount);
  }
  for (size_t i = 0; i < count; ++i) {
    Entry& e = entries_[i];
    RenderNode& r = records_[i];
    if (!e.node) continue;
    // The tree of the records is the instance tree.
    auto link = [this](CMeshControllerNode* n) {
      // A negative index becomes a huge size_t, so the one comparison turns it away together with
      // indices past the end.
      return n && size_t(n->index) < records_.size() ? &records_[size_t(n->index)] : nullptr;
    };
    r.firstChild = link(e.node->firstChild);
    r.nextSibling = link(e.node->nextSibling);
    r.textureSource = this;
    // A root record holds distances and no drawing data, so the loop moves on before any buffer or
    // subset is set.
    if (auto* root = dynamic_cast<CMeshRootEx*>(e.node->source); root && e.node->SourceClassId() == kClsidMeshRoot) {
      r.nodeClass = kRenderNodeRoot;
      r.lodNear[0] = root->lodNear0, r.lodNear[1] = root->lodNear1, r.lodNear[2] = root->lodNear2;
      r.lodFar[0] = root->lodFar0, r.lodFar[1] = root->lodFar1, r.lodFar[2] = root->lodFar2;
      r.lodMargin = root->boundRadius;
      continue;
    }
    CMesh* mesh = e.node->SourceMesh();
    if (!mesh) continue;
    r.nodeClass = kRenderNodeMesh;
    auto* meshEx = dynamic_cast<CMeshEx*>(mesh);
    // The cast keeps the bit pattern, so a level of -1 becomes 255 with every bit set; a plain
    // CMesh gets bit 0 only.
    r.lodMask = meshEx ? static_cast<uint8_t>(meshEx->lodLevel) : 1;
    r.meshFlags = uint32_t(mesh->nodeFlags);
    r.streams.position = mesh->GetVertexBuffer();
    r.streams.indices = mesh->GetIndexBuffer();
    // At most two layers are used; normals come from the first, while texture coordinates and
    // colours come from both.
    for (size_t layer = 0; layer < 2 && layer < mesh->layers.size(); ++layer) {
      ILayer* l = mesh->layers[layer];
      if (layer == 0) r.streams.normal = l->GetStream12Buffer();
      r.streams.texCoord[layer] = l->GetStream8Buffer();
      r.streams.colour[layer] = l->GetStream4Buffer();
    }
    if (!mesh->skins.empty()) r.streams.blend = mesh->skins.front()->GetWeightBuffer();
    for (size_t s = 0; s < e.subsetCount; ++s) {
      const CAttribute& a = *mesh->attributes[s];
      RenderSubset& out = subsets_[e.firstSubset + s];
      out.startIndex = uint32_t(a.startIndex);
      out.minIndex = uint32_t(a.minVertexIndex);
      out.vertexCount = uint32_t(a.vertexCount);
      out.primitiveCount = uint32_t(a.primitiveCount);
      for (size_t m = 0; m < 4 && m < a.materialIndices.size(); ++m) {
        const int32_t index = a.materialIndices[m];
        // The attribute's index counts within its own node: with firstMaterial 5, index 2 means
        // materials_[7]. An index outside the node's range leaves the slot at its default instead
        // of reaching a neighbour's material.
        if (index >= 0 && size_t(index) < e.materialCount) out.materials[m] = &materials_[e.firstMaterial + size_t(index)];
      }
    }
    // An empty run may start at the array's end, where taking an element's address is not allowed,
    // so it is given as null.
    r.subsets = e.subsetCount ? &subsets_[e.firstSubset] : nullptr;
    r.subsetCount = int32_t(e.subsetCount);
    r.bones = e.boneCount ? &bones_[e.firstBone] : nullptr;
    r.boneCount = int32_t(e.boneCount);
  }
  // The fallback of 0 is harmless with no records, because Root tests for an empty list before it
  // indexes.
  rootIndex_ = controller.root ? size_t(controller.root->index) : 0;
}

RenderNode* CMeshRenderRecords::RecordOf(const CMeshControllerNodeEx& node) {
  // Comparing addresses keeps out a node of another controller that happens to have the same
  // index.
  return node.index >= 0 && size_t(node.index) < records_.size() && entries_[size_t(node.index)].node == &node
             ? &records_[size_t(node.index)]
             : nullptr;
}

CMeshControllerNodeEx* CMeshRenderRecords::NodeOf(const RenderNode& record) {
  // The record's position in the array is its index, so a copy held elsewhere finds no node.
  if (records_.empty() || &record < records_.data() || &record >= records_.data() + records_.size()) return nullptr;
  return entries_[size_t(&record - records_.data())].node;
}

void CMeshRenderRecords::CopyState(size_t i) {
  const CMeshControllerNodeEx& n = *entries_[i].node;
  RenderNode& r = records_[i];
  r.technique = n.technique;
  r.renderFlags = uint32_t(n.renderFlags);
  r.texturesReady = n.texturesReady != 0;
  r.texturesRequested = n.texturesRequested != 0;
  // Materials follow the node's streaming: their texture handles come and go.
  const Entry& e = entries_[i];
  for (size_t m = 0; m < e.materialCount; ++m) {
    const Handle handle = n.materials[m];
    CMaterial* material = handle.IsNull() ? nullptr : CMaterialManager::Get(handle);
    // The slot is reset first, so a handle that is null or finds no material leaves a blank one,
    // not last frame's values. The slot's address stays the same and the subsets' pointers remain
    // valid.
    materials_[e.firstMaterial + m] = RenderMaterial{};
    if (material) CopyMaterial(*material, materials_[e.firstMaterial + m]);
  }
}

void CMeshRenderRecords::RefreshEntry(size_t i) {
  const Entry& e = entries_[i];
  const CMeshControllerNodeEx& n = *e.node;
  RenderNode& r = records_[i];
  r.centre = D3DXVECTOR4(n.boundCentre.x, n.boundCentre.y, n.boundCentre.z, 0);
  r.radius = n.boundRadius;
  // Roots and nodes without a mesh need their bounds only.
  if (r.nodeClass != kRenderNodeMesh) return;
  r.world = n.worldMatrix;
  r.visible = n.visible != 0;
  CopyState(i);
  // The queues' bones carry the node's world: offset × bone × world per bone.
  if (e.boneCount && !n.skinControllers.empty()) {
    const std::vector<D3DXMATRIX>& palette = n.skinControllers.front().palette;
    // If the palette is shorter than the range, the bones beyond it keep their earlier values.
    for (size_t b = 0; b < e.boneCount && b < palette.size(); ++b) bones_[e.firstBone + b] = palette[b] * n.worldMatrix;
  }
}

RenderNode* CMeshRenderRecords::Refresh() {
  for (size_t i = 0; i < records_.size(); ++i)
    if (entries_[i].node) RefreshEntry(i);
  return Root();
}

void CMeshRenderRecords::PrepareTextures(RenderNode& record) {
  if (CMeshControllerNodeEx* node = NodeOf(record)) {
    node->PrepareTextures();
    // The node's handles and flags may differ after the call, so the record is brought up to date
    // now and not at the next Refresh.
    CopyState(size_t(&record - records_.data()));
  }
}

void CMeshRenderRecords::ReleaseTextures(RenderNode& record) {
  if (CMeshControllerNodeEx* node = NodeOf(record)) {
    node->ReleaseTextures();
    CopyState(size_t(&record - records_.data()));
  }
}
