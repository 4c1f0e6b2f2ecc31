/*
 * Loads and saves the root of a mesh tree and works out one bounding sphere and the highest band
 * mask of its renderable meshes. Read selects the version's schemas, then reads the table, the
 * properties and the node fields, and computes the bounds last, since they need the finished tree.
 * Distances are held at a hundred times their stored value, so Write scales them down only while
 * it writes.
 */
#include "mesh/mesh_root_ex.h"

#include <algorithm>
#include <cfloat>

#include "mesh/mesh_ex.h"
#include "mesh/mesh_node_ex.h"
#include "mesh/mesh_schemas.h"

using namespace NamespaceProperty;

namespace {

struct BoundPass {
  CMeshRootEx& root;

  void Visit(CMeshNode* node, const platform::D3DXMATRIX& parent) {
    platform::D3DXMATRIX world;
    // The node's own matrix comes first and the parent's second, as row vectors need.
    platform::D3DXMatrixMultiply(&world, &node->matrix, &parent);
    if (node->GetClassId() == kClsidMeshData) {
      auto* mesh = dynamic_cast<CMesh*>(node);
      if (mesh && mesh->renderable) Merge(*mesh, world);
    }
    // Children are visited even below a node that is not renderable, and its matrix still applies
    // to them.
    for (CMeshNode* child = node->firstChild; child; child = child->nextSibling) Visit(child, world);
  }

  void Merge(CMesh& mesh, const platform::D3DXMATRIX& world) {
    const platform::D3DXVECTOR3 xAxis(1, 0, 0);
    platform::D3DXVECTOR3 axis, centre;
    platform::D3DXVec3TransformNormal(&axis, &xAxis, &world);
    platform::D3DXVec3TransformCoord(&centre, &mesh.sphereCentre, &world);
    // The length of the transformed x axis serves as the scale: a uniform scale of 2 turns a
    // radius of 3 into 6.
    const float radius = mesh.sphereRadius * platform::D3DXVec3Length(&axis);
    if (auto* ex = dynamic_cast<CMeshEx*>(&mesh))
      root.maxLodMask = std::max<int32_t>(root.maxLodMask, static_cast<signed char>(ex->lodLevel));
    // A negative radius means that no mesh has been merged yet, so the first sphere is taken
    // whole.
    if (root.boundRadius < 0) {
      root.boundCentre = centre;
      root.boundRadius = radius;
      return;
    }
    const platform::D3DXVECTOR3 offset = centre - root.boundCentre;
    const float d = platform::D3DXVec3Length(&offset);
    if (root.boundRadius < radius + d) {
      const float grow = (radius + d - root.boundRadius) / 2;
      if (d > 0) root.boundCentre += offset * (grow / d);
      root.boundRadius += grow;
    }
  }
};

}  // namespace

bool CMeshRootEx::Read(IByteReader* stream, int version) {
  lodNear0 = lodNear1 = lodNear2 = 0;
  lodFar0 = lodFar1 = lodFar2 = 0;
  // Versions without schema objects are refused rather than read with a guessed layout.
  if (!stream || !SelectMeshSchemas(version)) return false;
  if (!ReadMeshSchemaTable(stream)) return false;
  TUserData<CMeshRootEx>* schema = currentMeshSchemas().root;
  if (!schema->ReadProperties(stream, this)) return false;
  if (!ReadNodeFields(*stream, version)) return false;
  // This call multiplies the distances in place, so it may run only once per read.
  ComputeBounds();
  return true;
}

bool CMeshRootEx::Write(IByteWriter* stream) {
  if (!stream || !WriteU32(*stream, 0)) return false;  // no schema table
  // The stored distances are a hundredth of the read ones; an open first band is stored as 0.
  float* const distances[] = {&lodNear0, &lodNear1, &lodNear2, &lodFar0, &lodFar1, &lodFar2};
  float kept[6];
  // The properties are written straight from the members, so these are changed for the moment and
  // put back from the copies, which avoids rounding.
  for (int i = 0; i < 6; ++i) kept[i] = *distances[i], *distances[i] /= 100;
  // Without this, a hundredth of FLT_MAX would be stored; 0 is what ComputeBounds turns back into
  // FLT_MAX.
  if (kept[3] == FLT_MAX) lodFar0 = 0;
  MeshWriteSchemas().root->WriteProperties(stream, this);
  for (int i = 0; i < 6; ++i) *distances[i] = kept[i];
  return WriteNodeFields(*stream);
}

void CMeshRootEx::ComputeBounds() {
  for (float* distance : {&lodNear0, &lodNear1, &lodNear2, &lodFar0, &lodFar1, &lodFar2}) *distance *= 100;
  maxLodMask = 0;
  boundCentre = {0, 0, 0};
  boundRadius = -1;
  platform::D3DXMATRIX identity;
  platform::D3DXMatrixIdentity(&identity);
  BoundPass{*this}.Visit(this, identity);
  if (lodFar0 <= 0) lodFar0 = FLT_MAX;
}
