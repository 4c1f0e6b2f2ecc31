// Writes the seed corpus of every harness: make_seeds DIR makes DIR/<harness>/ with a few
// good files each, built with the tests' own fixture builders and the engine's own writers,
// and the bundled game's own files of each harness's kind (its tables and scripts from
// data/demo, and what the build's generator made for it).
// Harnesses that read a mode byte before the file get it as the seed's first byte; those that
// read two files get the first behind a 16-bit length (fuzzsupport::SplitInput).
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include "act/act.h"
#include "act/act_key.h"
#include "act/act_layer.h"
#include "act/act_fixture.h"
#include "act/chip_data.h"
#include "core/compress.h"
#include "fuzz_support.h"
#include "records_support.h"
#include "io/io_fixtures.h"
#include "mesh/mesh_test_support.h"
#include "property/binder.h"
#include "property/binders.h"
#include "render/render_fixtures.h"
#include "binding/sqrat_object.h"
#include "script/table_file.h"
#include "sound/sound_fixtures.h"
#include "squirrel/squirrel.h"
#include "support/byte_writer.h"
#include "support/animation_file_writer.h"
#include "support/character_definition_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testsupport::ByteWriter;

// Root of the corpus. main sets it from the command line before the first Seed call, because Seed
// builds its paths from it.
fs::path gOut;

