#include "vehicle_movie_files.h"

#include <cmath>
#include <memory>

#include "mesh_files.h"
#include "output.h"
#include "support/byte_writer.h"
#include "support/character_definition_writer.h"
#include "support/mesh_builder.h"
#include "support/movie_files.h"
#include "support/vehicle_files.h"

namespace demogen {

namespace {

Picture Solid(uint32_t argb, uint32_t edge) {
  Picture p(16, 16);
  p.Fill(0, 0, 16, 16, edge);
  p.Fill(2, 2, 12, 12, argb);
  return p;
}

// A material of one diffuse and one specular texture with its own colours: the shared builder
// gives every colour the same value, and an emissive white washes a toon-shaded mesh out.
std::vector<uint8_t> ShadedMaterial(const std::string& diffuse, const std::string& specular) {
  testsupport::ByteWriter w;
  w.U32(17).I32(0).I32(0);
  for (const std::string& texture : {std::string(), diffuse, std::string(), specular, std::string()})
    w.PrefixedString(texture);
  for (float level : {0.6f, 1.0f, 0.55f, 0.3f}) w.F32(level).F32(level).F32(level).F32(1);
  w.F32(0).F32(0).F32(0).F32(1);
  return w.bytes;
}

}  // namespace

bool WriteVehicle() {
  // Material and texture names are paths from the game folder: the vehicle's mesh is loaded
  // without a material folder.
  const std::string folder = "data/vehicle/model/";
  return Write(folder + "car.msh", testsupport::CarMeshFile(folder + "car_body", folder + "car_wheel")) &&
         Write(folder + "car_body.mat", testsupport::MaterialFile({"", folder + "car_body"})) &&
         Write(folder + "car_wheel.mat", testsupport::MaterialFile({"", folder + "car_wheel"})) &&
         WritePicture(folder + "car_body.png", Solid(0xFFD03828u, 0xFF801810u)) &&
         WritePicture(folder + "car_wheel.png", Solid(0xFF303030u, 0xFF101010u)) &&
         Write("data/vehicle/motion/vehicle.dat", testsupport::KindsMotionFile({folder + "car.msh"}, {{1, 0}}));
}

// The actor: a beacon of three boxes on a chain of three bones rising from the ground (the
// first bone turned from +x to +z), which sways and turns through its four seconds.
bool WriteMovie() {
  constexpr int kBones = 3;
  constexpr float kLength = 90;
  const D3DXVECTOR3 axis(0, 1, 0);
  std::unique_ptr<CTake> take(testsupport::MakeChainTake(
      kBones, kLength,
      {{"arrival", 4000,
        {{{0, 0.0f}, {1000, 8.0f}, {2000, -8.0f}, {3000, 8.0f}, {4000, 0.0f}},
         {{0, 0.0f}, {1000, -12.0f}, {2000, 12.0f}, {3000, -12.0f}, {4000, 0.0f}},
         {{0, 0.0f}, {2000, 20.0f}, {4000, 0.0f}}}}},
      axis, -90.0f));
  MeshPiece beacon;
  beacon.name = "beacon";
  // Movie actors load without a folder; a skinned mesh is drawn toon-shaded once its material
  // has a specular texture (without one it shows as wire).
  beacon.material = "data/character/model/beacon";
  beacon.ChainBones(kBones, kLength, axis, -90.0f);
  const D3DXVECTOR2 base(0.25f, 0.25f), middle(0.75f, 0.25f), top(0.25f, 0.75f);
  beacon.Box({0, 0, 45}, {45, 45, 45}, base, base, base, 0);
  beacon.Box({0, 0, 135}, {32, 32, 45}, middle, middle, middle, 1);
  beacon.Box({0, 0, 225}, {22, 22, 45}, top, top, top, 2);
  Picture skin(16, 16);
  skin.Fill(0, 0, 8, 8, 0xFF3050C0u);
  skin.Fill(8, 0, 8, 8, 0xFFF0C040u);
  skin.Fill(0, 8, 16, 8, 0xFFF0F0F0u);

  // Two cameras: one in front of the stage looking along +x, one at the side looking along
  // +y (turned 90 degrees about z; the stored y is negated when played); the cut at 2 s.
  testsupport::CameraTakeShape shot;
  shot.length = 4000;
  shot.cameras[0].name = "front";
  shot.cameras[0].keys = {{0, {-900, 0, 260}, {0, 0, 0, 1}, 45}, {2000, {-700, 0, 220}, {0, 0, 0, 1}, 40}};
  shot.cameras[0].focalLength = 900;
  testsupport::MovieCamera side;
  side.name = "side";
  const D3DXQUATERNION turn = testsupport::RotationAbout(D3DXVECTOR3(0, 0, 1), 90.0f);
  side.keys = {{0, {0, 800, 200}, turn, 50}, {3000, {0, 650, 240}, turn, 45}};
  side.focalLength = 800;
  shot.cameras.push_back(side);
  shot.cuts = {{0, 1}, {2000, 2}};

  CharacterDefinition cast;
  cast.cameraTake = "data/movie/arrival.cam";
  cast.mapPoint = "ground";  // the terrain's ground node, at the field's middle
  cast.models = {{"beacon", {"data/movie/beacon.tak"}, {}}};
  return SaveMeshFile("data/character/model/beacon.msh", {beacon}) &&
         Write("data/character/model/beacon.mat", ShadedMaterial("data/character/model/beacon", "data/character/model/beacon_gloss")) &&
         WritePicture("data/character/model/beacon.png", skin) &&
         WritePicture("data/character/model/beacon_gloss.png", Solid(0xFF606060u, 0xFF606060u)) &&
         Write("data/movie/beacon.tak", testsupport::TakeFile(*take)) &&
         Write("data/movie/arrival.cam", testsupport::CameraTakeFile(shot)) &&
         Write("data/movie/arrival.def", testsupport::CharacterDefinitionFile(cast));
}

}  // namespace demogen
