#include <cmath>
#include <string>
#include <vector>

#include "mesh/register_mesh_classes.h"
#include "mesh/resource_managers.h"
#include "sound/bgm.h"
#include "support/character_definition_writer.h"
#include "support/game_folder.h"
#include "support/mesh_builder.h"
#include "support/movie_files.h"
#include "world3d_fixture.h"

namespace world3dtest {
namespace {

uint32_t g_clock = 0;
uint32_t TestClock() { return g_clock; }

// A movie of one second: an actor (a skinned ribbon of two bones whose first bone turns 90
// degrees by 500 ms) staged at the terrain point "stage" at (1000, 0, 0); no camera until 200
// ms, camera 1 to 600 ms, then camera 2.
class MovieTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    RegisterMeshClasses();
    RegisterRootFunction(Sqrat::RootTable(vm), "StopMovieNow", &StopMovieNow);
    testsupport::MeshFileShape actor;
    actor.meshes[0].bones = 2;
    actor.meshes[0].length = 50;
    folder_.Write("data/character/model/actor.msh", testsupport::MeshFile(actor));
    std::unique_ptr<CTake> take(testsupport::MakeChainTake(2, 50, {{"act", 1000, {{{0, 0.0f}, {500, 90.0f}}}}}));
    folder_.Write("data/movie/actor.tak", testsupport::TakeFile(*take));
    testsupport::CameraTakeShape cameraTake;
    testsupport::MovieCamera second;
    second.keys[0].translation = D3DXVECTOR3(0, 300, 100);
    second.keys[0].fieldOfView = 60;
    cameraTake.cameras.push_back(second);
    cameraTake.cameras[0].keys[0].translation = D3DXVECTOR3(-500, 0, 200);
    cameraTake.cuts = {{0, 0}, {200, 1}, {600, 2}};
    folder_.Write("data/movie/scene.cam", testsupport::CameraTakeFile(cameraTake));
    CharacterDefinition cast;
    cast.cameraTake = "data/movie/scene.cam";
    cast.mapPoint = "stage";
    cast.models = {{"actor", {"data/movie/actor.tak"}, {}}, {"nobody", {}, {}}};
    folder_.Write("data/movie/scene.def", testsupport::CharacterDefinitionFile(cast));
    g_clock = 5000;
  }
  static void StopMovieNow() { GetWorld()->StopMovie(); }

  World* MakeStageWorld() {
    CreateWorld(nullptr);
    World* world = GetWorld();
    TerrainShape ground;
    auto* stage = new CMeshNode;
    stage->name = "stage";
    D3DXMatrixTranslation(&stage->matrix, 1000, 0, 0);
    CMeshRoot* root = MakeTerrainRoot({MakeTerrainMesh(ground)});
    root->AppendChild(stage);
    terrain_.reset(root);
    EXPECT_TRUE(world->CreateTerrainFrom(root));
    world->movieClock = &TestClock;
    world->SetState(0);
    Run("ended <- 0; function OnMovieEnd() { ::ended++; }");
    return world;
  }
  // One frame of the program: update, then the draw step; the clock moves 16 ms.
  void Frame(World* world) {
    world->Update();
    world->Render();
    g_clock += 16;
  }

  testsupport::GameFolder folder_{"kn_movie_"};
  std::unique_ptr<CMeshRoot> terrain_;
};

// One frame as the tests see it: the state, the fade value and the end callback's count.
struct FrameRecord {
  int32_t state;
  float alpha;
  int ended;
  bool operator==(const FrameRecord& o) const {
    return state == o.state && std::fabs(alpha - o.alpha) < 1e-6f && ended == o.ended;
  }
};
std::ostream& operator<<(std::ostream& out, const FrameRecord& r) {
  return out << "{" << r.state << ", " << r.alpha << ", " << r.ended << "}";
}

