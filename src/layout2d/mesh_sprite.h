#pragma once
// A mesh standing where a 2D sprite would: the mesh tree of a mesh controller drawn with the
// renderer's 2D base effect, in one colour, under the world matrix its transform face builds.
#include <cstdint>
#include <set>

#include "layout2d/sprite.h"
#include "platform/gfx/d3dx9math.h"

class CMeshController;
class CMeshControllerNode;

class CMeshSprite : public IRender, public IColor, public ITransform {
 public:
  CMeshSprite();
  ~CMeshSprite() override = default;

  // Draws controller's tree (not owned) in opaque white from an identity transform.
  void SetMesh(CMeshController* controller);

  platform::HRESULT Render() override;
  platform::HRESULT RenderWithMatrix(const platform::D3DXMATRIX* matrix) override;
  platform::HRESULT RenderAt(float x, float y, float z) override;

  void SetColor(platform::D3DCOLOR colour) override { this->colour = colour; }
  // Each byte × the other's / 255, rounding down.
  void ModulateColor(platform::D3DCOLOR colour) override;

  // Every product puts the new matrix on the right: it applies after what is there.
  void ResetTransform() override;
  void SetTransform(const platform::D3DXMATRIX* matrix) override;
  void Scale(float x, float y, float z) override;
  // Degrees: yaw about y, pitch about x, roll about z.
  void Rotate(float yaw, float pitch, float roll) override;
  void Translate(float x, float y, float z) override;
  void MultiplyTransform(const platform::D3DXMATRIX* matrix) override;

  CMeshController* controller = nullptr;
  platform::D3DCOLOR colour = 0xFFFFFFFF;
  platform::D3DXMATRIX world;
  // The geometry nodes of the tree, as collected by SetMesh.
  std::set<const CMeshControllerNode*> drawNodes;

 private:
  void CollectMeshNodes(const CMeshControllerNode* node);
  platform::HRESULT Draw(const platform::D3DXMATRIX& w);
  void DrawNode(const CMeshControllerNode* node);
};
