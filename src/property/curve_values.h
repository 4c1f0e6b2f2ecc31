#pragma once
// The value types of animation curves, with the D3DX layouts: three floats x, y, z and
// four floats x, y, z, w.
struct D3DXVECTOR3 {
  float x = 0, y = 0, z = 0;
};
struct D3DXQUATERNION {
  float x = 0, y = 0, z = 0, w = 0;
};
