#pragma once
// Bodies made around the first mesh of a model: the rigid body of an item.
#include <btBulletDynamicsCommon.h>

#include "platform/gfx/d3dx9math.h"

class CMeshControllerEx;
class CMeshControllerNode;

// The controller node whose source is the first geometry node: the root itself, else depth
// first among its descendants (a node before its children). Null when there is none.
CMeshControllerNode* FirstMeshNode(CMeshControllerNode* node);

// Places the model at the origin (world matrices from identity), then makes a box of at least
// 16 units of half extent per axis around the first mesh's bounds, of mass 0.005, its centre
// of mass at the bounds' centre (the drawn placement is the model's own). The offset matrix
// is identity. Null when the model has no mesh.
btRigidBody* CreateItemBody(CMeshControllerEx& model, platform::D3DXMATRIX* offset);
