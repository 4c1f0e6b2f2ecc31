#pragma once
// What the meshes hand to the render queues: one plain record per drawable node of a mesh
// controller's tree, owned by whoever draws it (the mesh controller keeps one per node and
// refreshes it every frame). The render manager walks these trees, culls and picks the level
// of detail, queues the records into its passes, sorts them and draws them; it never keeps a
// record beyond the frame.
//
// A tree is linked through firstChild/nextSibling. Only records of class kRenderNodeMesh are
// drawn; a kRenderNodeRoot record (a linked mesh root) carries the level-of-detail bands that
// decide the masks of its subtree; any other class just passes its children on.
//
// Vertex data: one buffer per kind of vertex data, each tightly packed (positions 12 bytes,
// normals 12, blend weights + indices 16 = three floats then four bytes, texture coordinates 8,
// colours 4 as A8R8G8B8). A pass builds its own vertex declaration from its vertex shader's
// inputs and binds the buffers it needs to streams 0 (position), 1 (normal), 2 (blend),
// 3/5 (first/second texture coordinates) and 4/6 (first/second colours); a missing buffer
// leaves its stream unbound.
#include <cstdint>

#include "core/handle.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx9math.h"

// One material as the passes bind it: the colours and factors of the mesh material and its
// five texture handles by slot (0 ambient, 1 diffuse, 2 emissive, 3 specular, 4 bump); a
// null handle binds no texture.
struct RenderMaterial {
  float ambient[4] = {1, 1, 1, 1};
  float diffuse[4] = {1, 1, 1, 1};
  float emissive[4] = {0, 0, 0, 0};
  float specular[4] = {0, 0, 0, 0};
  float shininess = 0;
  float specularFactor = 0;
  float reflectionFactor = 0;
  float opacity = 0;
  Handle textures[5] = {};
};

// One draw subset: an indexed triangle list with base vertex 0. materials[n] is the subset's
// n-th material (semantics ...Texture0 to ...Texture3 and the colour semantics read entry 0);
// a null entry, as for a material that no longer resolves, binds null textures and leaves
// the colour parameters as they were.
struct RenderSubset {
  uint32_t startIndex = 0;
  uint32_t minIndex = 0;
  uint32_t vertexCount = 0;
  uint32_t primitiveCount = 0;
  const RenderMaterial* materials[4] = {};
};

struct RenderStreams {
  platform::IDirect3DVertexBuffer9* position = nullptr;  // FLOAT3
  platform::IDirect3DVertexBuffer9* normal = nullptr;    // FLOAT3 of the first layer
  platform::IDirect3DVertexBuffer9* blend = nullptr;     // FLOAT3 weights + UBYTE4 indices of the first skin
  platform::IDirect3DVertexBuffer9* texCoord[2] = {};    // FLOAT2 of the first and second layers
  platform::IDirect3DVertexBuffer9* colour[2] = {};      // UBYTE4 of the first and second layers
  platform::IDirect3DIndexBuffer9* indices = nullptr;    // 16- or 32-bit
};

// Classes of a record.
enum RenderNodeClass : int32_t {
  kRenderNodeRoot = 0,   // linked mesh root: recomputes the masks of its subtree
  kRenderNodeOther = 1,  // transform only
  kRenderNodeMesh = 2,   // geometry: queued and drawn
};

// Node flags that queue a node a second time.
enum : uint32_t {
  kRenderFlagOutline = 2,   // also into the outline pass
  kRenderFlagAdditive = 8,  // also into the additive pass
};
// Mesh flag: the node casts no shadow.
constexpr uint32_t kRenderMeshNoShadow = 0x400;

// Show-mask bits beyond the three level-of-detail bands.
enum : uint32_t {
  kShowShadowCasters = 0x10,  // queue shadow casters
  kShowShadowReceivers = 0x20,  // the scene receives shadows
};

struct RenderNode;

// Texture streaming of a node, called while the queues are built: the owner starts loading
// the node's textures (it sets texturesRequested, and texturesReady with the technique once
// all have arrived) or drops them again.
class IRenderNodeTextures {
 public:
  virtual ~IRenderNodeTextures() = default;
  virtual void PrepareTextures(RenderNode& node) = 0;
  virtual void ReleaseTextures(RenderNode& node) = 0;
};

struct RenderNode {
  int32_t nodeClass = kRenderNodeOther;
  RenderNode* firstChild = nullptr;
  RenderNode* nextSibling = nullptr;

  // kRenderNodeRoot: distance bands of the three levels of detail and the band margin.
  float lodNear[3] = {};
  float lodFar[3] = {};
  float lodMargin = 0;

  // Both classes: the world-space bounding sphere (the root's is its whole tree's).
  platform::D3DXVECTOR4 centre{0, 0, 0, 0};  // w unused (the MeshCenter semantic sends all four)
  float radius = 0;

  // kRenderNodeMesh.
  platform::D3DXMATRIX world{};
  uint8_t lodMask = 0;          // bands 0-2 the mesh belongs to
  uint32_t meshFlags = 0;       // kRenderMeshNoShadow
  uint32_t renderFlags = 0;     // kRenderFlagOutline, kRenderFlagAdditive
  int32_t technique = -1;       // pass index of the pass table, negative for none
  bool visible = true;
  bool texturesReady = true;
  bool texturesRequested = false;
  RenderStreams streams;
  const RenderSubset* subsets = nullptr;
  int32_t subsetCount = 0;
  const platform::D3DXMATRIX* bones = nullptr;  // skinning palette (world × offset per bone)
  int32_t boneCount = 0;
  IRenderNodeTextures* textureSource = nullptr;  // null: textures are always ready

  // Written by the render manager when a pass is sorted: distance from the camera to the
  // bounding sphere.
  float sortKey = 0;
};

// A billboard the 3D world queues: drawn in its pass through the world matrix with its
// texture and colour.
class IRenderBillboard {
 public:
  virtual ~IRenderBillboard() = default;
  virtual Handle BillboardTexture() const = 0;
  // Corners back to their base positions, all four colours := colour, then drawn through the
  // matrix as untransformed 3D positions.
  virtual void DrawBillboard(const platform::D3DXMATRIX& world, uint32_t colour) = 0;
};
