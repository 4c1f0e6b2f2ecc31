#pragma once
// The engine's mesh controller: per instance node its world bounds, render technique,
// visibility and the streaming state of its textures, and the lists of nodes the 3D world
// moves every frame.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mesh/mesh_controller.h"
#include "mesh/mesh_render_records.h"

class SqMeshController;
class CMeshControllerNodeEx;

// The collision body that the 3D world links to a node. The node's per-frame update asks it
// how the node is placed, and the node's script object switches it.
class INodeCollision {
 public:
  enum class Placement {
    kFromParent,  // the node follows its parent; the body then follows the node
    kAsleep,      // a resting simulated body: the node keeps its placement this frame
    kFromBody,    // a simulated body has set the node's world matrix
  };
  virtual Placement PlaceNode(CMeshControllerNodeEx& node) = 0;
  // After a node placed from its parent: the body takes the node's placement.
  virtual void FollowNode(const CMeshControllerNodeEx& node) = 0;
  // Simulated (rather than placed) and, for the update lists, awake.
  virtual bool IsDynamic() const = 0;
  virtual bool IsAwake() const = 0;
  // In or out of the dynamics world; simulated or placed.
  virtual void SetActive(bool active) = 0;
  virtual void SetDynamic(bool dynamic) = 0;
  // A simulated body is woken and pushed at a world point.
  virtual void ApplyForce(const platform::D3DXVECTOR3& point, const platform::D3DXVECTOR3& force) = 0;

 protected:
  ~INodeCollision() = default;
};

class CMeshControllerNodeEx : public CMeshControllerNode {
 public:
  // The script object goes first.
  ~CMeshControllerNodeEx() override;

  // visible := the source mesh's renderable; each direct child gets this node as parent.
  void Build(CMeshController* controller, CMeshNode* source, int32_t linkNumber, const char* subMeshDirectory,
             bool loadLinked) override;
  // After loading the textures at once a mesh node chooses its technique and counts as
  // ready, requested and pinned (never released by distance).
  void LoadNodeTextures(const char* directory) override;
  // Also raises the evaluation level of every bound take node to the mesh's band mask.
  void BindTakeController(CTakeController* takeController) override;
  // Also the world bounds.
  void UpdateWorldMatrix(const platform::D3DXMATRIX& parentWorld) override;

  // The per-frame update of the 3D world's moving nodes: world, palettes and bounds of the
  // node and its subtree.
  void UpdateTransform(const platform::D3DXMATRIX& parentWorld);
  // Requests the node's textures through the loader threads the first time; true (and the
  // technique chosen) once every texture of its materials has arrived.
  bool PrepareTextures();
  // Gives the textures back through the releaser thread unless they are pinned.
  void ReleaseTextures();
  void Show(bool shown);
  // The collision bodies of the node and its subtree: in or out of the world; simulated or not.
  void ActivateCollision(bool active);
  void EnableDynamicCollision(bool dynamic);
  // A node with a simulated body goes into both lists, else a node with a script object into
  // the transform list; then the children, a node before its children.
  void CollectActiveNodes(std::vector<CMeshControllerNodeEx*>& transformList,
                          std::vector<CMeshControllerNodeEx*>& dynamicList);
  // As LoadMaterials with a private copy of every material and its light-map variant.
  void LoadMaterialsEx(const char* materialDirectory, const char* lightMapDirectory);
  // Chooses technique and renderFlags from the mesh, its materials and names.
  void ChooseTechnique();

  CMeshControllerNodeEx* parent = nullptr;
  platform::D3DXVECTOR3 boundCentre;
  float boundRadius = 0;
  int32_t technique = -1;
  int32_t renderFlags = 0;
  SqMeshController* scriptObject = nullptr;  // owned; made by the 3D world's script face
  INodeCollision* collisionNode = nullptr;   // made by the 3D world's physics
  uint8_t visible = 0;
  uint8_t texturesPinned = 0;
  uint8_t texturesReady = 0;
  uint8_t texturesRequested = 0;
  uint8_t worldUpdatePending = 0;

 private:
  void ComputeBounds(const platform::D3DXMATRIX& parentWorld);
};

class CMeshControllerEx : public CMeshController {
 public:
  // Load, then the materials: private light-map variants when lightMapDirectory is given,
  // else shared by name.
  virtual bool LoadEx(const char* fileName, const char* subMeshDirectory, const char* materialDirectory,
                      const char* lightMapDirectory, bool loadLinked);
  // The root as the engine's node (null before Load or Create).
  CMeshControllerNodeEx* RootEx() const { return dynamic_cast<CMeshControllerNodeEx*>(root); }
  void CollectActiveNodes();
  // Also forgets the script objects' registry and the update lists.
  void Clear();
  // The render records of the tree, made on first use (and again after the tree was rebuilt)
  // and refreshed from the nodes: what the render manager's queues take. Null without a tree.
  RenderNode* RenderTree();

  std::vector<CMeshControllerNodeEx*> transformList;
  std::vector<CMeshControllerNodeEx*> dynamicList;
  // The nodes with a script object, by id, and the same in ascending id order (the 3D world
  // fills both when its terrain loads).
  std::map<uint32_t, CMeshControllerNodeEx*> registry;
  std::vector<CMeshControllerNodeEx*> registryOrder;
  CMeshRenderRecords renderRecords;

 private:
  const CMeshControllerNode* recordsBuiltFor_ = nullptr;
  size_t recordsNodeCount_ = 0;
  size_t recordsMaterialCount_ = 0;
};
