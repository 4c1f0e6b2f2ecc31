#pragma once
// Mesh class ids and the class names that mesh files use for them.
#include <cstring>

enum MeshClassId : int {
  kClsidMeshRoot = 0,
  kClsidMeshRef = 1,
  kClsidMeshData = 2,
  kClsidMeshNull = 3,
  kClsidMeshControllerNode = 4,
  kClsidMeshController = 5,
  kClsidAttr = 6,
  kClsidLayer = 7,
  kClsidMaterial = 8,
  kClsidShape = 9,
  kClsidSkin = 10,
  kClsidTake = 11,
  kClsidTakeController = 12,
  kClsidUnknown = 13,
};

inline constexpr const char* kClsidNames[] = {
    "CLSID_MESH_ROOT", "CLSID_MESH_REF",   "CLSID_MESH_DATA",  "CLSID_MESH_NULL", "CLSID_MESH_CONTROLLER_NODE",
    "CLSID_MESH_CONTROLLER", "CLSID_ATTR", "CLSID_LAYER", "CLSID_MATERIAL", "CLSID_SHAPE",
    "CLSID_SKIN", "CLSID_TAKE", "CLSID_TAKE_CONTROLLER",
};

// The index of name in the class-name table by exact comparison; kClsidUnknown when none.
inline int ClassIdFromClsidName(const char* name) {
  if (!name) return kClsidUnknown;
  for (int i = 0; i < kClsidUnknown; ++i)
    if (std::strcmp(name, kClsidNames[i]) == 0) return i;
  return kClsidUnknown;
}
