#pragma once
// An in-engine movie of the 3D world: the actors of a cast file (meshes posed by their take
// files) staged at a terrain point, the camera work of a camera take with its cuts, and an
// optional music stream. The movie time in milliseconds is the frame number of the cut curve,
// of the camera curves and of the actors' takes. The World drives it through its movie states.
#include <cstdint>
#include <string>
#include <vector>

#include "core/handle.h"
#include "mesh/camera_take.h"
#include "mesh/mesh_controller_ex.h"
#include "mesh/take_controller.h"
#include "platform/gfx/d3dx9math.h"
#include "binding/sqrat_object.h"
#include "world3d/character_definition.h"

class Camera;

struct MovieActor {
  std::vector<CTakeController*> takes;  // one per take file; null for one that did not load
  CMeshControllerEx* mesh = nullptr;
};

class MovieData {
 public:
  MovieData() { platform::D3DXMatrixIdentity(&pointMatrix); }
  ~MovieData() { Discard(); }
  MovieData(const MovieData&) = delete;
  MovieData& operator=(const MovieData&) = delete;

  // Builds the movie of an already read cast: its actors, camera take and cuts, the music
  // stream queued (none for an empty name), the staging point from the terrain, the camera's
  // look-at point on it and the end callback; then time 0.
  void Load(CharacterDefinition definition, const std::string& soundFile, const Sqrat::Object& callback,
            const CMeshControllerEx& terrain, Camera& camera);
  // Moves the movie to t ms: the end flag, the cut, the camera and every actor's take frame.
  void SetTime(uint32_t t, Camera& camera);
  // Every actor's take tree evaluated at its current frame.
  void EvaluateActors();
  // Queues the actors for drawing; marks the movie ready, or its end seen.
  void QueueActors();
  // Starts the music when there is some.
  void PlaySound();
  // Drops the actors, runs the end callback once and stops the music.
  void Release();
  // Release without the callback (the world goes).
  void Discard() {
    endCallback.Release();
    Release();
  }


  bool playing = false;
  bool ended = false;
  bool ready = false;
  CharacterDefinition cast;
  Handle sound;
  std::vector<MovieActor> actors;
  int32_t actorCount = 0;
  CCameraTakeSet cameraTakes;
  const NamespaceProperty::TCurveKey<int32_t>* cuts = nullptr;
  int32_t cutIndex = 0;
  uint32_t cutTime = 0;
  int32_t currentCamera = -1;
  uint32_t startTime = 0;
  uint32_t currentTime = 0;
  uint32_t endTime = 0;
  platform::D3DXMATRIX pointMatrix;
  Sqrat::Function endCallback;

 private:
  void DropActors();
  static void StopSound(Handle& handle);
};
