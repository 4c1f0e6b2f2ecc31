#pragma once
// The rigid body of an item: a small box around the item's first mesh, light enough to be
// pushed around by everything else.
#include "platform/gfx/d3dx9math.h"

class btRigidBody;
class CMeshController;

// A box of the first geometry node's bounds (at least 16 units from the centre on every
// axis) whose centre of mass sits at the bounds' centre; offset is identity. Null when the
// controller holds no geometry.
btRigidBody* CreateItemBody(CMeshController& meshController, platform::D3DXMATRIX* offset);
