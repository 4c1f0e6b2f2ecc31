#include "kind_files.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_resource.h"
#include "layout2d/2d_layout.h"
#include "mesh_files.h"
#include "output.h"
#include "property/byte_stream.h"
#include "support/byte_writer.h"
#include "support/kind_file.h"
#include "support/mesh_builder.h"

namespace demogen {

namespace {

// Object kinds.
constexpr int32_t kCrateKind = 1, kShardKind = 2, kSparkKind = 3;
// Item kinds.
constexpr int32_t kBottleKind = 1;

// A one-colour picture with a darker rim, so the faces of a box read apart.
Picture Rimmed(uint32_t colour, uint32_t rim) {
  Picture p(16, 16);
  p.Fill(0, 0, 16, 16, rim);
  p.Fill(2, 2, 12, 12, colour);
  return p;
}

MeshPiece BoxPiece(const std::string& name, const std::string& material, const D3DXVECTOR3& centre,
                   const D3DXVECTOR3& half) {
  MeshPiece piece;
  piece.name = name;
  piece.material = material;
  const D3DXVECTOR2 uv(0.5f, 0.5f);
  piece.Box(centre, half, uv, uv, uv);
  // The box's faces in the texture's full square, so its rim shows on each.
  for (size_t i = 0; i < piece.uvs.size(); ++i) {
    const int corner = int(i % 4);
    piece.uvs[i] = D3DXVECTOR2((corner & 1) ? 1.0f : 0.0f, (corner & 2) ? 1.0f : 0.0f);
  }
  return piece;
}

// A kind: its model entry and the first key of its one take.
testsupport::KindRecipe Kind(int32_t id, int32_t model, float sphereRadius, std::vector<int32_t> values,
                             const std::string& function) {
  testsupport::KindRecipe recipe(id, model, sphereRadius);
  recipe.values = std::move(values);
  recipe.functionName = function;
  recipe.takeName = "still";
  recipe.endFrame = 1;
  return recipe;
}

// A glow: white, its alpha falling from the middle to the rim.
Picture Glow() {
  Picture p(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const float dx = (x + 0.5f) / 8 - 1, dy = (y + 0.5f) / 8 - 1;
      const float a = std::max(0.0f, 1 - (dx * dx + dy * dy));
      p.Set(x, y, uint32_t(a * 255) << 24 | 0xFFE890u);
    }
  return p;
}

// The spark's act: one layer showing the glow through a 2D layout for as long as it plays.
std::vector<uint8_t> SparkAct() {
  constexpr int32_t kGlow = 1;
  CAct act;
  act.stName = "spark";
  auto* glow = new CActResource2D;
  glow->resourceID = kGlow;
  glow->stName = "glow";
  glow->stTextureName = "data/world/spark";
  glow->image_width = glow->image_height = 16;
  glow->src_width = glow->src_height = 16;
  act.resources.push_back(glow);
  auto* layer = new CActLayer;
  layer->layerID = 1;
  layer->resourceID = kGlow;
  layer->stName = "glow";
  auto* key = new CActKey;
  key->resourceID = kGlow;
  key->activeLength = 1 << 30;
  key->layout = new C2DLayout;
  layer->keys.push_back(key);
  act.layers.push_back(layer);
  NamespaceProperty::CMemoryWriter writer;
  act.Save(&writer);
  testsupport::ByteWriter w;
  w.U32(kActFileMagic).U32(1).U32(0);
  w.Bytes(writer.Bytes().data(), writer.Bytes().size());
  return w.bytes;
}

bool WriteKinds(const std::string& name, const std::vector<std::string>& models,
                const std::vector<testsupport::KindRecipe>& kinds) {
  std::vector<std::pair<std::string, int32_t>> entries;
  for (const std::string& model : models) {
    const bool act = model.size() > 4 && model.compare(model.size() - 4, 4, ".act") == 0;
    entries.emplace_back(model, act ? 1 : 0);
  }
  return Write(name, testsupport::KindFile(entries, kinds));
}

}  // namespace

bool WriteFieldKinds() {
  // The crate stands on the ground with its base at the origin; shards are small cubes about
  // their centre; the bottle is a tall block about its centre.
  bool ok = SaveMeshFile("data/world/crate.msh",
                         {BoxPiece("crate", "data/world/crate", D3DXVECTOR3(0, 0, 40), D3DXVECTOR3(40, 40, 40))});
  ok = SaveMeshFile("data/world/shard.msh",
                    {BoxPiece("shard", "data/world/crate", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(8, 8, 8))}) &&
       ok;
  ok = SaveMeshFile("data/world/bottle.msh",
                    {BoxPiece("bottle", "data/world/bottle", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(8, 8, 20))}) &&
       ok;
  ok = Write("data/world/crate.mat", testsupport::MaterialFile({"", "data/world/crate"})) && ok;
  ok = Write("data/world/bottle.mat", testsupport::MaterialFile({"", "data/world/bottle"})) && ok;
  ok = WritePicture("data/world/crate.png", Rimmed(0xFFB07A3Au, 0xFF5A3A18u)) && ok;
  ok = WritePicture("data/world/bottle.png", Rimmed(0xFF3AA8D8u, 0xFF1A4868u)) && ok;

  const std::vector<testsupport::KindRecipe> objects = {
      Kind(kCrateKind, 0, 0, {}, ""),  // no hit volume: it only stands there
      Kind(kShardKind, 1, 8, {}, ""),  // swept against the ground as it flies
      Kind(kSparkKind, 2, 0, {}, ""),  // drawn as an act, with a trail
  };
  ok = Write("data/world/spark.act", SparkAct()) && WritePicture("data/world/spark.png", Glow()) && ok;
  ok = WriteKinds("data/world/objects.dat", {"data/world/crate.msh", "data/world/shard.msh", "data/world/spark.act"},
                  objects) &&
       ok;

  // atk, type, lifeMax, breakRate, def, seType, hitCount; the icon's name.
  ok = WriteKinds("data/world/items.dat", {"data/world/bottle.msh"},
                  {Kind(kBottleKind, 0, 0, {0, 1, 100, 0, 0, 0, 1}, "icon_bottle")}) &&
       ok;
  return ok;
}

}  // namespace demogen
