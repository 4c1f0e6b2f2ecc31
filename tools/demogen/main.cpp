// demogen: makes the data files of the bundled game that no other tool writes: the tile and
// sprite sheets, the chip data and the map act (with a waving streamer as a skinned mesh chip), the actors' 2D animation data, the HUD act,
// the sound effects and the music, the mesh actors' figure and the 3D field (scene_files.cpp). Everything is drawn and synthesised here, so the same
// files come out of every run.
//   demogen OUT_DIR
// Pictures are written as PNG and as converted ".cv2" images, sounds as WAV and as converted
// ".cv3" waves, so that the game reads them with converted assets on or off.
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/animation_file_writer.h"
#include "support/byte_writer.h"
#include "mesh/register_mesh_classes.h"
#include "platform/files/file.h"
#include "layout2d/2d_layout.h"
#include "property/property_record.h"
#include "support/map_builders.h"
#include "support/mesh_builder.h"
#include "output.h"
#include "kind_files.h"
#include "character_files.h"
#include "scene_files.h"
#include "vehicle_movie_files.h"

namespace fs = std::filesystem;
using testsupport::ByteWriter;
using namespace demogen;

namespace {

// Tiles, 32×32 each: dirt, grass, plank, stone, sky; below them a cloud and a hill of 64×32
// and a door of 32×64.
Picture Tiles() {
  Picture p(160, 96);
  for (int y = 0; y < 32; ++y) {
    const uint32_t g = uint32_t(150 + y * 2), b = uint32_t(220 + y);
    p.Fill(128, y, 32, 1, 0xFF000000u | uint32_t(90 + y * 2) << 16 | g << 8 | (b > 255 ? 255 : b));
  }
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool speck = ((x * 7 + y * 13) % 11) == 0;
      p.Set(x, y, speck ? 0xFF5A3A1Eu : 0xFF7A4E2Au);                    // dirt
      p.Set(32 + x, y, y < 8 ? (((x + y) % 5) ? 0xFF3FA03Au : 0xFF2E8030u)  // grass on dirt
                                 : (speck ? 0xFF5A3A1Eu : 0xFF7A4E2Au));
      p.Set(96 + x, y, ((x / 8 + y / 8) % 2) ? 0xFF8A8A94u : 0xFF6E6E78u);  // stone
    }
  p.Fill(64, 0, 32, 12, 0xFFB07A40u);  // plank
  p.Fill(64, 0, 32, 2, 0xFFD0A060u);
  p.Fill(64, 10, 32, 2, 0xFF704820u);
  p.Disc(16, 52, 10, 0xFFF4F8FFu);  // cloud
  p.Disc(30, 46, 13, 0xFFF4F8FFu);
  p.Disc(46, 52, 10, 0xFFF4F8FFu);
  p.Fill(8, 52, 46, 10, 0xFFF4F8FFu);
  for (int x = 0; x < 64; ++x)  // hill
    for (int y = 0; y < 32; ++y) {
      float h = 30 * std::sin(float(x) / 63 * 3.14159f);
      if (32 - y <= h) p.Set(64 + x, 32 + y, 0xFF4E8C5Au);
    }
  p.Fill(128, 34, 32, 62, 0xFF5A5A64u);  // the door: a stone frame, planks and a knob
  p.Disc(144, 48, 14, 0xFF5A5A64u);
  p.Fill(132, 44, 24, 52, 0xFF8A5A2Eu);
  p.Disc(144, 48, 10, 0xFF8A5A2Eu);
  for (int x = 138; x < 156; x += 6) p.Fill(x, 40, 1, 56, 0xFF6A4020u);
  p.Disc(151, 72, 2, 0xFFE0C040u);
  return p;
}

