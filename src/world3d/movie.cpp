/*
 * Stages a scripted scene from actor takes, a cut curve and camera curves, all run by one
 * millisecond clock. Load gives back the previous scene, fills the shared members and ends in
 * SetTime(0), which picks the cut and the camera and hands the frame to the takes. EvaluateActors
 * then runs the take trees, and QueueActors reads the pelvis matrix from them when it queues the
 * actors, so a frame needs the three in that order. Release takes the scene apart and runs the end
 * callback, which may call Load again.
 */
#include "world3d/movie.h"

#include <cstdio>

#include "mesh/resource_managers.h"
#include "render/manager/render_manager.h"
#include "sound/bgm.h"
#include "world3d/camera.h"
#include "world3d/world_script_call.h"

using platform::D3DXMATRIX;
using platform::D3DXQUATERNION;
using platform::D3DXVECTOR3;

namespace {

constexpr const char* kModelFolder = "data/character/model/";
constexpr const char* kPelvisNode = "Bip01 Pelvis";
constexpr int32_t kShadowPasses[2] = {28, 29};

// Makes an actor of one cast entry; null when its mesh does not load.
CMeshControllerEx* LoadActorMesh(const CharacterModelEntry& entry) {
  auto* mesh = new CMeshControllerEx;
  const std::string file = kModelFolder + entry.name + ".msh";
  if (!mesh->LoadEx(file.c_str(), nullptr, nullptr, nullptr, true)) {
    delete mesh;
    return nullptr;
  }
  mesh->LoadTextures(nullptr);
  return mesh;
}

// A take controller over one take file bound to the mesh; null when the take does not load
// or does not fit.
CTakeController* LoadActorTake(const std::string& takeFile, CMeshControllerEx& mesh) {
  auto* controller = new CTakeController;
  if (!controller->AddTakeFile(takeFile.c_str())) {
    delete controller;
    return nullptr;
  }
  controller->Build();
  mesh.BindTakeController(controller);
  return controller;
}

}  // namespace

void MovieData::Load(CharacterDefinition definition, const std::string& soundFile, const Sqrat::Object& callback,
                     const CMeshControllerEx& terrain, Camera& camera) {
  // Whatever an earlier movie left is given back without its callback.
  DropActors();
  StopSound(sound);
  endCallback.Release();
  cast = std::move(definition);
  for (const CharacterModelEntry& entry : cast.models) {
    CMeshControllerEx* mesh = LoadActorMesh(entry);
    // A model that does not load gets no actor, so actors can be shorter than cast.models and the
    // two must not be indexed together.
    if (!mesh) continue;
    MovieActor actor;
    actor.mesh = mesh;
    for (const std::string& takeFile : entry.takeFiles) actor.takes.push_back(LoadActorTake(takeFile, *mesh));
    actors.push_back(std::move(actor));
  }
  actorCount = int32_t(actors.size());

  cameraTakes = CCameraTakeSet();
  if (!cast.cameraTake.empty()) cameraTakes.LoadFile(cast.cameraTake.c_str());
  // Points into cameraTakes, so it has to be taken again whenever that set is replaced or its
  // curves change.
  cuts = cameraTakes.switchCurves.empty() ? nullptr : &cameraTakes.switchCurves.front();
  cutIndex = 0, cutTime = 0;

  sound = Handle();
  if (!soundFile.empty()) {
    CBgmManager& music = CBgmManager::Instance();
    sound = music.Create();
    // A failed queue gives the handle back and leaves it null, which PlaySound and StopSound both
    // take as no music.
    if (!music.QueueLoad(soundFile, true, 1.0f, sound)) {
      music.Release(sound);
      sound = Handle();
    }
  }

  currentCamera = -1;
  currentTime = 0;
  playing = ended = ready = false;
  std::printf("moviepoint:%s\n", cast.mapPoint.c_str());
  std::fflush(stdout);
  // An unknown point name leaves pointMatrix as it was, from the constructor or the previous
  // movie.
  if (CMeshControllerNode* point = terrain.FindNode(cast.mapPoint)) pointMatrix = point->worldMatrix;

  D3DXVECTOR3 t(pointMatrix._41, pointMatrix._42, pointMatrix._43), scale;
  D3DXQUATERNION q;
  D3DXMatrixDecompose(&scale, &q, &t, &pointMatrix);
  for (MovieActor& actor : actors)
    for (CTakeController* take : actor.takes)
      if (take) take->SetTake("", 0, &t, &q);
  camera.vAt = t;

  endCallback.Release();
  if (callback.GetType() == OT_CLOSURE) endCallback.Assign(Sqrat::RootTable(Sqrat::DefaultVM), callback);
  // Has to be set before SetTime(0) below: with no take lengths it is 0, and 0 >= 0 marks the
  // movie ended at once.
  endTime = cameraTakes.takeLengths.empty() ? 0 : uint32_t(cameraTakes.takeLengths.front());
  startTime = 2147483647;
  SetTime(0, camera);
}

