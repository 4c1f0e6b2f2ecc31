/*
 * Gives scripts an object for one mesh controller node: its name, collision type, placement, child
 * nodes and collision switches. The constructor copies these values from the node and its first
 * material and wraps the object as a script instance; BindMeshController describes the class to
 * the script machine. Scripts set the offset and angle properties and then call Update, which
 * turns them into the node's local matrix. The methods that reach for the node do nothing, or
 * return an empty array, when there is none.
 */
#include "mesh/sq_mesh_controller.h"

#include <cmath>

#include "mesh/material_ex.h"
#include "mesh/mesh.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/resource_managers.h"
#include "binding/sqrat_class.h"

using namespace platform;

namespace {
constexpr float kPi = 3.1415927f;

// The heading of a world matrix: the direction of its x axis about +z, in degrees.
float Heading(const D3DXMATRIX& world) {
  // A normal transform leaves out the translation, so the result depends on the matrix's first row
  // alone. A first row of (0, 1, 0) gives 90 degrees; results lie between -180 and 180.
  const D3DXVECTOR3 axis(1, 0, 0);
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &axis, &world);
  return std::atan2(out.y, out.x) * 180.0f / kPi;
}
}  // namespace

// Type and attribute keep their initial values when the mesh, its first subset, the material index
// or an engine material is lacking.
SqMeshController::SqMeshController(CMeshControllerNodeEx* owner) : node(owner) {
  if (node && node->source) name = node->source->name;
  // Type and attribute come from the material of the mesh's first subset.
  if (CMesh* mesh = node ? node->SourceMesh() : nullptr; mesh && !mesh->attributes.empty()) {
    const auto& indices = mesh->attributes.front()->materialIndices;
    // -1 stands for a subset without materials and fails the range test below, as does a negative
    // index from the data.
    const int32_t i = indices.empty() ? -1 : indices.front();
    if (i >= 0 && size_t(i) < node->materials.size())
      if (auto* material = dynamic_cast<CMaterialEx*>(CMaterialManager::Get(node->materials[size_t(i)]))) {
        type = material->collisionAttr;
        attr = material->collisionMaterial;
      }
  }
  ReadPlacement();
  self = Sqrat::Object(this, Sqrat::DefaultVM);
}

// Scripts may still hold the instance after this object is gone, so it is detached here. The
// update function is let go first, while self is still attached.
SqMeshController::~SqMeshController() {
  updateFunction.Release();
  Sqrat::Object::DetachInstance(self);
}

// Takes a snapshot: the fields do not follow the node when it moves later, and writing to them
// does not move it. The position is the translation row of the world matrix.
void SqMeshController::ReadPlacement() {
  if (!node) return;
  x = node->worldMatrix._41;
  y = node->worldMatrix._42;
  z = node->worldMatrix._43;
  vCenter.x = node->boundCentre.x, vCenter.y = node->boundCentre.y, vCenter.z = node->boundCentre.z;
  direction = Heading(node->worldMatrix);
}

// Builds the local matrix afresh from the six properties, so whatever it held before is lost. The
// world matrix is not touched here, so x, y, z and direction do not change either.
void SqMeshController::Update() {
  if (!node) return;
  D3DXMATRIX translation, rotation;
  D3DXMatrixTranslation(&translation, tx, ty, tz);
  // The factor is 1/180, so k turns degrees into radians: 90 becomes about 1.5708.
  const float k = kPi * 0.0055555557f;
  D3DXMatrixRotationYawPitchRoll(&rotation, rx * k, ry * k, rz * k);
  // With row vectors the left matrix acts first, so the offset itself is turned by the rotation.
  // With tx = 10 and rz = 90 the node's origin lands at (0, 10, 0), not at (10, 0, 0).
  node->localMatrix = translation * rotation;
}

// Looks at direct children only and returns those with a script object. GetPoint returns the rest,
// so of three children of which one has a script object, this gives one entry and GetPoint two.
Sqrat::Array SqMeshController::GetController() {
  Sqrat::Array out(Sqrat::DefaultVM, 0);
  if (!node) return out;
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child); ex && ex->scriptObject) out.Append(ex->scriptObject->self);
  return out;
}

Sqrat::Array SqMeshController::GetPoint() {
  Sqrat::Array out(Sqrat::DefaultVM, 0);
  if (!node) return out;
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling) {
    auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child);
    // A child that is not an engine node has no script object to offer, so it is reported as a
    // point too.
    if (ex && ex->scriptObject) continue;
    SqMeshPointData point{child->source ? child->source->name : std::string(), child->worldMatrix._41,
                          child->worldMatrix._42, child->worldMatrix._43, Heading(child->worldMatrix)};
    // The script instance owns a copy.
    Sqrat::detail::PushCopy<SqMeshPointData>(Sqrat::DefaultVM, point);
    // The array entry is taken from the top of the script stack, where the copy was just pushed.
    // The pop after it keeps the stack level; without it each point would leave a value behind.
    out.Append(Sqrat::Object(Sqrat::DefaultVM, -1));
    sq_pop(Sqrat::DefaultVM, 1);
  }
  return out;
}

