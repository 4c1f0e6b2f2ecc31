#pragma once
// Meshes made in memory for the 3D frame's tests and benchmarks: boxes, spheres and planes as
// device buffers (one per kind of vertex data, as the render queues take them) with one subset
// and one material, and the render record that queues them. Also the small test scene: a lit
// box and a sphere on a plane under a sky dome, with a fog volume and a point light.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx9math.h"
#include "render/manager/render_manager.h"
#include "render/texture_manager.h"

namespace testsupport {

using platform::FAILED;
using platform::SUCCEEDED;
using platform::UINT;

struct SceneMesh {
  std::vector<platform::D3DXVECTOR3> positions, normals;
  std::vector<platform::D3DXVECTOR2> uvs;
  std::vector<uint16_t> indices;

  RenderMaterial material;
  RenderSubset subset;
  RenderNode node;
  platform::D3DXMATRIX bones[1];

  SceneMesh() = default;
  SceneMesh(const SceneMesh&) = delete;
  SceneMesh& operator=(const SceneMesh&) = delete;
  ~SceneMesh() { Release(); }

  void Release() {
    auto drop = [](auto*& b) {
      if (b) b->Release();
      b = nullptr;
    };
    drop(node.streams.position);
    drop(node.streams.normal);
    drop(node.streams.blend);
    drop(node.streams.texCoord[0]);
    drop(node.streams.indices);
  }

