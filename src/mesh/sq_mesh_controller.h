#pragma once
// The script face of movable mesh nodes: "MeshController" (one object per node that scripts
// may move, show, hide or push, owned by its node) and "MeshControllerPoint" (a plain node
// read as a named point).
#include <cstdint>
#include <string>

#include "binding/sqrat_object.h"
#include "binding/value_types.h"

class CMeshControllerNodeEx;

class SqMeshController {
 public:
  // Takes the node's name, world position and heading; offsets 0, not active; makes its own
  // script instance.
  explicit SqMeshController(CMeshControllerNodeEx* node);
  // Its script instance is emptied: a script that kept it gets an error, not freed memory.
  ~SqMeshController();
  SqMeshController(const SqMeshController&) = delete;
  SqMeshController& operator=(const SqMeshController&) = delete;

  // The node's local matrix from the offsets: translation × yaw-pitch-roll in degrees.
  void Update();
  // The MeshController instances of the node's direct children that have one.
  Sqrat::Array GetController();
  // A "MeshControllerPoint" for every direct child without one.
  Sqrat::Array GetPoint();
  // out := the lengths of the first three rows of the node's world matrix.
  void GetScaling(NamespaceGlobal::SqVector3* out);
  // A script closure becomes the update function (called on this object); anything else
  // releases it.
  void SetUpdateFunction(Sqrat::Object function);
  void Show(bool shown);
  // The collision bodies of the node and its subtree, or of the node alone: in or out of the
  // dynamics world; simulated or placed.
  void ActivateCollision(bool active);
  void ActivateCollisionSingle(bool active);
  void EnableDynamicCollision(bool dynamic);
  // A simulated body of the node is woken and pushed by (fx, fy, fz) at the world point
  // (x, y, z); nothing for other nodes.
  void SetForce(float x, float y, float z, float fx, float fy, float fz);
  // Position, bounds centre and heading from the node.
  void ReadPlacement();

  // The offsets mark the object changed only when they change.
  float GetTx() const { return tx; }
  float GetTy() const { return ty; }
  float GetTz() const { return tz; }
  float GetRx() const { return rx; }
  float GetRy() const { return ry; }
  float GetRz() const { return rz; }
  void SetTx(float v) { SetOffset(tx, v); }
  void SetTy(float v) { SetOffset(ty, v); }
  void SetTz(float v) { SetOffset(tz, v); }
  void SetRx(float v) { SetOffset(rx, v); }
  void SetRy(float v) { SetOffset(ry, v); }
  void SetRz(float v) { SetOffset(rz, v); }

  Sqrat::Object self;
  Sqrat::Function updateFunction;
  CMeshControllerNodeEx* node = nullptr;
  std::string name;
  bool isActive = false;
  uint8_t dirty = 0;
  int32_t id = 0;
  int32_t type = -1;
  int32_t attr = -1;
  float tx = 0, ty = 0, tz = 0;
  float rx = 0, ry = 0, rz = 0;
  float x = 0, y = 0, z = 0;
  NamespaceGlobal::SqVector3 vCenter;
  float direction = 0;
  float mass = 0;

 private:
  void SetOffset(float& field, float value) {
    if (field != value) dirty |= 1;
    field = value;
  }
};

struct SqMeshPointData {
  std::string name;
  float x, y, z, direction;
};

// Registers "MeshControllerPoint" and "MeshController" in the root table of the host VM.
void BindMeshController();