// The frames as runs of equal records.
std::vector<std::pair<FrameRecord, int>> Runs(const std::vector<FrameRecord>& frames) {
  std::vector<std::pair<FrameRecord, int>> runs;
  for (const FrameRecord& f : frames) {
    if (!runs.empty() && runs.back().first == f)
      ++runs.back().second;
    else
      runs.push_back({f, 1});
  }
  return runs;
}

// 0 -> 4 -> 5 -> 0 with a fade-in of 64 ms and a fade-out of 48 ms on a 16 ms frame: the first
// frame only queues the actors (state 4); playback starts on the next; alpha falls from 1 in
// steps of 16/64, the time reaches the end (1000 ms) on the frame at 1008 ms, alpha climbs
// back in steps of 16/48, the draw step sees the end, and the next frame returns to state 0
// with the callback run once.
TEST_F(MovieTest, StateSequenceWithFadesAndCallback) {
  World* world = MakeStageWorld();
  ASSERT_TRUE(Run("ok <- world.PlayMovieFade(\"data/movie/scene.def\", \"\", 64, 48, OnMovieEnd);"));
  EXPECT_EQ(Int("ok"), 1);
  EXPECT_EQ(world->state, 4);
  EXPECT_EQ(world->camera.mode, -1);
  EXPECT_EQ(Int("world.isPlayingMovie"), 1);
  ASSERT_EQ(world->movie.actors.size(), 1u);  // "nobody" has no mesh
  ASSERT_EQ(world->movie.actors[0].takes.size(), 1u);
  CTakeController* take = world->movie.actors[0].takes[0];
  ASSERT_NE(take, nullptr);

  std::vector<FrameRecord> frames;
  std::vector<D3DXVECTOR3> eyes;
  std::vector<int32_t> movieTimes;
  D3DXVECTOR3 boneAtStart, boneAtEnd;
  for (int f = 0; f < 72; ++f) {
    Frame(world);
    frames.push_back({world->state, world->alpha, int(Int("ended"))});
    eyes.push_back(world->camera.vEye);
    movieTimes.push_back(Int("world.movieTime"));
    if (f == 2) boneAtStart = D3DXVECTOR3(take->FindNode("bone1")->modelMatrix.m[3]);
    if (f == 40) boneAtEnd = D3DXVECTOR3(take->FindNode("bone1")->modelMatrix.m[3]);
  }
  const std::vector<std::pair<FrameRecord, int>> expected = {
      {{4, 1, 0}, 1},       {{5, 1, 0}, 2},       {{5, 0.75f, 0}, 1},   {{5, 0.5f, 0}, 1},
      {{5, 0.25f, 0}, 1},   {{5, 0, 0}, 60},      {{5, 1 / 3.0f, 0}, 1}, {{5, 2 / 3.0f, 0}, 1},
      {{5, 1, 0}, 1},       {{0, 1, 1}, 3}};
  EXPECT_EQ(Runs(frames), expected);
  EXPECT_EQ(Int("world.isPlayingMovie"), 0);
  EXPECT_EQ(world->camera.mode, 0);
  EXPECT_TRUE(world->movie.actors.empty());

  // Frame f >= 1 plays t = 16 (f - 1): no camera before 200 ms (the eye stays), camera 1 at
  // the stage (1000, 0, 0) + (-500, 0, 200), camera 2 from 600 ms with its stored y negated.
  EXPECT_EQ(eyes[12], eyes[0]);  // 176 ms
  EXPECT_EQ(eyes[14], D3DXVECTOR3(500, 0, 200));    // 208 ms
  EXPECT_EQ(eyes[39], D3DXVECTOR3(1000, -300, 100));  // 608 ms
  EXPECT_EQ(movieTimes[14], 192);  // the time before this frame's step
  // The actor stands on the stage; its first bone has turned 90 degrees about z by 500 ms.
  EXPECT_NEAR(boneAtStart.x, 1050, 1e-2);
  EXPECT_NEAR(boneAtStart.y, 0, 1e-2);
  EXPECT_NEAR(boneAtEnd.x, 1000, 1e-2);
  EXPECT_NEAR(boneAtEnd.y, 50, 1e-2);
}