// The scale of each axis is the length of its row in the world matrix, so parents' scaling is
// included. A first row of (0, 2, 0) gives 2 for x; a mirrored axis also reads as positive, since
// a length has no sign.
void SqMeshController::GetScaling(NamespaceGlobal::SqVector3* out) {
  if (!node || !out) return;
  const D3DXMATRIX& m = node->worldMatrix;
  out->x = std::sqrt(m._11 * m._11 + m._12 * m._12 + m._13 * m._13);
  out->y = std::sqrt(m._21 * m._21 + m._22 * m._22 + m._23 * m._23);
  out->z = std::sqrt(m._31 * m._31 + m._32 * m._32 + m._33 * m._33);
}

void SqMeshController::SetUpdateFunction(Sqrat::Object function) { updateFunction.Assign(self, function); }

void SqMeshController::Show(bool shown) {
  if (node) node->Show(shown);
}

void SqMeshController::ActivateCollision(bool active) {
  if (node) node->ActivateCollision(active);
}

// Reaches straight for this node's own collision node, where ActivateCollision leaves the work to
// the mesh node's method.
void SqMeshController::ActivateCollisionSingle(bool active) {
  if (node && node->collisionNode) node->collisionNode->SetActive(active);
}

void SqMeshController::EnableDynamicCollision(bool dynamic) {
  if (node) node->EnableDynamicCollision(dynamic);
}

// Ignored without notice unless the node has a collision node that is dynamic at the time of the
// call.
void SqMeshController::SetForce(float px, float py, float pz, float fx, float fy, float fz) {
  if (node && node->collisionNode && node->collisionNode->IsDynamic())
    node->collisionNode->ApplyForce(D3DXVECTOR3(px, py, pz), D3DXVECTOR3(fx, fy, fz));
}

// Needs DefaultVM to be set, and has to run before the first SqMeshController is made, since its
// constructor wraps itself as an instance of this class.
void BindMeshController() {
  Sqrat::Class<SqMeshPointData> point(Sqrat::DefaultVM);
  point.Var("name", &SqMeshPointData::name)
      .Var("x", &SqMeshPointData::x)
      .Var("y", &SqMeshPointData::y)
      .Var("z", &SqMeshPointData::z)
      .Var("direction", &SqMeshPointData::direction);
  Sqrat::RootTable(Sqrat::DefaultVM).Bind("MeshControllerPoint", point);

  // Scripts cannot construct this class themselves; they get instances made by the C++
  // constructor, for example through GetController.
  Sqrat::Class<SqMeshController, Sqrat::NoConstructor<SqMeshController>> cls(Sqrat::DefaultVM);
  // Names bound with Var are plain members that scripts read and write directly, while tx to rz go
  // through accessor functions.
  cls.Func("Update", &SqMeshController::Update)
      .Func("GetController", &SqMeshController::GetController)
      .Func("GetPoint", &SqMeshController::GetPoint)
      .Func("GetScaling", &SqMeshController::GetScaling)
      .Func("SetUpdateFunction", &SqMeshController::SetUpdateFunction)
      .Func("Show", &SqMeshController::Show)
      .Func("ActivateCollision", &SqMeshController::ActivateCollision)
      .Func("ActivateCollisionSingle", &SqMeshController::ActivateCollisionSingle)
      .Func("EnableDynamicCollision", &SqMeshController::EnableDynamicCollision)
      .Func("SetForce", &SqMeshController::SetForce)
      .Var("name", &SqMeshController::name)
      .Var("isActive", &SqMeshController::isActive)
      .Var("id", &SqMeshController::id)
      .Var("type", &SqMeshController::type)
      .Var("attr", &SqMeshController::attr)
      .Prop("tx", &SqMeshController::GetTx, &SqMeshController::SetTx)
      .Prop("ty", &SqMeshController::GetTy, &SqMeshController::SetTy)
      .Prop("tz", &SqMeshController::GetTz, &SqMeshController::SetTz)
      .Prop("rx", &SqMeshController::GetRx, &SqMeshController::SetRx)
      .Prop("ry", &SqMeshController::GetRy, &SqMeshController::SetRy)
      .Prop("rz", &SqMeshController::GetRz, &SqMeshController::SetRz)
      .Var("x", &SqMeshController::x)
      .Var("y", &SqMeshController::y)
      .Var("z", &SqMeshController::z)
      .Var("vCenter", &SqMeshController::vCenter)
      .Var("direction", &SqMeshController::direction)
      .Var("mass", &SqMeshController::mass);
  // Squirrel instances cannot gain new slots, so the slot has to exist on the class before any
  // instance is made.
  Sqrat::Object::RawSetNull(cls, "u");  // the scripts' own data
  cls.ErrorOnEmptyInstances("MeshController");
  Sqrat::RootTable(Sqrat::DefaultVM).Bind("MeshController", cls);
}
