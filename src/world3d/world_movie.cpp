// The World's movie states: 4 waits for the movie's first frame and its textures, 5 plays it
// with the fades, and the end returns to the running or paused state.
#include <cstdio>

#include "platform/system.h"
#include "render/manager/render_manager.h"
#include "render/texture_manager.h"
#include "world3d/world.h"

namespace {

constexpr int32_t kFrameMs = 16;
constexpr float kMovieLuminanceAdjust = 20.0f;

}  // namespace

uint32_t World::MovieClock() const { return movieClock ? movieClock() : platform::TimeGetTime(); }

bool World::PlayMovie(const std::string& castFile, const std::string& soundFile, Sqrat::Object callback) {
  return PlayMovieFade(castFile, soundFile, 1000, 1000, callback);
}

bool World::PlayMovieFade(const std::string& castFile, const std::string& soundFile, int32_t fadeIn, int32_t fadeOut,
                          Sqrat::Object callback) {
  QZ::CCriticalSectionLock lock(worldLock);
  // The cast is read before anything changes, so a damaged file leaves a running movie be.
  CharacterDefinition cast;
  if (!cast.Load(castFile.c_str())) {
    movieError = cast.error;
    std::fprintf(stderr, "PlayMovie: %s\n", movieError.c_str());
    return false;
  }
  movieError.clear();
  // A movie still playing ends first: its actors, music and callback go with it.
  if (state == 4 || state == 5) FinishMovie();
  movie.Load(std::move(cast), soundFile, callback, terrain, camera);
  fadeInLength = fadeCounter = fadeIn;
  fadeOutLength = fadeOut;
  SetState(4);
  camera.SetMode(-1);
  isPlayingMovie = true;
  movieTime = 0;
  framePrepared = true;
  return true;
}

bool World::StopMovie() {
  QZ::CCriticalSectionLock lock(worldLock);
  // The movie ends here and now: its first frame, its fade-out and the draw step that would
  // see it ended all belong to later frames of this same thread.
  movie.ended = true;
  movie.ready = false;
  FinishMovie();
  return true;
}

void World::FinishMovie() {
  const int32_t back = pause ? 1 : 0;
  if (state != back) SetState(back);
  camera.SetMode(0);
  // Over before the callback runs, which may start the next movie.
  isPlayingMovie = false;
  movie.Release();
}

void World::MovieStartUpdate() {
  movieTime = 0;
  if (movie.ready && CTextureManager::Instance().PendingCount() == 0) {
    movie.PlaySound();
    movie.startTime = MovieClock();
    movie.playing = true;
    SetState(5);
  }
  QZ::CCriticalSectionLock lock(worldLock);
  MovieTransforms();
  framePrepared = true;
}

void World::MoviePlayingUpdate() {
  CameraInput input;
  ReadCameraHostInput(input);
  if (input.buttons[1]) movie.ended = true;
  if (movie.ended) {
    bool fading = false;
    if (fadeOutLength != 0) {
      alpha = float(fadeCounter) / float(fadeOutLength);
      if (fadeCounter < fadeOutLength) {
        fadeCounter += kFrameMs;
        fading = true;
      } else {
        fadeCounter = fadeOutLength;
      }
    }
    if (!fading) {
      movie.ready = false;
      if (!movie.playing) {
        FinishMovie();
        return;
      }
    }
  } else {
    if (fadeInLength != 0) {
      alpha = float(fadeCounter) / float(fadeInLength);
      fadeCounter = fadeCounter > kFrameMs ? fadeCounter - kFrameMs : 0;
    }
    movieTime = int32_t(movie.currentTime);
  }
  QZ::CCriticalSectionLock lock(worldLock);
  if (!movie.ended) {
    movie.SetTime(MovieClock() - movie.startTime, camera);
    camera.Update();
  }
  time.Update();
  MovieTransforms();
  framePrepared = true;
}

void World::MovieTransforms() {
  camera.UpdateMatrices();
  movie.EvaluateActors();
}

bool World::MovieRenderPrep() {
  if (!framePrepared) return true;
  if (!worldLock.TryEnter()) return false;
  const bool wasReady = movie.ready;
  RenderManager& manager = RenderManager::Instance();
  camera.UpdateDrawMatrices();
  time.SelectRow();
  manager.ClearQueues();
  manager.SetCamera(camera.viewProjection, camera.vEye, camera.vDir, camera.nearPlane, camera.farPlane);
  EnvironmentState& e = manager.environment;
  // During a movie alpha is its fade, the cover over the picture (1 black, 0 clear); the
  // renderer's screen alpha is the share of the picture that shows.
  e.screenColour[0] = red, e.screenColour[1] = green, e.screenColour[2] = blue, e.screenColour[3] = 1.0f - alpha;
  e.adaptationStep = kMovieLuminanceAdjust;
  movie.QueueActors();
  QueueLights();
  QueueTerrainAndSky();
  worldLock.Leave();
  return wasReady;
}