// PlayMovie while a movie plays ends that movie first: its callback runs once, its actors and
// takes are given back and its music stream is stopped and released.
TEST_F(MovieTest, PlayDuringAMovieStopsTheFirst) {
  World* world = MakeStageWorld();
  const int32_t takesBefore = CTakeManager::LiveCount();
  ASSERT_TRUE(Run("world.PlayMovie(\"data/movie/scene.def\", \"data/movie/first.ogg\", OnMovieEnd);"));
  const Handle firstSound = world->movie.sound;
  ASSERT_FALSE(firstSound.IsNull());
  for (int f = 0; f < 5; ++f) Frame(world);
  ASSERT_EQ(world->state, 5);
  ASSERT_TRUE(Run("second <- 0; world.PlayMovie(\"data/movie/scene.def\", \"\", function() { ::second++; });"));
  EXPECT_EQ(Int("ended"), 1);
  EXPECT_EQ(world->state, 4);
  EXPECT_EQ(world->movie.actors.size(), 1u);
  EXPECT_TRUE(world->movie.sound.IsNull());
  EXPECT_EQ(CTakeManager::LiveCount(), takesBefore + 1);
  CBgmManager::Instance().ServiceOnce();
  EXPECT_EQ(CBgmManager::Instance().Get(firstSound), nullptr);
  ASSERT_TRUE(Run("world.StopMovie();"));
  EXPECT_EQ(Int("ended * 10 + second"), 11);
  EXPECT_EQ(CTakeManager::LiveCount(), takesBefore);
}

// StopMovie ends the movie within the call, in state 4 (before its first frame was drawn) and
// in state 5; the world returns to state 1 when it was paused. Once no movie plays it still
// returns true.
TEST_F(MovieTest, StopMovieInStartAndPlayingStates) {
  World* world = MakeStageWorld();
  for (const int frames : {0, 1, 2, 10}) {
    SCOPED_TRACE(frames);
    Run("ended <- 0;");
    world->SetPause(frames == 10);
    ASSERT_TRUE(Run("world.PlayMovie(\"data/movie/scene.def\", \"data/movie/first.ogg\", OnMovieEnd);"));
    for (int f = 0; f < frames; ++f) Frame(world);
    EXPECT_EQ(world->state, frames < 2 ? 4 : 5);
    const Handle sound = world->movie.sound;
    ASSERT_TRUE(Run("stopped <- world.StopMovie();"));
    EXPECT_EQ(Int("stopped"), 1);
    EXPECT_EQ(world->state, frames == 10 ? 1 : 0);
    EXPECT_EQ(Int("ended"), 1);
    EXPECT_EQ(Int("world.isPlayingMovie"), 0);
    EXPECT_TRUE(world->movie.actors.empty());
    EXPECT_TRUE(world->movie.sound.IsNull());
    CBgmManager::Instance().ServiceOnce();
    EXPECT_EQ(CBgmManager::Instance().Get(sound), nullptr);
    Frame(world);
    EXPECT_EQ(Int("ended"), 1);
    world->SetPause(false);
  }
  ASSERT_TRUE(Run("again <- world.StopMovie();"));
  EXPECT_EQ(Int("again"), 1);
  EXPECT_EQ(world->state, 0);
}

// A world reset during a movie ends it too: the callback runs, the actors and the music go.
TEST_F(MovieTest, ResetEndsAMovie) {
  World* world = MakeStageWorld();
  ASSERT_TRUE(Run("world.PlayMovie(\"data/movie/scene.def\", \"data/movie/first.ogg\", OnMovieEnd);"));
  for (int f = 0; f < 3; ++f) Frame(world);
  const Handle sound = world->movie.sound;
  ASSERT_TRUE(Run("world.Reset();"));
  EXPECT_EQ(world->state, -1);
  EXPECT_EQ(Int("ended"), 1);
  EXPECT_EQ(Int("world.isPlayingMovie"), 0);
  EXPECT_TRUE(world->movie.actors.empty());
  CBgmManager::Instance().ServiceOnce();
  EXPECT_EQ(CBgmManager::Instance().Get(sound), nullptr);
}

