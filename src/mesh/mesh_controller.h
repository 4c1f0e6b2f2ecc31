#pragma once
// The instance side of a loaded mesh as far as the class factories make it: controller
// nodes in a tree of their own, each pointing at the mesh node it shows. The drawing state
// of the instances grows with the mesh controller.
#include "mesh/mesh_node.h"
#include "mesh/tree.h"

class CMeshControllerNode : public TTree<CMeshControllerNode> {
 public:
  ~CMeshControllerNode() override = default;
  CMeshNode* source = nullptr;
};

class CMeshControllerNodeEx : public CMeshControllerNode {};

class CMeshController {
 public:
  virtual ~CMeshController() { delete root; }
  CMeshControllerNodeEx* root = nullptr;
};

class CMeshControllerEx : public CMeshController {};
