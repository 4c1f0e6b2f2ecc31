/*
 * Gives script objects to chosen nodes of a mesh controller and keeps their placement up to date.
 * CreateMeshControllers walks the node tree, registers the chosen nodes by an id hashed from their
 * path, and copies the registry into registryOrder. UpdateMeshControllers then goes over that
 * list, running script functions and marking moved nodes before it recomputes world matrices. The
 * lookups by id, nearest and range read the same registry, so they find nothing until it has been
 * built.
 */
#include "world3d/mesh_controller_objects.h"

#include <cstdio>

#include "core/crc32.h"
#include "mesh/mesh.h"
#include "mesh/mesh_class_id.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/sq_mesh_controller.h"
#include "world3d/world_physics.h"
#include "world3d/world_script_call.h"

using platform::D3DXMATRIX;

namespace {

bool WantsScriptObject(const CMeshNode& data) {
  return (data.nodeFlags & 0x40) != 0 || data.name.find("dynamic") != std::string::npos ||
         data.name.find("static") != std::string::npos;
}

void CreateForNode(CMeshControllerEx& controller, CMeshControllerNodeEx* node, const std::string& path) {
  if (!node || !node->source) return;
  const CMeshNode& data = *node->source;
  char number[16];
  std::snprintf(number, sizeof number, "%04d", data.nodeNumber);
  // With an empty path, name "door" and number 7 give "door0007"; below the path "gate0003", name
  // "wing" and number 12 give "0012gate0003:wing". The id is the hash of this text, so renaming or
  // renumbering a node changes it.
  const std::string key = path.empty() ? data.name + number : number + path + ":" + data.name;
  if (WantsScriptObject(data)) {
    delete node->scriptObject;
    node->scriptObject = new SqMeshController(node);
    node->scriptObject->id = int32_t(CalcCrc32(key.size(), key.data()));
    // `type` and `attr` stay those of the first subset's material: the triangles' attribute
    // bytes hold the material's collision attribute, which is `type`, not `attr`.
    controller.registry[uint32_t(node->scriptObject->id)] = node;  // a later node of the same key wins
  }
  // Only a mesh reference starts a new path; children of other nodes inherit the one above.
  const std::string& childPath = data.GetClassId() == kClsidMeshRef ? key : path;
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    CreateForNode(controller, dynamic_cast<CMeshControllerNodeEx*>(child), childPath);
}

const D3DXMATRIX& ParentWorld(const CMeshControllerEx& controller, const CMeshControllerNodeEx& node) {
  // The root has no parent node: it takes the controller's own placement.
  return node.parent ? node.parent->worldMatrix : controller.worldMatrix;
}

float SquaredDistance(const CMeshControllerNodeEx& node, float x, float y, float z) {
  const float dx = node.worldMatrix._41 - x, dy = node.worldMatrix._42 - y, dz = node.worldMatrix._43 - z;
  return dx * dx + dy * dy + dz * dz;
}

void ResetOne(CMeshControllerNodeEx& node) {
  SqMeshController& object = *node.scriptObject;
  object.ReadPlacement();
  object.tx = object.ty = object.tz = 0;
  object.rx = object.ry = object.rz = 0;
  Sqrat::Object::RawSetNull(object.self, "u");
  object.Update();  // the local matrix without offsets
  node.ActivateCollision(true);  // the node's bodies and its subtree's
  object.updateFunction.Release();
  object.isActive = false;
  // The world matrix is still the old one; this flag makes the next UpdateMeshControllers mark the
  // node for recomputing.
  object.dirty = 1;
}

}  // namespace

void CreateMeshControllers(CMeshControllerEx& controller, const std::string& pathPrefix) {
  controller.registry.clear();
  controller.registryOrder.clear();
  CreateForNode(controller, controller.RootEx(), pathPrefix);
  // Built from the registry, so a node whose key was taken over by a later one gets no script
  // update and is not found.
  for (const auto& entry : controller.registry) controller.registryOrder.push_back(entry.second);
}

void BuildUpdateLists(CMeshControllerEx& controller) { controller.CollectActiveNodes(); }

void UpdateMeshControllers(CMeshControllerEx& controller) {
  std::vector<CMeshControllerNodeEx*>& order = controller.registryOrder;
  // Indexed, because a script function may empty the vector and leave iterators dangling.
  for (size_t i = 0; i < order.size(); ++i) {
    CMeshControllerNodeEx* node = order[i];
    SqMeshController* object = node->scriptObject;
    if (!object) continue;
    if (!object->updateFunction.IsNull()) {
      {
        WorldScriptCall call;
        object->updateFunction.Execute();  // failures are the script's
      }
      // The function released the terrain (its world went): nothing of it is left to move.
      if (i >= order.size() || order[i] != node) return;
    }
    // Tested after the script function, so a change that sets the flag is applied in the same
    // pass.
    if (object->dirty & 1) {
      object->Update();
      node->worldUpdatePending = 1;
      object->dirty &= ~1;
    }
  }
  // Nodes with an awake body are recomputed even when no script touched them.
  for (CMeshControllerNodeEx* node : controller.dynamicList)
    if (node->collisionNode && node->collisionNode->IsAwake()) node->worldUpdatePending = 1;
  // The parent's matrix is read here, so a parent moving in the same pass has to be updated before
  // its child.
  for (CMeshControllerNodeEx* node : controller.transformList)
    if (node->worldUpdatePending) node->UpdateTransform(ParentWorld(controller, *node));
}

void ResetMeshControllers(CMeshControllerNodeEx* node) {
  if (!node) return;
  if (node->scriptObject) ResetOne(*node);
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    ResetMeshControllers(dynamic_cast<CMeshControllerNodeEx*>(child));
}

SqMeshController* FindMeshController(const CMeshControllerEx& controller, uint32_t id) {
  auto it = controller.registry.find(id);
  return it == controller.registry.end() ? nullptr : it->second->scriptObject;
}

SqMeshController* NearestMeshController(const CMeshControllerEx& controller, float x, float y, float z) {
  SqMeshController* best = nullptr;
  float bestDistance = 0;
  for (CMeshControllerNodeEx* node : controller.registryOrder) {
    SqMeshController* object = node->scriptObject;
    if (!object) continue;
    const float d = SquaredDistance(*node, x, y, z);
    // On equal distances the earlier node in registryOrder stays.
    if (!best || d < bestDistance) best = object, bestDistance = d;
  }
  return best;
}

std::vector<SqMeshController*> MeshControllersInRange(const CMeshControllerEx& controller, float x, float y, float z,
                                                      float radius) {
  std::vector<SqMeshController*> found;
  // A node exactly on the radius is left out: offset (3, 4, 0) with radius 5 compares 25 < 25.
  for (CMeshControllerNodeEx* node : controller.registryOrder)
    if (SqMeshController* object = node->scriptObject; object && SquaredDistance(*node, x, y, z) < radius * radius)
      found.push_back(object);
  return found;
}