// Writes one seed at gOut/harness/name, making the folder when needed. A file already there is
// truncated, so a rerun replaces it and two seeds of one harness need different names. The default
// mode of -1 writes no leading byte, while 0 is a real mode and puts a zero byte before the
// contents.
void Seed(const std::string& harness, const std::string& name, const Bytes& bytes, int mode = -1) {
  fs::create_directories(gOut / harness);
  std::ofstream out(gOut / harness / name, std::ios::binary | std::ios::trunc);
  if (mode >= 0) out.put(static_cast<char>(mode));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the characters as they stand, with no terminator, so a seed ends at the last character of
// its literal.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Compiles a script in vm and writes its closure as bytecode into code; false when it does not
// compile (the closure stays on the stack when it does).
bool Compile(HSQUIRRELVM vm, const SQChar* source, size_t size, const char* name, Bytes& code) {
  // On success the closure is left on top of the stack, which is where sq_writeclosure takes it
  // from.
  if (SQ_FAILED(sq_compilebuffer(vm, source, SQInteger(size), name, SQTrue))) return false;
  sq_writeclosure(
      vm,
      [](SQUserPointer up, SQUserPointer data, SQInteger size) -> SQInteger {
        // Squirrel hands over the bytecode in several pieces, so each one is appended to what code
        // already holds.
        auto* out = static_cast<Bytes*>(up);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        // Squirrel compares this count with the size it asked for, and any other value would end
        // the writing as an error.
        return size;
      },
      &code);
  return true;
}

// Two files in one input, as fuzzsupport::SplitInput splits them.
Bytes Pair(const Bytes& first, const Bytes& second) {
  // The length field has 16 bits, so a longer first file is cut to 65535 bytes and its tail is
  // dropped. A first file of 300 bytes (0x012C) gives the bytes 2C 01, which SplitInput joins
  // again as 0x2C | 0x01 << 8 = 300.
  const size_t n = std::min<size_t>(first.size(), 0xFFFF);
  Bytes out = {uint8_t(n), uint8_t(n >> 8)};
  out.insert(out.end(), first.begin(), first.begin() + std::ptrdiff_t(n));
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// A 16-bit palette: the depth, then 256 colours.
Bytes Palette16() {
  ByteWriter pal;
  pal.U8(16);
  // The cast keeps the low 16 bits: entry 62 is 65534, while entry 63 would be 66591 and wraps to
  // 1055.
  for (int i = 0; i < 256; ++i) pal.U16(uint16_t(i * 0x0421));
  return pal.bytes;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads a file by its name under the game folder, which is how ScriptSeeds gets back what
// SaveTable wrote.
Bytes ReadBack(const std::string& name) {
  std::ifstream in(fuzzsupport::GameFolder::Instance().Path() / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void IoSeeds() {
  ByteWriter strings;
  // The empty string in the middle gives a string of length zero with more data after it.
  strings.PrefixedString("hello").PrefixedString("").PrefixedString("表示");
  Seed("archive", "two", iotest::BuildArchive({{"data\\s.bin", strings.bytes}, {"data\\t.csv", Text("a,b\n1,2\n")}}));
  // The Shift-JIS form of ソ ends in 0x5C, the byte of the backslash that separates folders in
  // these names. The second entry has no contents at all.
  Seed("archive", "nested", iotest::BuildArchive({{"data\\ソ\\x.bin", Bytes(300, 9)}, {"data\\e.bin", {}}}));
  // Holds the awkward cases of the format together: a comma inside quotes, a line that starts with
  // #, a lone 0x81 right before a line end, a quote that is not closed, a CRLF, and a last line
  // without a line end.
  Seed("csv", "text", Text("name,\"a,b\",3.5\n# comment,x\n表,ソ,\x81\n\"open,1\r\nlast,2"), 0);
  Seed("csv", "numbers", Text("id,x,y\n1,2.5,-3\n2,1e3,0x10\n"), 0);
  ByteWriter settings;
  settings.U32(60).I32(80).I32(1).I32(2).I32(1).I32(1).I32(70).I32(1).Str(std::string(32, 'F'));
  Seed("settings", "config", settings.bytes);
}

// Serves twice, as source text and, through Compile, as bytecode. It has to compile for the
// bytecode seed to be written, but it isn't run here, so the functions it calls need not exist in
// the VM.
const char* const kScript =
    "class A { x = 1; function f(n) { return n * x; } }\n"
    "local t = { a = [1, 2.5, \"s\"], b = null };\n"
    "enum E { one = 1, two }\n"
    "function g(...) { for (local i = 0; i < vargc; i++) t.a.append(vargv[i]); return E.two; }\n"
    "try { throw \"e\"; } catch (e) { ::print(e); }\n"
    "local gen = (function() { yield 1; })();\n"
    "switch (A().f(3)) { case 3: break; default: g(1, 2); }\n";

// Uses one VM for the bytecode and for the table file. The table is made by running a small
// script, saved with SaveTable, read back, and then written both as the whole file and as its
// uncompressed stream.
void ScriptSeeds() {
  Seed("script_source", "classes", Text(kScript));
  Seed("script_source", "expressions", Text("local a = 1 + 2 * 3 - (4 / 5) % 6; a = a << 2; a = a >= 3 ? -a : ~a;\n"
                                            "while (a < 10) { a++; if (a == 7) continue; }\n"
                                            "do { a--; } while (a > 0)\nfor (local i = 0; i < 3; i += 1) a = delegate {} : { b = i };\n"));
  HSQUIRRELVM vm = sq_open(1024);
  Bytes code;
  if (Compile(vm, kScript, std::strlen(kScript), "seed", code)) Seed("bytecode", "classes", code);
  // A table file saved by the engine's own writer.
  const char* table = "return { n = 1, f = 2.5, s = \"text\", b = true, a = [1, [2, null], { x = 3 }] };";
  // Compile leaves its closure on the stack when it succeeds, so the stack is emptied before the
  // next script.
  sq_settop(vm, 0);
  if (SQ_SUCCEEDED(sq_compilebuffer(vm, table, SQInteger(std::strlen(table)), "table", SQTrue))) {
    // The root table is the call's "this", the one argument that sq_call counts below.
    sq_pushroottable(vm);
    // Asking for the return value leaves the script's table on top, where index -1 finds it.
    if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) {
      // The object lives only in this block, so its reference is given up before sq_close ends the
      // VM.
      Sqrat::Object value(vm, -1);
      if (SaveTable("seed.dat", value)) {
        const Bytes file = ReadBack("seed.dat");
        Seed("table_file", "file", file, 1);
        // The buffer starts at the limit because the unpacked size isn't known yet, and the count
        // that UncompressBuffer returns then shrinks it.
        Bytes stream(kUncompressLimit);
        // The compressed data begins after four leading bytes. Without this test a shorter file
        // would make the unsigned subtraction wrap to a huge length.
        if (file.size() > 4) {
          stream.resize(UncompressBuffer(file.data() + 4, uint32_t(file.size() - 4), stream.data()));
          Seed("table_file", "stream", stream, 0);
        }
      }
    }
  }
  sq_close(vm);
}

void SoundSeeds() {
  using namespace soundtest;
  // The same samples go into the Wave and the Cv3 seed. Their modes, 0 and 1, are the ones
  // BundledSeeds gives to .wav and .cv3 files.
  const Bytes pcm = Pcm(1, 22050, 16, 64, Tone(22050, 440));
  Seed("wave", "pcm16", Wave(1, 22050, 16, pcm), 0);
  Seed("wave", "stereo8", Wave(2, 11025, 8, Pcm(2, 11025, 8, 32, Tone(11025, 300)), 24), 0);
  Seed("wave", "converted", Cv3(1, 22050, 16, pcm), 1);
  const Bytes ogg = EncodeOgg(1, 22050, 0.2, Tone(22050, 440));
  // The harness takes bit 0 as "from memory" and bit 1 as "loop", so 2 opens the file with looping
  // and the 1 below opens from memory without it.
  Seed("ogg", "file", ogg, 2);
  Seed("ogg", "memory", ogg, 1);
  Seed("loop_file", "cue", Sfl(1000, 5000));
}

void RenderSeeds() {
  using namespace rendertest;
  // Four values for a 2 by 2 image, shared by the BMP and PNG seeds. Their top bytes differ (FF,
  // 80, 00, FF), so a format that keeps that byte has more than one value to read.
  std::vector<uint32_t> pixels = {0xFF102030, 0x80405060, 0x00708090, 0xFFFFFFFF};
  Seed("bitmap", "bmp24", MakeBmp(2, 2, 24, pixels), 0);
  Seed("bitmap", "bmp32", MakeBmp(2, 2, 32, pixels), 0x20);
  // Here the pixels are indexes, 0, 1, 2 and 1, into the three colours that follow.
  Seed("bitmap", "bmp8", MakeBmp(2, 2, 8, {0, 1, 2, 1}, {0x000000, 0xFF0000, 0x00FF00}), 0x40);
  ByteWriter cv2;  // depth, width, height, row length, run-length byte count, the pixels
  // The row length of 4 is larger than the width of 3, so each row carries one pixel beyond the
  // picture. The loop below therefore writes 4 * 2 = 8 pixels, not 6.
  cv2.U8(16).I32(3).I32(2).I32(4).U32(0);
  for (int i = 0; i < 8; ++i) cv2.U16(uint16_t(i * 0x1111));
  Seed("bitmap", "cv2", cv2.bytes, 1);
  Seed("png", "rgb", MakePng(2, 2, false, pixels));
  Seed("png", "alpha", MakePng(2, 2, true, pixels, true));
  // The data sizes follow from the formats: 2 * 2 pixels of 4 bytes make 16, one 4 by 4 DXT1 block
  // is 8, and six cube faces of one 4-byte pixel make 24.
  Seed("dds", "argb", MakeDds(2, 2, 0, false, Bytes(16, 0x7F)), 0);
  Seed("dds", "dxt1", MakeDds(4, 4, 0x31545844, false, Bytes(8, 0x55)), 0);
  Seed("dds", "cube", MakeDds(1, 1, 0, true, Bytes(24, 0x33)), 1);
  ByteWriter pal;
  pal.U8(16);
  for (int i = 0; i < 256; ++i) pal.U16(uint16_t(i * 3));
  Seed("palette", "pal16", pal.bytes, 0);
  // Bit 0 of the mode sends the harness to LoadPaletteFromBitmap, and the bits above it choose the
  // depth: 16 + 8 * (1 >> 1 & 3) = 16.
  Seed("palette", "bmp8", MakeBmp(2, 2, 8, {0, 1, 2, 1}, {0x000000, 0xFF0000, 0x00FF00}), 1);
}

void MeshSeeds() {
  using namespace meshtest;
  MeshParts parts;
  parts.skins = 1;
  parts.shapes = 1;
  // Only version 17 gets the skin and the shape; versions 10 and 13 are made from default parts.
  for (int v : {10, 13, 17}) Seed("mesh", "v" + std::to_string(v), SimpleMeshFile(v, v == 17 ? parts : MeshParts{}));
  // A material of the newest layout: collision values, five names, colours, factors, opacity.
  ByteWriter material;
  material.U32(17).I32(3).I32(4);
  for (const char* name : {"amb", "dif", "emi", "spe", "bmp"}) material.PrefixedString(name);
  // Sixteen floats from 0 to 1.875 in steps of 0.125, which a float holds exactly.
  for (int i = 0; i < 16; ++i) material.F32(i * 0.125f);
  material.F32(8).F32(3).F32(0.25f).F32(0.75f);
  Seed("material", "v17", material.bytes);
  // A take: two names, lengths, a root without keys and a child with one key of each kind.
  ByteWriter take;
  take.U32(2).PrefixedString("walk").I32(0).PrefixedString("run").I32(1).I32(30).I32(20);
  take.PrefixedString("root").U8(0).U32(1).PrefixedString("hip").U8(1);
  // One round for each of the two takes. Each round writes the same three lists of one key, with
  // three, four and three floats; t only counts.
  for (int t = 0; t < 2; ++t) {
    take.U32(1).I32(5).U32(1).F32(0).F32(1).F32(2);
    take.U32(1).I32(3).U32(1).F32(0).F32(0).F32(0).F32(1);
    take.U32(1).I32(0).U32(1).F32(1).F32(1).F32(1);
  }
  // The child's own count of children. It closes the tree, as the 1 after "root" opened it.
  take.U32(0);
  Seed("take", "two", take.bytes);
  // The mesh comes first, because the harness writes the first part as the mesh file and the
  // second as the take file.
  Seed("mesh_pose", "two_takes", Pair(SimpleMeshFile(17, parts), take.bytes));
  // Motion data of version 16: a script, a motion with one key and its frame data.
  ByteWriter motion;
  motion.I32(16).U32(1).PrefixedString("figure.nut").U32(1).PrefixedString("head").I32(1).I32(2).I32(3);
  motion.U32(1).U32(1).PrefixedString("head").F32(1).F32(2).F32(3).F32(0.5f).U32(1).PrefixedString("walk").I32(42).U32(1);
  motion.PrefixedString("take0").U8(1).U8(0).U8(0).PrefixedString("hip").U8(1).I32(6).U8(1).U8(0).U32(1);
  motion.I32(0).I32(20).U32(1).U32(2).U8(0).U8(1).U32(1).I32(100).U32(1).PrefixedString("OnHit").I32(9).I32(13);
  motion.PrefixedString("linked.dat");
  Seed("motion", "v16", motion.bytes);
}

void CameraSeeds() {
  ByteWriter cam;
  cam.U32(0x314D4143).U32(1).U32(0).U32(1).I32(120).PrefixedString("intro").I32(0).I32(-7).U32(1);
  cam.PrefixedString("cam1").U32(2).PrefixedString("FocalLength").PrefixedString("35.5");
  cam.PrefixedString("NearPlane").PrefixedString("0.5").U32(1);
  // The curve's class is stored as a hash of its full name, with the words "class" and "struct" in
  // it. Any other spelling would give a different hash.
  cam.PrefixedString("Position").U32(NamespaceProperty::ClassHash("class NamespaceProperty::CurveElement<struct D3DXVECTOR3>"));
  cam.U32(1).U32(2).I32(0).I32(10).U32(2);
  // One vector for each of the two keys at 0 and 10: (0, 1, 2) and (1, 1, 2).
  for (int v = 0; v < 2; ++v) cam.F32(float(v)).F32(1).F32(2);
  Seed("camera_take", "one", cam.bytes);
}

void CastSeeds() {
  CharacterDefinition cast;
  cast.cameraTake = "open.cam";
  cast.mapPoint = "square";
  // The second model has empty lists, so the file holds both filled and zero-length ones.
  cast.models = {{"hero", {"hero.tak", "hero_face.tak"}, {"smile"}}, {"guard", {}, {}}};
  cast.properties = {{"bgm", "town"}};
  Seed("character_definition", "two", testsupport::CharacterDefinitionFile(cast));
  Seed("character_definition", "empty", testsupport::CharacterDefinitionFile(CharacterDefinition()));
}

// Builds an act in memory and saves it with the engine's own writer, so these seeds follow the
// record layout when it changes. The chip data further down is written field by field and has to
// be kept in step by hand.
void ActSeeds() {
  CAct act;
  act.stName = "stage";
  act.resolutionMs = 20;
  // 18 is the length of the text without its terminator, so the two must be changed together.
  act.script.SetSource("function Init() {}", 18);
  auto* layer = new CActLayer;
  layer->layerID = 10;
  // The only layer here has the id 10, so -1 names no layer.
  layer->parentID = -1;
  layer->stName = "L10";
  auto* key = new CActKey;
  key->beginFrame = 0;
  key->activeLength = 4;
  layer->keys.push_back(key);
  act.layers.push_back(layer);
  NamespaceProperty::CMemoryWriter record;
  if (act.Save(&record)) {
    Seed("act", "layer", acttest::ActFile(record.Bytes()));
    Seed("act_stage", "layer", acttest::ActFile(record.Bytes()));
  }

  // Chip data: two chips (the second with an attached record of an unknown class) and a
  // texture resource entry.
  ByteWriter chips;
  chips.U32(kChipFileMagic).U32(2).U32(0).U32(2).U32(kChipRecordSize);
  for (int c = 0; c < 2; ++c) {
    // The loop's c tells the chips apart: chip 1 has zeros in the last two fields, and chip 2 has
    // the unknown class and a 1.
    chips.I32(c + 1).I32(3).U16(0).U16(0).U16(8).U16(8).I32(0).I32(0).U32(c ? 0xDEADBEEF : 0).U32(c);
    chips.U8(1).U8(0).U16(0).U16(0).U16(0).U16(8).U16(8).I32(0).I32(0).U32(0);
    // Holds the offset at which this chip ends. Size() is taken before the field is written, so 4
    // is added for the field itself and 3 for the attached bytes of the second chip. The header
    // takes 20 bytes and a chip 56 up to here, so the first value is 76 + 4 = 80 and the second
    // 136 + 4 + 3 = 143.
    chips.U32(uint32_t(chips.Size() + 4 + (c ? 3 : 0)));
    if (c) chips.U8(9).U8(9).U8(9);
  }
  chips.U32(1);
  NamespaceProperty::CMemoryWriter entry;
  TextureResourceInfo texture;
  texture.resourceID = 3;
  texture.stFilePath = "t.png";
  // The tag has to come before the record, since a reader learns the class from it. When either
  // step fails, both seeds that need the entry are left out.
  if (NamespaceProperty::WriteClassTag(&entry, NamespaceProperty::BinderOf<TextureResourceInfo>()) && texture.Save(&entry)) {
    chips.Bytes(entry.Bytes().data(), entry.Bytes().size());
    Seed("chip_data", "two", chips.bytes);
    // Property records: the tag and record of a few classes at their file version.
    Seed("property_record", "texture", entry.Bytes(), 2);
  }
  NamespaceProperty::CMemoryWriter layerRecord;
  CActLayer plain;
  plain.layerID = 1;
  plain.stName = "p";
  // The leading 1 of this seed is the record version, which the harness takes as 1 % 24 = 1.
  if (NamespaceProperty::WriteClassTag(&layerRecord, NamespaceProperty::BinderOf<CActLayer>()) && plain.Save(&layerRecord))
    Seed("property_record", "layer", layerRecord.Bytes(), 1);
}

void AnimationSeeds() {
  using namespace world2dtest;
  KeyRecord key;
  key.hasBody = true;
  key.body = {0, 0, 8, 8};
  key.worldBoxes.push_back({1, 1, 4, 4, 0});
  // Copied after the body and the box are set, so the two keys differ only in drawMode.
  KeyRecord blended = key;
  blended.drawMode = 2;
  TakeRecord take;
  take.loop = true;
  take.keys = {key, blended};
  Seed("animation_2d", "one", AnimationFileWriter().Texture("a.png").Motion(1, take).Continuation(take).Alias(2, 1).Bytes());
  // The 8-bit sheet the harness writes beside its inputs takes its colours from the palette.
  Seed("animation_palette", "sheet8",
       Pair(Palette16(), AnimationFileWriter().Texture("sheet8.bmp").Motion(1, take).Continuation(take).Bytes()));
}


// ---- Seeds of the readers reached through what the program does with them ----


void TableSeeds() {
  Seed("time_of_day", "two_rows", Text("0_06,data/world/env_a.csv,,,\n0_18,data/world/env_b.csv,,,\n"), 60);
  // AmbientR stands in both files, as 0.5 and 1, which gives the blend two different ends. The
  // other names stand in one file only, and there the other end keeps the value of a fresh
  // EnvironmentParameter.
  Seed("environment", "ambient",
       Pair(Text("AmbientR,0.5\nAmbientG,0.25\nサンプリング数,3\n"), Text("AmbientR,1\n方角,90\n高度,45\nscale_depth,0.25\n")));
  Seed("camera_table", "rows", Text("40,160,760,-9,-60,30,100,0,20,300000\n30,0,100,0,-10,10,500,5,1,1000\n"));
  Seed("volume_table", "half", Text("BGM,0.5\nSE,0.5\nVOICE_2D,2\nENV,0\n"), 80);
  // The last row has an id but no file name. The harness plays the id of each row once CreateSE
  // has succeeded, so it asks for 3 as well.
  Seed("se_table", "flat_and_3d", Text("1,jump.wav,1,30,80,0\n2,coin.wav,1,30,100,1\n3,,1,1,1,1\n"));
  Seed("voice_table", "line", Text("a,data/sound/hero_voice.wav,Hi,hero,0,10\nb,missing.wav,,,1,2\n"));
  // The second row gives a letter for each column, and the row below has a value of each sort:
  // Goblin for s, 30 for i, 1.5 for f, true for b and 0x1F for h.
  Seed("csv_natives", "key_type", Text("key,name,hp,rate,on,mask\ntype,s,i,f,b,h\ngob,Goblin,30,1.5,true,0x1F\n"));
  Seed("csv_natives", "plain", Text("a,1,2.5\nb,x,y\n"));
  ByteWriter reads;  // op, value pairs: an int, a float, a bool, a string
  // The harness's script switches on op & 3 and stops at 0, so the array case is reached with 4.
  // It builds an array of 7 & 15 = 7 elements, doubles 2.5 to 5, turns the true byte into "yes"
  // and joins "ext" and "text"; the final 0 ends the loop.
  reads.I32(4).I32(7).I32(1).F32(2.5f).I32(2).U8(1).I32(3).PrefixedString("text").I32(0);
  Seed("file_reader", "values", reads.bytes);
  // Schema files: the declared tables of a version-17 mesh, node and material.
  ByteWriter meshSchema;
  meshSchema.U32(1).PrefixedString("lodLevel").U32(9);
  // Pick divides the mode by the number of versions: the quotient 0 is the mesh class and the
  // remainder 7 is version 17.
  Seed("mesh_schema", "mesh17", meshSchema.bytes, 7);
  ByteWriter nodeSchema;
  nodeSchema.U32(1).PrefixedString("lodLevel").U32(0);
  // Three whole runs of versions lead to the node class, and 7 again picks version 17.
  Seed("mesh_schema", "node17", nodeSchema.bytes, 3 * NamespaceProperty::kMeshSchemaVersions + 7);
  ByteWriter materialSchema;
  materialSchema.U32(2).PrefixedString("collisionAttr").U32(3).PrefixedString("collisionMaterial").U32(3);
  // Modes past the four classes pick from a second list, where index 3 is the material.
  Seed("mesh_schema", "material", materialSchema.bytes, 4 * NamespaceProperty::kMeshSchemaVersions + 3);
}

// The bundled game's files, each given to the harnesses that read its kind.
void BundledSeeds() {
  std::map<std::string, fs::path> files;  // by name under the game folder, in a fixed order
  // The generated folder comes second, so its file replaces a source file of the same relative
  // name, as in CopyBundledGame.
  for (const fs::path& root : {fuzzsupport::BundledSources(), fuzzsupport::BundledGenerated()}) {
    std::error_code ec;
    // A root that doesn't exist sets ec, and the loop then doesn't run. Files above 256 * 1024 =
    // 262144 bytes are left out.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && it->file_size() <= 256 * 1024)
        files[fs::relative(it->path(), root).generic_string()] = it->path();
  }
  // Only a message: the run goes on, and the seeds built in code are kept.
  if (files.empty()) std::fprintf(stderr, "fuzz_seeds: no bundled game files under %s\n", fuzzsupport::BundledGenerated().c_str());
  std::vector<std::pair<std::string, Bytes>> packed;
  // The environment file met last, for the pair with the next one.
  Bytes environment;
  for (const auto& [name, path] : files) {
    const std::string ext = path.extension().string(), stem = path.stem().string();
    // Folders become part of the name, since a harness's corpus is one flat folder: data/map/a.msh
    // turns into bundled_data_map_a.msh.
    const std::string seed = "bundled_" + std::regex_replace(name, std::regex("[^A-Za-z0-9_.]"), "_");
    const Bytes bytes = ReadFile(path);
    if (ext == ".act") {
      Seed("act", seed, bytes);
      Seed("act_stage", seed, bytes);
    } else if (ext == ".chp") {
      Seed("chip_data", seed, bytes);
    } else if (ext == ".msh") {
      Seed("mesh", seed, bytes);
      // Posed by the take of its own name, or else by every take beside it.
      fs::path take = path;
      take.replace_extension(".tak");
      if (fs::exists(take)) {
        Seed("mesh_pose", seed, Pair(bytes, ReadFile(take)));
      } else {
        // Each take adds its own stem to the seed's name, so the seeds of one mesh don't overwrite
        // each other. A mesh with no take beside it gets no seed here.
        for (const auto& entry : fs::directory_iterator(path.parent_path()))
          if (entry.path().extension() == ".tak")
            Seed("mesh_pose", seed + "_" + entry.path().stem().string(), Pair(bytes, ReadFile(entry.path())));
      }
    } else if (ext == ".mat") {
      Seed("material", seed, bytes);
    } else if (ext == ".tak") {
      Seed("take", seed, bytes);
    } else if (ext == ".mot") {
      Seed("motion", seed, bytes);
    } else if (ext == ".cam") {
      Seed("camera_take", seed, bytes);
    } else if (ext == ".def") {
      Seed("character_definition", seed, bytes);
    } else if (ext == ".anm") {
      Seed("animation_2d", seed, bytes);
      Seed("animation_palette", seed, Pair(Palette16(), bytes));
      Seed("file_reader", seed, bytes);
    } else if (ext == ".wav") {
      Seed("wave", seed, bytes, 0);
    } else if (ext == ".cv3") {
      Seed("wave", seed, bytes, 1);
    } else if (ext == ".ogg") {
      Seed("ogg", seed, bytes, 0);
      Seed("ogg", seed + "_memory", bytes, 1);
    } else if (ext == ".png") {
      Seed("png", seed, bytes);
      Seed("bitmap", seed, bytes, 0x20);
    } else if (ext == ".cv2") {
      // Bit 0 is set as in the hand-made cv2 seed, and 0x20 is the mode used for PNG files above.
      Seed("bitmap", seed, bytes, 0x21);
    } else if (ext == ".nut") {
      Seed("script_source", seed, bytes);
      packed.emplace_back("data\\script\\" + path.filename().string(), bytes);
      // A new VM for each script, closed after it, so the closure that Compile leaves on the stack
      // goes with it. A script that doesn't compile still gives its source seed.
      HSQUIRRELVM vm = sq_open(1024);
      Bytes code;
      if (Compile(vm, reinterpret_cast<const SQChar*>(bytes.data()), bytes.size(), name.c_str(), code))
        Seed("bytecode", seed, code);
      sq_close(vm);
    } else if (ext == ".csv") {
      Seed("csv", seed, bytes, 0);
      packed.emplace_back("data\\table\\" + path.filename().string(), bytes);
      if (stem == "time") {
        Seed("time_of_day", seed, bytes, 6);
        Seed("time_of_day", seed + "_fast", bytes, 60);
      } else if (stem.rfind("env_", 0) == 0) {
        // Each environment file blended with the one before it.
        Seed("environment", seed, Pair(environment.empty() ? bytes : environment, bytes));
        // Stored only after the pair is written. The map is sorted by name, so env_a, env_b and
        // env_c give the pairs a+a, a+b and b+c.
        environment = bytes;
      } else if (stem == "camera") {
        Seed("camera_table", seed, bytes);
      } else if (stem == "volume") {
        Seed("volume_table", seed, bytes, 100);
      } else if (stem == "se") {
        Seed("se_table", seed, bytes);
      } else if (stem == "voice") {
        Seed("voice_table", seed, bytes);
      } else {
        // Tables with no harness of their own end up here.
        Seed("csv_natives", seed, bytes);
      }
    }
  }
  // An archive of the bundled tables and scripts.
  if (!packed.empty()) Seed("archive", "bundled_tables", iotest::BuildArchive(packed));
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  gOut = argv[1];
  // Has to come before ScriptSeeds: this sets the game folder, where ReadBack looks for the file
  // that SaveTable writes.
  fuzzsupport::GameFolder::Instance();
  // Registers the act, layout and mesh classes before the steps that write their records.
  fuzzsupport::MeshSetUp();
  IoSeeds();
  ScriptSeeds();
  SoundSeeds();
  RenderSeeds();
  MeshSeeds();
  CameraSeeds();
  CastSeeds();
  ActSeeds();
  AnimationSeeds();
  TableSeeds();
  BundledSeeds();
  return 0;
}
