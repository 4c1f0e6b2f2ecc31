#pragma once
// A mesh controller: one drawable instance of a loaded mesh. Its instance nodes mirror the
// shared mesh tree (reference nodes expanded into the meshes they name), each with its own
// local and world matrix, its materials and the bone palettes of its skins.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/handle.h"
#include "mesh/mesh_node.h"
#include "mesh/tree.h"
#include "platform/gfx/d3dx9math.h"

class CMeshController;
class CSkin;
class CTakeController;
class CTakeControllerNode;

// The bone palette of one skin of an instance node: each bone's offset matrix times the
// take-controller matrix it is bound to.
class CSkinController {
 public:
  virtual ~CSkinController() = default;
  // Binds to skin: the bone count and offsets from it, every bone unbound.
  void Bind(CSkin* skin);
  // palette[j] := offset[j] × the bound matrix (the offset alone for an unbound bone).
  void UpdatePalette();

  CSkin* skin = nullptr;
  int32_t boneCount = 0;
  const platform::D3DXMATRIX* boneOffsets = nullptr;  // the skin's, not owned
  std::vector<const platform::D3DXMATRIX*> boneMatrixPointers;
  std::vector<platform::D3DXMATRIX> palette;
};

class CMeshControllerNode : public TTree<CMeshControllerNode> {
 public:
  CMeshControllerNode();
  // Releases the node's materials through the material manager.
  ~CMeshControllerNode() override;

  // Builds the node from source and, recursively, its children; a reference node loads the
  // file it names (subMeshDirectory + name + ".msh") when loadLinked is set.
  virtual void Build(CMeshController* controller, CMeshNode* source, int32_t linkNumber,
                     const char* subMeshDirectory, bool loadLinked);
  // Loads the materials of mesh nodes by name (directory + name + ".mat"), shared.
  virtual void LoadMaterials(const char* directory);
  // Loads the textures of the node's materials at once.
  virtual void LoadNodeTextures(const char* directory);
  virtual void LoadTexturesRecursive(const char* directory);
  // Binds every skin bone to the take-controller node of the same name.
  virtual void BindTakeController(CTakeController* takeController);
  virtual void UnbindTakeController();
  // worldMatrix := localMatrix × source matrix × parentWorld, then the palettes and children.
  virtual void UpdateWorldMatrix(const platform::D3DXMATRIX& parentWorld);

  // The source as a geometry node, or null.
  class CMesh* SourceMesh() const;
  int32_t SourceClassId() const { return source ? source->GetClassId() : -1; }

  int32_t linkNumber = 0;
  int32_t index = 0;
  CMeshNode* source = nullptr;
  platform::D3DXMATRIX localMatrix;
  platform::D3DXMATRIX worldMatrix;
  std::vector<Handle> materials;
  int32_t skinCount = 0;
  std::vector<CSkinController> skinControllers;

 protected:
  // The world matrix and palettes of this node only.
  void ComputeWorld(const platform::D3DXMATRIX& parentWorld);
  // Makes, builds and appends a child instance node for source.
  CMeshControllerNode* AddChild(CMeshController* controller, CMeshNode* childSource, int32_t childLink,
                                const char* subMeshDirectory, bool loadLinked);
};

class CMeshController {
 public:
  CMeshController();
  // Clear: the controller gives back its mesh references and deletes its tree.
  virtual ~CMeshController();
  CMeshController(const CMeshController&) = delete;
  CMeshController& operator=(const CMeshController&) = delete;

  // Builds over an already loaded mesh tree (no mesh manager reference); false when built.
  virtual bool Create(CMeshNode* sourceRoot);
  // Loads fileName through the mesh manager and builds over it; false when already built or
  // the file does not load.
  virtual bool Load(const char* fileName, const char* subMeshDirectory, bool loadLinked);
  virtual void LoadMaterials(const char* directory);
  virtual void LoadTextures(const char* directory);

  void Clear();
  CMeshControllerNode* FindNode(const std::string& name) const;
  CMeshControllerNode* FindNodeByName(const char* name) const;
  // Writes the translation of the named node's world matrix; null when there is none.
  platform::D3DXVECTOR3* GetNodePosition(const char* name, platform::D3DXVECTOR3* out) const;

  // Binds the skins of the whole tree to the take controller (null unbinds).
  void BindTakeController(CTakeController* takeController);
  // Recomputes every world matrix, palette and bound from worldMatrix down.
  void UpdateWorldMatrix();
  // Holds this controller at a bone of another: worldMatrix := the bone's model matrix ×
  // the holder's world matrix, then the whole tree is recomputed.
  void FollowBone(const CTakeControllerNode& bone, const platform::D3DXMATRIX& holderWorld);

  // Enters node at the end of nodes and under its source's name.
  void Register(CMeshControllerNode* node);
  // A new instance node from the class factory (id 4).
  static CMeshControllerNode* MakeNode();

  CMeshControllerNode* root = nullptr;
  std::vector<Handle> meshHandles;
  std::vector<CMeshControllerNode*> nodes;
  std::unordered_map<std::string, CMeshControllerNode*> nodesByName;
  platform::D3DXMATRIX worldMatrix;

 private:
  bool BuildRoot(CMeshNode* sourceRoot, const char* subMeshDirectory, bool loadLinked);
};

// Moves the take controller's main track to frame, evaluates its whole tree from an identity
// root and recomputes the controller's matrices, palettes and bounds. Nothing without a take.
void PoseMeshAtFrame(CMeshController& controller, CTakeController& takeController, uint32_t frame);
// The same evaluation without moving the frame.
void PoseMesh(CMeshController& controller, CTakeController& takeController);
