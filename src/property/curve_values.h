#pragma once
// The value types of animation curves: the D3DX vector and quaternion of the graphics layer
// (three floats x, y, z and four floats x, y, z, w).
#include "platform/gfx/d3dx9math.h"

using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;