  void Quad(const platform::D3DXVECTOR3& o, const platform::D3DXVECTOR3& u, const platform::D3DXVECTOR3& v, int steps) {
    platform::D3DXVECTOR3 n;
    platform::D3DXVec3Cross(&n, &u, &v);
    platform::D3DXVec3Normalize(&n, &n);
    const uint16_t base = uint16_t(positions.size());
    for (int j = 0; j <= steps; ++j)
      for (int i = 0; i <= steps; ++i) {
        const float s = float(i) / float(steps), t = float(j) / float(steps);
        positions.push_back(o + u * s + v * t);
        normals.push_back(n);
        uvs.push_back(platform::D3DXVECTOR2(s * float(steps), t * float(steps)));
      }
    for (int j = 0; j < steps; ++j)
      for (int i = 0; i < steps; ++i) {
        const uint16_t a = uint16_t(base + j * (steps + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + steps + 1),
                       d = uint16_t(c + 1);
        indices.insert(indices.end(), {a, d, b, a, c, d});  // clockwise seen from the normal's side: front faces
      }
  }

  // A box centred on the origin.
  void Box(float hx, float hy, float hz, int steps = 1) {
    using V = platform::D3DXVECTOR3;
    Quad(V(-hx, -hy, hz), V(2 * hx, 0, 0), V(0, 2 * hy, 0), steps);   // top
    Quad(V(-hx, hy, -hz), V(2 * hx, 0, 0), V(0, -2 * hy, 0), steps);  // bottom
    Quad(V(-hx, -hy, -hz), V(2 * hx, 0, 0), V(0, 0, 2 * hz), steps);  // -y
    Quad(V(hx, hy, -hz), V(-2 * hx, 0, 0), V(0, 0, 2 * hz), steps);   // +y
    Quad(V(hx, -hy, -hz), V(0, 2 * hy, 0), V(0, 0, 2 * hz), steps);   // +x
    Quad(V(-hx, hy, -hz), V(0, -2 * hy, 0), V(0, 0, 2 * hz), steps);  // -x
  }

  // A sphere centred on the origin; inside-out turns it into a dome seen from within.
  void Sphere(float radius, int rings, int segments, bool insideOut = false) {
    const float pi = 3.14159265f;
    const uint16_t base = uint16_t(positions.size());
    for (int r = 0; r <= rings; ++r)
      for (int s = 0; s <= segments; ++s) {
        const float theta = pi * float(r) / float(rings), phi = 2 * pi * float(s) / float(segments);
        const platform::D3DXVECTOR3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
        positions.push_back(n * radius);
        normals.push_back(insideOut ? -n : n);
        uvs.push_back(platform::D3DXVECTOR2(float(s) / float(segments), float(r) / float(rings)));
      }
    for (int r = 0; r < rings; ++r)
      for (int s = 0; s < segments; ++s) {
        const uint16_t a = uint16_t(base + r * (segments + 1) + s), b = uint16_t(a + 1), c = uint16_t(a + segments + 1),
                       d = uint16_t(c + 1);
        if (insideOut)
          indices.insert(indices.end(), {a, d, b, a, c, d});
        else
          indices.insert(indices.end(), {a, b, d, a, d, c});
      }
  }

  template <class T>
  static platform::IDirect3DVertexBuffer9* Buffer(platform::IDirect3DDevice9* device, const std::vector<T>& data) {
    platform::IDirect3DVertexBuffer9* b = nullptr;
    const UINT bytes = UINT(data.size() * sizeof(T));
    if (FAILED(device->CreateVertexBuffer(bytes, 0, 0, platform::D3DPOOL_MANAGED, &b, nullptr)) || !b) return nullptr;
    void* p = nullptr;
    if (SUCCEEDED(b->Lock(0, bytes, &p, 0))) {
      std::memcpy(p, data.data(), bytes);
      b->Unlock();
    }
    return b;
  }

  // Device buffers and the record: placed at (x, y, z), drawn with the technique, skinned with
  // one bone when asked (so that the skinned passes can draw it too).
  void Upload(platform::IDirect3DDevice9* device, float x, float y, float z, int32_t technique, bool skinned = false) {
    Release();
    node.nodeClass = kRenderNodeMesh;
    node.streams.position = Buffer(device, positions);
    node.streams.normal = Buffer(device, normals);
    node.streams.texCoord[0] = Buffer(device, uvs);
    if (skinned) {
      struct Blend {
        float w[3];
        uint8_t i[4];
      };
      node.streams.blend = Buffer(device, std::vector<Blend>(positions.size(), Blend{{1, 0, 0}, {0, 0, 0, 0}}));
    }
    const UINT bytes = UINT(indices.size() * 2);
    if (SUCCEEDED(device->CreateIndexBuffer(bytes, 0, platform::D3DFMT_INDEX16, platform::D3DPOOL_MANAGED,
                                            &node.streams.indices, nullptr))) {
      void* p = nullptr;
      if (SUCCEEDED(node.streams.indices->Lock(0, bytes, &p, 0))) {
        std::memcpy(p, indices.data(), bytes);
        node.streams.indices->Unlock();
      }
    }
    subset.startIndex = 0;
    subset.minIndex = 0;
    subset.vertexCount = uint32_t(positions.size());
    subset.primitiveCount = uint32_t(indices.size() / 3);
    subset.materials[0] = &material;
    node.subsets = &subset;
    node.subsetCount = 1;
    node.technique = technique;
    node.lodMask = 1;
    Place(x, y, z);
    if (skinned) {
      node.bones = bones;
      node.boneCount = 1;
    }
  }

  void Place(float x, float y, float z) {
    platform::D3DXMatrixTranslation(&node.world, x, y, z);
    bones[0] = node.world;
    float r = 0;
    for (const auto& p : positions) r = std::max(r, platform::D3DXVec3Length(&p));
    node.centre = platform::D3DXVECTOR4(x, y, z, 0);
    node.radius = r;
  }
};

// A texture of one colour, or a checker of two, registered with the texture manager.
inline Handle SolidTexture(CTextureManager& textures, platform::IDirect3DDevice9* device, uint32_t argb,
                           uint32_t second = 0, int squares = 0) {
  platform::IDirect3DTexture9* t = nullptr;
  if (FAILED(device->CreateTexture(64, 64, 1, 0, platform::D3DFMT_A8R8G8B8, platform::D3DPOOL_MANAGED, &t, nullptr)) || !t)
    return {};
  platform::D3DLOCKED_RECT locked{};
  if (SUCCEEDED(t->LockRect(0, &locked, nullptr, 0))) {
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool odd = squares > 0 && ((x * squares / 64 + y * squares / 64) & 1);
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = odd ? second : argb;
      }
    t->UnlockRect(0);
  }
  return textures.RegisterTexture(t);
}

// The environment of the test scene at a sun altitude and azimuth (degrees).
inline void SceneEnvironment(RenderManager& m, float altitude, float azimuth) {
  EnvironmentParameter& e = m.environment.current;
  e.textureAlpha = 1;
  e.shadowAlpha0 = 0.7f;
  e.ambient[0] = 0.02f, e.ambient[1] = 0.02f, e.ambient[2] = 0.04f;
  e.gaussVariance = 6;
  e.minLuminance = 0.0f;
  e.maxLuminance = 1.0f;
  e.luminanceAdjustMin = -1, e.luminanceAdjustMax = 1;
  e.lightmapAdjustMin = -1, e.lightmapAdjustMax = 1;
  e.sampleCount = 4;
  e.planetRadius = 10;
  e.atmosphere = 0.25f;
  e.cameraHeight = 0.01f;
  e.rayleigh = 0.0025f;
  e.mie = 0.0010f;
  e.sunIntensity = 20;
  e.exposure = 2;
  e.scaleDepth = 0.25f;
  e.hgConstant = -0.99f;
  e.distanceFactor = 1;
  e.altitude = altitude;
  e.azimuth = azimuth;
  m.environment.from = m.environment.to = e;
}

// The test scene: camera, meshes and light; Queue fills the render manager's queues.
struct TestScene {
  SceneMesh plane, box, sphere, fog, sky;
  Handle checker, red, white;
  LightRecord light;
  platform::D3DXVECTOR3 eye{0, -300, 260}, at{0, 700, 60};