// Sprites: four walking frames and a jump of the hero (24×32), two of a slime (24×16) and four
// of a spinning coin (16×16).
Picture Sprites() {
  Picture p(128, 64);
  for (int f = 0; f < 5; ++f) {
    const int ox = f * 24;
    const int swing = f == 4 ? 0 : (f % 2 == 0 ? 3 : -3) * (f < 2 ? 1 : -1);
    p.Fill(ox + 6, 2, 12, 10, 0xFFF0C8A0u);   // head
    p.Fill(ox + 6, 2, 12, 3, 0xFF603018u);    // hair
    p.Fill(ox + 13, 6, 2, 2, 0xFF202020u);    // eye
    p.Fill(ox + 5, 12, 14, 10, 0xFF3060D0u);  // shirt
    p.Fill(ox + 7 + swing, 22, 4, 9, 0xFF404050u);  // legs
    p.Fill(ox + 13 - swing, 22, 4, 9, 0xFF404050u);
    if (f == 4) p.Fill(ox + 2, 10, 4, 6, 0xFFF0C8A0u), p.Fill(ox + 18, 10, 4, 6, 0xFFF0C8A0u);  // arms up
  }
  for (int f = 0; f < 2; ++f) {
    const int ox = f * 24, squash = f ? 2 : 0;
    for (int y = 32 + squash; y < 48; ++y)
      for (int x = 0; x < 24; ++x) {
        float dx = (x + 0.5f - 12) / (12 + squash), dy = (y + 0.5f - 48) / (16 - squash);
        if (dx * dx + dy * dy <= 1) p.Set(ox + x, y, 0xFF40C060u);
      }
    p.Fill(ox + 7, 38 + squash, 3, 3, 0xFF101010u);
    p.Fill(ox + 14, 38 + squash, 3, 3, 0xFF101010u);
  }
  for (int f = 0; f < 4; ++f) {
    const int ox = 48 + f * 16;
    const float rx = 7.0f * std::fabs(std::cos(f * 3.14159f / 4)) + 1;
    for (int y = 32; y < 48; ++y)
      for (int x = 0; x < 16; ++x) {
        float dx = (x + 0.5f - 8) / rx, dy = (y + 0.5f - 40) / 7.5f;
        if (dx * dx + dy * dy <= 1) p.Set(ox + x, y, dx * dx + dy * dy < 0.4f ? 0xFFFFE060u : 0xFFE0A020u);
      }
  }
  return p;
}

// ---- Animation data ----

using world2dtest::KeyBox;
using world2dtest::KeyRecord;
using world2dtest::TakeRecord;

KeyRecord Key(int16_t x, int16_t y, int16_t w, int16_t h, int16_t duration) {
  KeyRecord k;
  k.srcX = x, k.srcY = y, k.width = w, k.height = h;
  k.pivotX = int16_t(w / 2), k.pivotY = h;  // the feet
  k.duration = duration;
  return k;
}

TakeRecord Loop(std::vector<KeyRecord> keys) {
  TakeRecord t;
  t.loop = true;
  t.keys = std::move(keys);
  return t;
}

std::vector<uint8_t> ActorAnimation() {
  const KeyBox heroBox{-9, -30, 8, -1};
  auto hero = [&](int frame, int16_t duration) {
    KeyRecord k = Key(int16_t(frame * 24), 0, 24, 32, duration);
    k.hasBody = true;
    k.body = heroBox;
    k.contactBoxes = {heroBox};
    k.frameValues[0] = int16_t(frame);
    return k;
  };
  auto slime = [&](int frame) {
    KeyRecord k = Key(int16_t(frame * 24), 32, 24, 16, 12);
    k.hasBody = true;
    k.body = {-11, -14, 10, -1};
    k.worldBoxes = {{-11, -14, 10, -1}};
    return k;
  };
  auto coin = [&](int frame) {
    KeyRecord k = Key(int16_t(48 + frame * 16), 32, 16, 16, 6);
    k.worldBoxes = {{-7, -15, 6, -2}};
    return k;
  };
  world2dtest::AnimationFileWriter file;
  file.Texture("sprites.png");
  file.Motion(1, Loop({hero(0, 30)}));                                             // standing
  file.Motion(2, Loop({hero(1, 6), hero(0, 6), hero(2, 6), hero(3, 6)}));            // walking
  file.Motion(3, Loop({hero(4, 30)}));                                             // jumping
  file.Motion(10, Loop({slime(0), slime(1)}));                                     // slime
  file.Motion(20, Loop({coin(0), coin(1), coin(2), coin(3)}));                     // coin
  return file.Bytes();
}

// ---- The map ----