// Cast files that cannot be read are refused with the reason, and nothing changes: not the
// world's state, not a movie already playing.
TEST_F(MovieTest, DamagedCastFilesAreRefused) {
  World* world = MakeStageWorld();
  const std::vector<uint8_t> whole = folder_.Read("data/movie/scene.def");
  std::vector<uint8_t> version2 = whole;
  version2[0] = 2;
  std::vector<uint8_t> hugeCount = whole;
  const size_t modelCount = 4 + 4 + 20 + 4 + 4 + 4 + 5;  // version, camera take, number, names
  hugeCount[modelCount] = hugeCount[modelCount + 1] = hugeCount[modelCount + 2] = 0xFF;
  folder_.Write("data/movie/v2.def", version2);
  folder_.Write("data/movie/short.def", std::vector<uint8_t>(whole.begin(), whole.begin() + 30));
  folder_.Write("data/movie/huge.def", hugeCount);
  for (bool playing : {false, true}) {
    if (playing) {
      ASSERT_TRUE(Run("world.PlayMovie(\"data/movie/scene.def\", \"\", OnMovieEnd);"));
    }
    const int32_t state = world->state;
    for (const char* name : {"data/movie/none.def", "data/movie/v2.def", "data/movie/short.def", "data/movie/huge.def"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(Run(std::string("refused <- world.PlayMovie(\"") + name + "\", \"\", null);"));
      EXPECT_EQ(Int("refused"), 0);
      EXPECT_NE(world->movieError.find(name), std::string::npos) << world->movieError;
      EXPECT_EQ(world->state, state);
      EXPECT_EQ(world->movie.actors.size(), playing ? 1u : 0u);
      EXPECT_EQ(Int("ended"), 0);
    }
  }
}

// Holding the right mouse button ends the movie after its fade-out; the callback runs once.
TEST_F(MovieTest, RightButtonSkips) {
  World* world = MakeStageWorld();
  static bool held = false;
  CameraHost host;
  host.readInput = [](CameraInput& in) { in.buttons[1] = held; };
  SetCameraHost(host);
  ASSERT_TRUE(Run("world.PlayMovieFade(\"data/movie/scene.def\", \"\", 0, 32, OnMovieEnd);"));
  for (int f = 0; f < 5; ++f) Frame(world);
  held = true;
  std::vector<FrameRecord> frames;
  for (int f = 0; f < 6; ++f) {
    Frame(world);
    frames.push_back({world->state, world->alpha, int(Int("ended"))});
  }
  SetCameraHost(CameraHost());
  held = false;
  const std::vector<std::pair<FrameRecord, int>> expected = {
      {{5, 0, 0}, 1}, {{5, 0.5f, 0}, 1}, {{5, 1, 0}, 1}, {{0, 1, 1}, 3}};
  EXPECT_EQ(Runs(frames), expected);
}

}  // namespace
// The movie's end callback that releases the world, from StopMovie and from the movie's own end.
TEST_F(MovieTest, TheWorldReleasedFromTheMoviesEndCallback) {
  MakeStageWorld();
  ASSERT_TRUE(Run("world.PlayMovie(\"data/movie/scene.def\", \"\", function() { ReleaseWorld(); });"
                  "world.StopMovie();"));
  EXPECT_EQ(GetWorld(), nullptr);
  UpdateWorld();
  World* world = MakeStageWorld();
  ASSERT_TRUE(Run("world.PlayMovie(\"data/movie/scene.def\", \"\", function() { ReleaseWorld(); });"));
  for (int f = 0; f < 200 && GetWorld(); ++f) {
    UpdateWorld();
    if (GetWorld()) world->Render();
    g_clock += 16;
  }
  EXPECT_EQ(GetWorld(), nullptr);
}

}  // namespace world3dtest
