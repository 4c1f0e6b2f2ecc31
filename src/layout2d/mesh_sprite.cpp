/*
 * Draws a tree of mesh nodes through the renderer's 2D base effect, with one tint and one world
 * matrix for the whole tree. The transform calls build up that matrix, and the render calls pass
 * it, with or without a further matrix, to Draw. Draw sets the matrices and the tint on the
 * effect, then DrawNode walks the tree and picks an effect pass for each mesh. SetMesh resets tint
 * and transform, so both must be set after it.
 */
#include "layout2d/mesh_sprite.h"

#include <vector>

#include "mesh/material.h"
#include "mesh/mesh.h"
#include "mesh/mesh_controller.h"
#include "mesh/resource_managers.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace platform;

namespace {
constexpr float kDegree = 0.017453292f;
// Passes of the 2D base effect: positions, with texture coordinates, skinned, skinned with
// texture coordinates.
constexpr int32_t kPassPlain = 0, kPassTextured = 1, kPassSkinned = 4, kPassSkinnedTextured = 5;
}  // namespace

CMeshSprite::CMeshSprite() { D3DXMatrixIdentity(&world); }

void CMeshSprite::SetMesh(CMeshController* newController) {
  controller = newController;
  colour = 0xFFFFFFFF;
  drawNodes.clear();
  if (controller && controller->root) CollectMeshNodes(controller->root);
  ResetTransform();
}

// Gathers the nodes that have a source mesh, parents before children; DrawNode walks the tree
// itself and does not read this set.
void CMeshSprite::CollectMeshNodes(const CMeshControllerNode* node) {
  if (node->SourceMesh()) drawNodes.insert(node);
  for (const CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling) CollectMeshNodes(child);
}

// Multiplies the tint channel by channel, rounding down: 0x80 with 0x80 gives 16384 / 255 = 64, or
// 0x40. White leaves the tint unchanged, and repeated calls accumulate.
void CMeshSprite::ModulateColor(D3DCOLOR m) {
  D3DCOLOR out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= ((((colour >> shift) & 0xFF) * ((m >> shift) & 0xFF)) / 255) << shift;
  colour = out;
}

void CMeshSprite::ResetTransform() { D3DXMatrixIdentity(&world); }
void CMeshSprite::SetTransform(const D3DXMATRIX* matrix) {
  if (matrix) world = *matrix;
}
// New transforms go on the right and so act after the earlier ones: Translate by 10 and then Scale
// by 2 moves the mesh 20, the reverse order only 10.
void CMeshSprite::Scale(float x, float y, float z) {
  D3DXMATRIX m;
  world = world * *D3DXMatrixScaling(&m, x, y, z);
}
void CMeshSprite::Rotate(float yaw, float pitch, float roll) {
  D3DXMATRIX m;
  world = world * *D3DXMatrixRotationYawPitchRoll(&m, yaw * kDegree, pitch * kDegree, roll * kDegree);
}
void CMeshSprite::Translate(float x, float y, float z) {
  D3DXMATRIX m;
  world = world * *D3DXMatrixTranslation(&m, x, y, z);
}
void CMeshSprite::MultiplyTransform(const D3DXMATRIX* matrix) {
  if (matrix) world = world * *matrix;
}

HRESULT CMeshSprite::Render() { return Draw(world); }
// The extra matrix acts after the stored one and is not kept for the next draw.
HRESULT CMeshSprite::RenderWithMatrix(const D3DXMATRIX* matrix) { return Draw(matrix ? world * *matrix : world); }
HRESULT CMeshSprite::RenderAt(float x, float y, float z) {
  D3DXMATRIX m;
  return Draw(world * *D3DXMatrixTranslation(&m, x, y, z));
}