// Chips: 1 dirt, 2 grass, 3 plank (one-way), 4 stone, 5 cloud, 6 hill, 7 sky, 8 the streamer,
// 9 the door to the 3D field.
std::vector<uint8_t> Chips() {
  return testsupport::ChipFile(
      {
          {1, 1, 0, 0, 32, 32, 0, 0, 0, 32, 32},
          {2, 1, 32, 0, 32, 32, 0, 0, 0, 32, 32},
          {3, 1, 64, 0, 32, 12, 5, 0, 0, 32, 12},
          {4, 1, 96, 0, 32, 32, 0, 0, 0, 32, 32},
          {5, 1, 0, 32, 64, 32},
          {6, 1, 64, 32, 64, 32},
          {7, 1, 128, 0, 32, 32},
          {8, 2, 0, 0, 96, 16},
          {9, 1, 128, 32, 32, 64},
      },
      {{1, "data/map/tiles.png"}}, {{2, "data/map/streamer"}});
}

// ---- The streamer: a skinned mesh chip ----

// A ribbon of three bones of 32 units, 16 wide, striped red and white, waving by its take
// (the chip resource plays it by the wall clock, so one take frame is a millisecond).
bool WriteStreamer() {
  testsupport::MeshFileShape shape;
  shape.meshes[0].bones = 3;
  shape.meshes[0].length = 32;
  shape.meshes[0].halfWidth = 8;
  shape.meshes[0].materials = {"data/map/streamer"};
  std::unique_ptr<CTake> take(testsupport::MakeChainTake(
      3, 32,
      {{"wave", 1200,
        {{{0, 10.0f}, {600, -10.0f}, {1200, 10.0f}},
         {{0, -25.0f}, {600, 25.0f}, {1200, -25.0f}},
         {{0, 30.0f}, {600, -30.0f}, {1200, 30.0f}}}}}));
  Picture cloth(8, 2);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 2; ++y) cloth.Set(x, y, x % 2 ? 0xFFF4F0E8u : 0xFFD03030u);
  return Write("data/map/streamer.msh", testsupport::MeshFile(shape)) &&
         Write("data/map/streamer.tak", testsupport::TakeFile(*take)) &&
         Write("data/map/streamer.mat", testsupport::MaterialFile({"", "data/map/streamer"})) &&
         WritePicture("data/map/streamer.png", cloth);
}

std::vector<uint8_t> MapAct() {
  using testsupport::PlacedChip;
  constexpr int kTilesWide = 50;  // 1600 units
  std::vector<PlacedChip> sky, hills, ground, platforms;
  // Chips scale about their centre: the sky tile ×(10, 20) covers 320×640 from (left - 144, top - 304).
  for (int i = 0; i < 6; ++i) sky.push_back({7, 144 + i * 320, 284, 10.0f, 20.0f});
  for (int i = 0; i < 8; ++i) sky.push_back({5, 90 + i * 210, 40 + (i * 53) % 120});
  for (int i = 0; i < 14; ++i) hills.push_back({6, i * 120 - 20, 488, 2.0f, 2.0f});
  hills.push_back({9, 1520, 472});  // the door (the script's DOOR_X)
  for (int i = 0; i < kTilesWide; ++i) {
    if (i >= 30 && i < 33) continue;  // a pit
    ground.push_back({2, i * 32, 536});
    ground.push_back({1, i * 32, 568});
  }
  // A wall at each end and a column to jump over.
  for (int y = 0; y < 17; ++y) ground.push_back({4, 0, y * 32});
  for (int y = 0; y < 2; ++y) ground.push_back({4, 560, 472 + y * 32});
  for (int y = 0; y < 17; ++y) ground.push_back({4, 1568, y * 32});
  for (int i = 0; i < 4; ++i) platforms.push_back({3, 640 + i * 32, 420});
  for (int i = 0; i < 3; ++i) platforms.push_back({3, 1000 + i * 32, 460});
  platforms.push_back({8, 1250, 380});  // the streamer, near the far wall
  return testsupport::MapActFile("data/map/field.chp",
                                 {{.name = "sky", .chips = sky},
                                  {.name = "hills", .chips = hills},
                                  {.name = "ground", .chips = ground},
                                  {.name = "platforms", .chips = platforms}},
                                 800, 600, "field");
}

// The HUD: a text layer with the counts, and before it a coin that spins: a bitmap layer with
// four timed keys, each showing one frame of the sprite sheet's coin (a bitmap resource each),
// so that the act loops every 24 frames. The layer's script bobs the coin; the act's script
// makes it blink when a coin is collected.
constexpr char kHudActScript[] = R"(seen <- 0;
pulse <- 0;
function Update()
{
	if (::coins != seen) {
		seen = ::coins;
		pulse = 24;
	}
	if (pulse > 0) pulse--;
	// The coins belong to the 2D field: in the 3D field the coin goes and the text moves left.
	coin.visible = !::field3d.active && pulse % 8 < 4;
	score.dst_x = ::field3d.active ? 16.0 : 36.0;
}
)";

