#pragma once
// What a mesh controller hands to the render queues: one render record per instance node,
// linked as the instance tree is, with the node's buffers, subsets and materials, refreshed
// from the instance nodes every frame (matrices, bones, bounds, visibility, technique and
// texture state). The render manager streams the textures back through this object.
#include <cstdint>
#include <vector>

#include "platform/gfx/d3dx9math.h"
#include "render/manager/render_node.h"

class CMeshControllerEx;
class CMeshControllerNodeEx;

class CMeshRenderRecords final : public IRenderNodeTextures {
 public:
  CMeshRenderRecords() = default;
  CMeshRenderRecords(const CMeshRenderRecords&) = delete;
  CMeshRenderRecords& operator=(const CMeshRenderRecords&) = delete;

  // One record per node of the controller's tree (nothing without a tree).
  void Build(CMeshControllerEx& controller);
  // The records brought up to date with their nodes; the root record, null without one.
  RenderNode* Refresh();
  RenderNode* Root() { return records_.empty() ? nullptr : &records_[rootIndex_]; }
  // The record of an instance node (its index), null outside the tree.
  RenderNode* RecordOf(const CMeshControllerNodeEx& node);

  // The render manager asks a node for its textures, or gives them back.
  void PrepareTextures(RenderNode& record) override;
  void ReleaseTextures(RenderNode& record) override;

 private:
  struct Entry {
    CMeshControllerNodeEx* node = nullptr;
    size_t firstSubset = 0, subsetCount = 0;
    size_t firstMaterial = 0, materialCount = 0;
    size_t firstBone = 0, boneCount = 0;
  };
  CMeshControllerNodeEx* NodeOf(const RenderNode& record);
  void RefreshEntry(size_t i);
  void CopyState(size_t i);

  std::vector<RenderNode> records_;
  std::vector<Entry> entries_;
  std::vector<RenderSubset> subsets_;
  std::vector<RenderMaterial> materials_;
  std::vector<platform::D3DXMATRIX> bones_;
  size_t rootIndex_ = 0;
};