HRESULT CMeshSprite::Draw(const D3DXMATRIX& w) {
  CRenderer& renderer = CRenderer::Instance();
  ID3DXEffect* effect = renderer.baseEffect.effect;
  if (!effect || !renderer.device) return E_FAIL;
  const D3DXMATRIX wvp = w * renderer.viewProjection;
  effect->SetMatrix("mWorld", &w);
  effect->SetMatrix("mWVP", &wvp);
  const float k = 1.0f / 255.0f;
  // D3DCOLOR packs alpha in the top byte, while the effect gets red, green, blue, alpha:
  // 0xFF00FF00 becomes (0, 1, 0, 1).
  const D3DXVECTOR4 c(float((colour >> 16) & 0xFF) * k, float((colour >> 8) & 0xFF) * k, float(colour & 0xFF) * k,
                      float(colour >> 24) * k);
  effect->SetVector("colorDiffuse0", &c);
  if (controller && controller->root) DrawNode(controller->root);
  return S_OK;
}

// Nodes share the matrices set by Draw; no transform of their own is applied here. A node without
// a drawable mesh still has its children drawn.
void CMeshSprite::DrawNode(const CMeshControllerNode* node) {
  CMesh* mesh = node->SourceMesh();
  if (mesh && !mesh->attributes.empty()) {
    CRenderer& renderer = CRenderer::Instance();
    IDirect3DDevice9* device = renderer.device;
    ID3DXEffect* effect = renderer.baseEffect.effect;
    if (IDirect3DIndexBuffer9* indices = mesh->GetIndexBuffer()) {
      device->SetIndices(indices);
    } else {
      // Without an index buffer the indices are passed as 16-bit copies, which hold values up to
      // 65535.
      const std::vector<uint16_t> narrow(mesh->indices.begin(), mesh->indices.end());
      renderer.SetIndexData(uint32_t(narrow.size()), narrow.data());
    }
    renderer.SetVertexData(mesh->positions.data(), 12, uint32_t(mesh->positions.size()), mesh->GetVertexBuffer(), 0);
    int32_t pass = kPassPlain;
    const CSkinController* skin = node->skinControllers.empty() ? nullptr : &node->skinControllers.front();
    // Skinning uses only the first controller and the first skin; with an empty palette the mesh
    // is drawn unskinned.
    if (!mesh->skins.empty() && skin && !skin->palette.empty()) {
      CSkin* data = mesh->skins.front();
      renderer.SetVertexData(data->weights.data(), 16, uint32_t(data->weights.size()), data->GetWeightBuffer(), 2);
      effect->SetMatrixArray("mTransform", skin->palette.data(), uint32_t(skin->palette.size()));
      pass = kPassSkinned;
    }
    bool texturing = false;
    auto* layer = mesh->layers.empty() ? nullptr : dynamic_cast<CLayer*>(mesh->layers.front());
    // Texturing needs both materials on the node and texture coordinates in the mesh's first
    // layer; otherwise the pass without texture coordinates stays chosen.
    if (!node->materials.empty() && layer && layer->texCoordCount > 0) {
      renderer.SetVertexData(layer->texCoords.data(), 8, uint32_t(layer->texCoords.size()), layer->GetStream8Buffer(), 3);
      pass = pass == kPassSkinned ? kPassSkinnedTextured : kPassTextured;
      texturing = true;
    }
    renderer.BeginEffectPass(pass);
    CTextureManager& textures = CTextureManager::Instance();
    for (const CAttribute* subset : mesh->attributes) {
      if (texturing) {
        Handle texture;
        const int32_t i = subset->materialIndices.empty() ? -1 : subset->materialIndices.front();
        if (i >= 0 && size_t(i) < node->materials.size())
          if (CMaterial* material = CMaterialManager::Get(node->materials[size_t(i)]))
            texture = material->textures[CMaterial::kDiffuse];
        // A subset with no usable material sets a null texture, so it does not inherit the
        // previous subset's.
        effect->SetTexture("texDiffuse0", texture.IsNull() ? nullptr : textures.GetBaseTexture(texture));
      }
      // Parameters changed inside an active pass reach the device only after this call.
      effect->CommitChanges();
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, uint32_t(subset->minVertexIndex),
                                   uint32_t(subset->vertexCount), uint32_t(subset->startIndex),
                                   uint32_t(subset->primitiveCount));
    }
    effect->EndPass();
    effect->End();
  }
  for (const CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling) DrawNode(child);
}