void MovieData::SetTime(uint32_t t, Camera& camera) {
  currentTime = t;
  if (t >= endTime) ended = true;
  if (!cuts || cuts->count <= 0) return;
  // The last cut at or before t, searched on from the cached one unless t went back.
  if (t < cutTime) cutIndex = 0;
  const std::vector<int32_t>& frames = cuts->frames;
  while (size_t(cutIndex + 1) < frames.size() && uint32_t(frames[size_t(cutIndex) + 1]) <= t) ++cutIndex;
  // Kept so that the next call can tell a step back. With cut frames 0, 1000 and 2500, t = 1200
  // leaves index 1; a following t = 900 restarts at 0 and stays there.
  cutTime = t;
  // Cut values count cameras from 1, so value 1 is cameras[0] and value 0 gives -1, which returns
  // before the camera and the takes are touched.
  currentCamera = cuts->values[size_t(cutIndex)] - 1;
  if (currentCamera < 0) return;
  if (size_t(currentCamera) < cameraTakes.cameras.size())
    camera.ApplyTake(cameraTakes.cameras[size_t(currentCamera)], t, pointMatrix);
  for (MovieActor& actor : actors)
    for (CTakeController* take : actor.takes)
      if (take) take->mainTrack.SetFrame(0, t);
}

void MovieData::EvaluateActors() {
  static const D3DXVECTOR3 kUnitScale(1, 1, 1);
  static const D3DXQUATERNION kIdentity(0, 0, 0, 1);
  for (MovieActor& actor : actors)
    for (CTakeController* take : actor.takes)
      if (take && take->root)
        (take->root->evaluator ? take->root->evaluator : CTakeController::EvaluateNode)(take->root, take->rootMatrix,
                                                                                       kUnitScale, kIdentity);
}

void MovieData::QueueActors() {
  if (ended && !ready) {
    playing = false;
    return;
  }
  RenderManager& manager = RenderManager::Instance();
  for (MovieActor& actor : actors) {
    CTakeController* first = actor.takes.empty() ? nullptr : actor.takes.front();
    if (!first || !actor.mesh) continue;
    RenderNode* tree = actor.mesh->RenderTree();
    if (CTakeControllerNode* pelvis = first->FindNode(kPelvisNode)) {
      const D3DXMATRIX& m = pelvis->modelMatrix;
      if (tree) manager.AddMeshControllerByDistance(tree, D3DXVECTOR3(m._41, m._42, m._43));
    } else if (tree) {
      manager.AddMeshNodeLod(tree, 1);
      for (int32_t pass : kShadowPasses) manager.AddShadowCaster(tree, pass);
    }
    if (CMeshControllerNodeEx* root = actor.mesh->RootEx()) root->UpdateWorldMatrix(actor.mesh->worldMatrix);
  }
  ready = true;
}

void MovieData::PlaySound() {
  if (!sound.IsNull()) CBgmManager::Instance().Play(sound);
}

void MovieData::DropActors() {
  playing = false;
  actorCount = 0;
  for (MovieActor& actor : actors) {
    // Unbound first, while mesh and takes are both alive, so that the mesh is not destroyed while
    // bound to a take about to be deleted.
    if (actor.mesh) actor.mesh->BindTakeController(nullptr);
    delete actor.mesh;
    for (CTakeController* take : actor.takes) delete take;
  }
  actors.clear();
  cuts = nullptr;
  currentCamera = -1;
}

void MovieData::StopSound(Handle& handle) {
  if (handle.IsNull()) return;
  CBgmManager& music = CBgmManager::Instance();
  music.StopStream(handle);
  music.Release(handle);
  handle = Handle();
}

void MovieData::Release() {
  DropActors();
  // Everything is taken out before the callback runs: it may start the next movie.
  Sqrat::Function callback = endCallback;
  endCallback.Release();
  // A Load made by the callback may put a new stream into sound, so the old handle is kept apart
  // and stopped afterwards without touching the new one.
  Handle music = sound;
  sound = Handle();
  if (!callback.IsNull()) {
    WorldScriptCall call;
    callback.Execute();
  }
  StopSound(music);
}
