/*
 * Keeps the list of started acts and carries each from file to screen. CreateAct loads an act,
 * lends it the 3D scene's picture and gives it a player; UpdateActs steps the players, RenderActs
 * prepares and draws them in list order, and ReleaseActs empties the list and deletes the records.
 * The list is shared by all of these and has no lock of its own.
 */
#include "act/act_data.h"

#include <mutex>

#include "act/act.h"
#include "act/act_resource.h"
#include "platform/gfx/d3d9.h"
#include "render/graphics_device.h"
#include "render/manager/render_manager.h"
#include "render/renderer.h"

using NamespaceGlobal::ActData;

namespace {

std::list<ActData*>& Acts() {
  static std::list<ActData*> acts;
  return acts;
}

// The 3D scene's colour target lent to every started act; it is never the act's to release.
CActResource2D* NewSceneTargetResource() {
  auto* resource = new CActResource2D;
  resource->resourceID = kSceneTargetResourceID;
  resource->stName = kSceneTargetResourceName;
  resource->texture = RenderManager::Instance().SceneColourTarget();
  resource->image_width = resource->image_height = 256;
  resource->src_x = resource->src_y = 0;
  resource->src_width = resource->src_height = 256;
  // This flag, with no texture file name set here, is what makes CAct::ReleaseResources and
  // RestoreResources pass the picture over.
  resource->sharedTexture = true;
  resource->sourceRectUnset = true;
  return resource;
}

void DeleteActData(ActData* data) {
  delete data->actRef;
  // Both pointers are nulled because deleting data runs ~ActData, which deletes them again; on
  // null that does nothing.
  data->actRef = nullptr;
  delete data->act;
  data->act = nullptr;
  DeleteActPlayer(data->player);
  delete data;
}

// An opaque black rectangle in screen pixels, corners shifted by half a pixel.
void DrawBand(CRenderer& renderer, float left, float top, float right, float bottom) {
  CRenderer::ScreenVertex v[4] = {
      {left - 0.5f, top - 0.5f, 0.5f, 1.0f, 0xFF000000u},
      {right - 0.5f, top - 0.5f, 0.5f, 1.0f, 0xFF000000u},
      {left - 0.5f, bottom - 0.5f, 0.5f, 1.0f, 0xFF000000u},
      {right - 0.5f, bottom - 0.5f, 0.5f, 1.0f, 0xFF000000u},
  };
  renderer.DrawPrimitive(platform::D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0], CRenderer::kScreenFvf, Handle{});
}

}  // namespace

NamespaceGlobal::ActData::~ActData() {
  delete actRef;
  delete act;
  DeleteActPlayer(player);
}

const std::list<ActData*>& ActList() { return Acts(); }

int32_t CreateAct(const char* file) {
  auto* data = new ActData;
  data->act = new CAct;
  CAct::LoadFile(file, data->act);
  data->act->LoadResources(nullptr);
  // Added after LoadResources, which would otherwise try to load this borrowed texture as one of
  // the act's own.
  data->act->resources.push_back(NewSceneTargetResource());
  data->actRef = new CActRef(data->act);
  data->player = CActPlayer::Create(data->actRef);
  BindActingPlayer(Sqrat::DefaultVM, data->player.get());
  Acts().push_back(data);
  return 1;
}

void UpdateActs() {
  for (ActData* data : Acts()) {
    if (!data->player) continue;
    data->player->IncrementFrame();
    data->player->Update();
  }
}

bool RenderActs() {
  // Runs before the device check, so players are prepared even with graphics off.
  for (ActData* data : Acts())
    if (data->player) data->player->PrepareDraw();

  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  CRenderer& renderer = CRenderer::Instance();
  // Without a device (a run with graphics off) there is nothing to draw.
  if (!renderer.IsInitialized() || !graphics.device) return true;
  graphics.deviceLock.Enter();
  if (platform::FAILED(graphics.device->BeginScene())) {
    graphics.deviceLock.Leave();
    return false;
  }
  const int32_t screenWidth = graphics.requestedWidth;
  const int32_t screenHeight = graphics.requestedHeight;
  // With a picture 960 high and 720 requested, band is 120: Render gets 120, and the black bars
  // cover 0 to 120 and 840 down to the back buffer's height.
  const int32_t band = (graphics.pictureHeight - screenHeight) / 2;

  renderer.SetAlphaState(true, false);
  renderer.SetZState(false, false);
  renderer.SetCullMode(platform::D3DCULL_NONE);
  renderer.SetBlendMode(1);
  renderer.SetTextureFilter(1);

  for (ActData* data : Acts())
    if (data->player) data->player->Render(static_cast<float>(band));

  // Drawn after the acts, so the bands hide anything the acts drew in those strips.
  if (band != 0) {
    const float right = static_cast<float>(screenWidth);
    DrawBand(renderer, 0, 0, right, static_cast<float>(band));
    DrawBand(renderer, 0, static_cast<float>(screenHeight + band), right,
             static_cast<float>(graphics.presentParameters.BackBufferHeight));
  }
  renderer.EndScene();
  return true;
}

void ReleaseActs() {
  std::list<ActData*> acts;
  // The list is emptied first, so code running during the deletes finds no half-deleted act in it.
  acts.swap(Acts());
  for (ActData* data : acts) DeleteActData(data);
}