  void Build(platform::IDirect3DDevice9* device, CTextureManager& textures) {
    checker = SolidTexture(textures, device, 0xFF8A9A7Au, 0xFF5E6E52u, 8);
    red = SolidTexture(textures, device, 0xFFC04030u);
    white = SolidTexture(textures, device, 0xFFFFFFFFu);
    plane.Quad(platform::D3DXVECTOR3(-16000, -1000, 0), platform::D3DXVECTOR3(32000, 0, 0),
               platform::D3DXVECTOR3(0, 17000, 0), 34);
    plane.material.textures[1] = checker;
    plane.Upload(device, 0, 0, 0, 1);
    box.Box(110, 110, 110, 2);
    box.material.textures[1] = red;
    box.Upload(device, -120, 650, 110, 0, true);
    sphere.Sphere(90, 16, 24);
    sphere.material.textures[1] = white;
    sphere.Upload(device, 260, 820, 90, 0);
    sphere.node.renderFlags = kRenderFlagAdditive;  // luminous: also into the glow buffer
    fog.Box(260, 200, 120, 1);
    fog.Upload(device, 420, 420, 60, 13);
    fog.material.diffuse[0] = 0.7f, fog.material.diffuse[1] = 0.75f, fog.material.diffuse[2] = 0.85f;
    sky.Sphere(9000, 12, 24, true);
    sky.Upload(device, 0, 0, 0, -1);
    light.type = 0;
    light.centre[0] = -10, light.centre[1] = 500, light.centre[2] = 140, light.centre[3] = 1;
    light.colour[0] = 1.0f, light.colour[1] = 0.55f, light.colour[2] = 0.2f, light.colour[3] = 1;
    light.radius = 380;
  }

  // Gives the textures back to the manager; the meshes release their buffers themselves.
  void ReleaseTextures(CTextureManager& textures) {
    for (Handle* h : {&checker, &red, &white}) {
      if (!h->IsNull()) textures.ReleaseTexture(*h);
      *h = Handle{};
    }
  }

  void Camera(RenderManager& m) {
    platform::D3DXMATRIX view, projection, vp;
    const platform::D3DXVECTOR3 up(0, 0, 1);
    platform::D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    // The camera's aspect is the 800 × 600 window's; the 1280 × 720 picture is stretched to it.
    platform::D3DXMatrixPerspectiveFovRH(&projection, 3.14159265f / 3, 4.0f / 3.0f, 10, 20000);
    platform::D3DXMatrixMultiply(&vp, &view, &projection);
    platform::D3DXVECTOR3 dir = at - eye;
    platform::D3DXVec3Normalize(&dir, &dir);
    m.SetCamera(vp, eye, dir, 10, 20000);
  }

  void Queue(RenderManager& m) {
    m.ClearQueues();
    Camera(m);
    sky.Place(eye.x, eye.y, eye.z);
    const uint32_t show = 1 | kShowShadowCasters | kShowShadowReceivers;
    for (SceneMesh* s : {&plane, &box, &sphere, &fog}) m.AddMeshNode(&s->node, show, 0, 0);
    m.AddShadowCaster(&box.node, 29);  // its normals take the point light
    m.AddMeshNodeToPass(&sky.node, 31, 1, 0, 0);
    m.lightCount = 0;
    m.AddLight(light);
  }
};

}  // namespace testsupport