constexpr char kHudCoinScript[] = R"(function Update()
{
	layer.dst_y = layer.oy + ((::frame / 10) % 2 ? 1.0 : 0.0);
}
)";

std::vector<uint8_t> HudAct() {
  CAct act;
  act.screenWidth = 800;
  act.screenHeight = 600;
  act.stName = "hud";
  act.script.SetSource(kHudActScript, int32_t(sizeof kHudActScript - 1));
  constexpr int kFrames = 4, kFrameLength = 6, kFirstCoin = 10;
  for (int f = 0; f < kFrames; ++f) {
    auto* frame = new CActResource2D;
    frame->resourceID = kFirstCoin + f;
    frame->stName = "coin" + std::to_string(f);
    frame->stTextureName = "data/actor/sprites";  // the coin frames of the actors' sheet
    frame->src_x = float(48 + f * 16), frame->src_y = 32, frame->src_width = 16, frame->src_height = 16;
    frame->sourceRectUnset = false;
    act.resources.push_back(frame);
  }
  auto* score = new CActLayer;
  score->layerID = 1;
  score->stName = "score";
  score->dst_x = 36, score->dst_y = 12;
  auto* text = new CActKey;
  text->activeLength = 1 << 30;
  auto* layout = new CStringLayout;
  layout->stText = " ";
  layout->SetFontHeight(20);
  text->layout = layout;
  score->keys.push_back(text);
  act.layers.push_back(score);

  auto* coin = new CActLayer;
  coin->layerID = 2;
  coin->stName = "coin";
  coin->resourceID = kFirstCoin;
  coin->script.SetSource(kHudCoinScript, int32_t(sizeof kHudCoinScript - 1));
  for (int f = 0; f < kFrames; ++f) {
    auto* key = new CActKey;
    key->beginFrame = f * kFrameLength;
    key->activeLength = kFrameLength;
    key->resourceID = kFirstCoin + f;
    key->layerX = 14, key->layerY = 14;
    key->layout = new C2DLayout;
    coin->keys.push_back(key);
  }
  act.layers.push_back(coin);

  NamespaceProperty::CMemoryWriter writer;
  act.Save(&writer);
  ByteWriter w;
  w.U32(kActFileMagic).U32(1).U32(0);
  w.Bytes(writer.Bytes().data(), writer.Bytes().size());
  return w.bytes;
}

// ---- Sounds ----

constexpr int kRate = 22050;

std::vector<int16_t> Synth(float seconds, float (*wave)(float t, float T)) {
  std::vector<int16_t> s(size_t(seconds * kRate));
  for (size_t i = 0; i < s.size(); ++i) {
    float t = float(i) / kRate;
    float v = wave(t, seconds);
    s[i] = int16_t(std::lround(std::fmax(-1.0f, std::fmin(1.0f, v)) * 20000));
  }
  return s;
}

float Square(float phase) { return std::fmod(phase, 1.0f) < 0.5f ? 1.0f : -1.0f; }

std::vector<uint8_t> Riff(const std::vector<int16_t>& pcm) {
  ByteWriter w;
  const uint32_t bytes = uint32_t(pcm.size() * 2);
  w.Str("RIFF").U32(36 + bytes).Str("WAVE").Str("fmt ").U32(16);
  w.U16(1).U16(1).U32(kRate).U32(kRate * 2).U16(2).U16(16);
  w.Str("data").U32(bytes);
  for (int16_t v : pcm) w.U16(uint16_t(v));
  return w.bytes;
}

// The converted wave: the format record, its extra size, the data length and the samples.
std::vector<uint8_t> ConvertedWave(const std::vector<int16_t>& pcm) {
  ByteWriter w;
  w.U16(1).U16(1).U32(kRate).U32(kRate * 2).U16(2).U16(16).U16(0).U32(uint32_t(pcm.size() * 2));
  for (int16_t v : pcm) w.U16(uint16_t(v));
  return w.bytes;
}

bool WriteSound(const std::string& name, const std::vector<int16_t>& pcm) {
  return Write(name, Riff(pcm)) && Write(Stem(name) + ".cv3", ConvertedWave(pcm));
}

// A short loop of a tune over a bass line, encoded as Ogg Vorbis.
std::vector<uint8_t> Music() {
  const int notes[] = {0, 4, 7, 12, 7, 4, 2, 5, 9, 14, 9, 5, 0, 4, 7, 11, 12, 7, 4, 0};
  const float beat = 0.25f;
  const int count = int(sizeof notes / sizeof notes[0]);
  std::vector<float> pcm(size_t(count * beat * kRate));
  for (size_t i = 0; i < pcm.size(); ++i) {
    float t = float(i) / kRate;
    int n = int(t / beat);
    float local = t - n * beat;
    float f = 440.0f * std::pow(2.0f, (notes[n] - 9) / 12.0f);
    float bass = 110.0f * std::pow(2.0f, ((n / 4) % 2 ? 5 : 0) / 12.0f);
    float env = std::exp(-local * 6);
    pcm[i] = 0.25f * env * Square(f * t) * 0.5f + 0.2f * std::sin(2 * 3.14159f * bass * t);
  }
  vorbis_info info;
  vorbis_info_init(&info);
  vorbis_encode_init_vbr(&info, 1, kRate, 0.2f);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 1);
  std::vector<uint8_t> out;
  auto take = [&](const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  ogg_packet header, commentPacket, codebook;
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebook);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &commentPacket);
  ogg_stream_packetin(&stream, &codebook);
  ogg_page page;
  while (ogg_stream_flush(&stream, &page)) take(page);
  const size_t chunk = 4096;
  for (size_t at = 0; at <= pcm.size(); at += chunk) {
    const size_t n = std::min(chunk, pcm.size() - at);
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&dsp, int(n));
      for (size_t i = 0; i < n; ++i) buffer[0][i] = pcm[at + i];
    }
    vorbis_analysis_wrote(&dsp, int(n));
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) take(page);
      }
    }
    if (n == 0) break;
  }
  while (ogg_stream_flush(&stream, &page)) take(page);
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demogen OUT_DIR\n");
    return 2;
  }
  OutputFolder() = fs::absolute(argv[1]);
  // Resource records store their paths relative to the game folder: the tool works in it.
  fs::create_directories(OutputFolder());
  fs::current_path(OutputFolder());
  platform::SetGameFolder(OutputFolder().string());
  NamespaceProperty::ActResourceFolderPrefix() = OutputFolder().string() + "/";
  // Meshes are made of the engine's classes, so that the files they save are the ones it reads.
  RegisterMeshClasses();
  bool ok = WritePicture("data/map/tiles.png", Tiles());
  ok = WritePicture("data/actor/sprites.png", Sprites()) && ok;
  ok = WriteStreamer() && ok;
  ok = WriteMeshActor() && ok;
  ok = WriteField3D() && ok;
  ok = WriteFieldCharacters() && ok;
  ok = WriteFieldKinds() && ok;
  ok = WriteVehicle() && ok;
  ok = WriteMovie() && ok;
  ok = Write("data/map/field.chp", Chips()) && ok;
  ok = Write("data/map/field.act", MapAct()) && ok;
  ok = Write("data/actor/actors.anm", ActorAnimation()) && ok;
  ok = Write("data/hud/hud.act", HudAct()) && ok;
  ok = WriteSound("data/sound/jump.wav",
                  Synth(0.18f, [](float t, float T) { return 0.6f * Square((300 + 900 * t / T) * t) * (1 - t / T); })) && ok;
  ok = WriteSound("data/sound/coin.wav",
                  Synth(0.2f, [](float t, float) { return 0.5f * Square((t < 0.07f ? 988.0f : 1319.0f) * t) * std::exp(-t * 8); })) && ok;
  ok = WriteSound("data/sound/bump.wav",
                  Synth(0.15f, [](float t, float T) { return 0.7f * Square((160 - 80 * t / T) * t) * (1 - t / T); })) && ok;
  // The field hero's call as it swings: two falling notes.
  ok = WriteSound("data/sound/hero_voice.wav",
                  Synth(0.35f, [](float t, float T) { return 0.5f * Square((t < 0.15f ? 520.0f : 390.0f) * t) * (1 - t / T); })) && ok;
  ok = Write("data/bgm/field.ogg", Music()) && ok;
  return ok ? 0 : 1;
}
