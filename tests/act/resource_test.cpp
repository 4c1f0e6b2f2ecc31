// Act resources on the program's graphics device (recording backend): bitmaps from image
// files, render targets across a device reset, back-buffer capture, the act's resource
// operations, script faces, and the blend-mode table.
#include <gtest/gtest.h>

#include "support/program_device.h"
#include "act/blend_mode.h"
#include "act/resource_info.h"
#include "act_fixture.h"
#include "io/data_file.h"
#include "io/io_fixtures.h"
#include "platform/gfx/recording.h"
#include "platform/window/window.h"
#include "render/graphics_device.h"
#include "render/renderer.h"
#include "render/texture_manager.h"

using namespace acttest;
using namespace platform;
using rendertest::MakeBmp;
using rendertest::MakePng;

namespace {

// The device and window are started once for the whole suite, while each test gets its own
// temporary folder. State left on the device therefore carries over from one test to the next.
class ActResourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = testsupport::StartProgramDevice(true);
    ASSERT_NE(window_, nullptr);
  }
  static void TearDownTestSuite() { testsupport::StopProgramDevice(true); }
  void SetUp() override {
    // The archive test switches this setting on. Resetting it here keeps a test that stopped
    // halfway from affecting those after it.
    SetUseConvertedAssets(false);
    control = GetGfxTestControl(CGraphicsDevice::Instance().device);
    ASSERT_NE(control, nullptr);
  }
  static CTextureManager& Textures() { return CTextureManager::Instance(); }
  // Looks the texture up afresh on each call. A handle can outlive its texture across a device
  // reset, so tests keep the handle and not the pointer.
  static IDirect3DTexture9* TextureOf(Handle handle) { return Textures().GetTexture(handle); }

  static inline HWND window_ = nullptr;
  IGfxTestControl* control = nullptr;
  TempFolder folder;
};

TEST_F(ActResourceTest, BitmapsTryTheExtensionsInOrder) {
  std::filesystem::create_directories(folder.Path("bg"));
  // The files differ in size, so the loaded width and height tell which one was picked: 4x2 for
  // the ".png", 8x8 for the ".bmp" and 3x5 for the name without an extension.
  folder.Write("bg/title.png", MakePng(4, 2, false, std::vector<uint32_t>(8, 0xFF102030)));
  folder.Write("bg/title.bmp", MakeBmp(8, 8, 24, std::vector<uint32_t>(64, 0x102030)));
  folder.Write("bg/plain", MakeBmp(3, 5, 24, std::vector<uint32_t>(15, 0x102030)));

  CActResource2D title;
  title.stTextureName = "bg/title";
  ASSERT_TRUE(title.LoadResource(folder.Path("").c_str()));
  EXPECT_NE(TextureOf(title.texture), nullptr);
  EXPECT_EQ(title.image_width, 4);  // the ".png" comes before the ".bmp"
  EXPECT_EQ(title.image_height, 2);
  // Made at run time: the source is the whole image.
  EXPECT_FLOAT_EQ(title.src_width, 4);
  // sourceRectUnset was left alone on this object, so loading fills the source rectangle from the
  // image.
  EXPECT_FLOAT_EQ(title.src_height, 2);

  // Read from a record: the stored rectangle stays. The directory gets its separator.
  CActResource2D plain;
  plain.stTextureName = "plain";
  plain.src_width = 1;
  // With the flag off, src_width stays at 1 although the image is 3 wide.
  plain.sourceRectUnset = false;
  // Passed without a trailing separator. Joined as it is, the name would become "bgplain" and no
  // file would match.
  std::string directory = folder.Path("bg");
  ASSERT_TRUE(plain.LoadResource(directory.c_str()));
  EXPECT_EQ(plain.image_width, 3);
  EXPECT_FLOAT_EQ(plain.src_width, 1);

  CActResource2D missing;
  // No file exists under this name with or without an extension, so the load fails and the handle
  // stays null. An empty name, as below, fails too.
  missing.stTextureName = "bg/none";
  EXPECT_FALSE(missing.LoadResource(folder.Path("").c_str()));
  EXPECT_TRUE(missing.texture.IsNull());
  CActResource2D unnamed;
  EXPECT_FALSE(unnamed.LoadResource(folder.Path("").c_str()));

  // A copy shares the texture and never releases it.
  std::unique_ptr<CActResource, void (*)(CActResource*)> copy(title.Clone(), [](CActResource* r) { r->Release(); });
  auto* copy2D = QueryAs<CActResource2D>(copy.get());
  ASSERT_NE(copy2D, nullptr);
  EXPECT_EQ(copy2D->texture, title.texture);
  // Clears the handle in the copy only. The original's handle must still lead to a live texture
  // afterwards.
  copy2D->ReleaseResource();
  EXPECT_TRUE(copy2D->texture.IsNull());
  EXPECT_NE(TextureOf(title.texture), nullptr);
  EXPECT_TRUE(title.ReleaseResource());
  EXPECT_TRUE(title.texture.IsNull());
}

// Tiles and mesh chips lose their extension from the file name only, so a game folder with a
// dot in its name (or under a dotted folder) still finds them.
TEST_F(ActResourceTest, ResourceFilesKeepTheDotsOfTheirFolders) {
  // Each row gives a path, the base folder to strip and the stem expected. The file name is cut at
  // its first dot, so "tile.v1.png" becomes "tile", while dots in folder names stay. A file
  // directly in the base folder, such as "chips.png", keeps its extension.
  const struct {
    const char *path, *base, *stem;
  } cases[] = {{"/home/a/game.v2/map/tile.png", "", "/home/a/game.v2/map/tile"},
               {"/home/a/.local/game/tile.v1.png", "", "/home/a/.local/game/tile"},
               {"/base/map/tile.png", "/base/", "map/tile"},
               {"/base/chips.png", "/base/", "chips.png"},
               {"/a.b/c", "", "/a.b/c"}};
  for (const auto& c : cases) EXPECT_EQ(ResourceFileStem(c.path, c.base), c.stem) << c.path;

  std::filesystem::create_directories(folder.Path("game.v2/map"));
  folder.Write("game.v2/map/tile.png", MakePng(4, 2, false, std::vector<uint32_t>(8, 0xFF102030)));
  TextureResourceInfo tile;
  // The path asks for a ".bmp", but only the ".png" exists. The load goes by the stem and then
  // writes the path of the file it found back into stFilePath.
  tile.stFilePath = folder.Path("game.v2/map/tile.bmp");
  ASSERT_TRUE(tile.LoadFile(nullptr, false));
  EXPECT_EQ(tile.GetWidth(), 4);
  EXPECT_EQ(tile.stFilePath, folder.Path("game.v2/map/tile.png"));
}

TEST_F(ActResourceTest, ActResourceOperations) {
  folder.Write("pic.bmp", MakeBmp(2, 2, 24, std::vector<uint32_t>(4, 0x102030)));
  CAct act;
  auto* target = new CActRenderTarget;
  target->image_width = 32;
  target->image_height = 16;
  auto* chip = new CActResourceChip;
  // The file does not exist yet. It is written further down under the same name, so the second
  // LoadResources call can succeed.
  chip->stChipFile = "missing.chp";
  auto* bitmap = NewBitmap(1, "pic");
  act.resources = {bitmap, target, chip};

  // The missing chip file fails the whole call, after the others loaded.
  EXPECT_FALSE(act.LoadResources(folder.Path("").c_str()));
  // The directory is stored even though the call failed, and the later call with a null directory
  // depends on that.
  EXPECT_EQ(act.baseDirectory, folder.Path(""));
  EXPECT_NE(TextureOf(bitmap->texture), nullptr);
  ASSERT_NE(TextureOf(target->texture), nullptr);
  D3DSURFACE_DESC desc{};
  TextureOf(target->texture)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 32u);
  // Only the render target bit is compared, so other usage flags would not matter.
  EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, uint32_t(D3DUSAGE_RENDERTARGET));

  // An empty chip data file: header, no chips (56-byte records), no resources.
  folder.Write("missing.chp", testsupport::ByteWriter().U32(0x434D4432).U32(2).U32(0).U32(0).U32(56).U32(0).bytes);
  EXPECT_TRUE(act.LoadResources(nullptr));  // the stored directory again
  EXPECT_EQ(chip->baseDirectory, folder.Path(""));

  // Nothing has been released so far, so there is nothing to restore. Release and restore work as
  // a pair: each returns true only when it changes the state, and repeating it returns false.
  EXPECT_FALSE(act.RestoreResources());
  EXPECT_TRUE(act.ReleaseResources());
  EXPECT_TRUE(bitmap->texture.IsNull());
  // A render target's contents are drawn at run time and cannot be read back from a file as a
  // bitmap's can.
  EXPECT_FALSE(target->texture.IsNull());  // render targets stay
  EXPECT_FALSE(act.ReleaseResources());
  EXPECT_TRUE(act.RestoreResources());
  EXPECT_NE(TextureOf(bitmap->texture), nullptr);
  EXPECT_FALSE(act.RestoreResources());
}

TEST_F(ActResourceTest, RenderTargetsJoinTheRestoreListOnceAndSurviveAReset) {
  CGraphicsDevice& graphics = CGraphicsDevice::Instance();
  // Other objects may already be on the list, so the counts are compared with this starting value.
  const size_t before = graphics.GetRestoreCount();
  {
    // No target of no size: Resize says so.
    CActRenderTarget empty;
    // Zero and negative sizes are refused before any texture exists, so the handle stays null.
    EXPECT_FALSE(empty.Resize(0, 0));
    EXPECT_FALSE(empty.Resize(-4, 8));
    EXPECT_TRUE(empty.texture.IsNull());
  }
  {
    CActRenderTarget target;
    ASSERT_TRUE(target.Resize(64, 32));
    Handle first = target.texture;
    ASSERT_TRUE(target.Resize(16, 16));
    // Two successful Resize calls still make one entry. A second entry would have the device
    // notify the same target twice.
    EXPECT_EQ(graphics.GetRestoreCount(), before + 1);
    // The second Resize gave up the first texture, and its old handle no longer resolves. The info
    // record is only a throwaway output.
    EXPECT_FALSE(Textures().GetInfo(first, *std::make_unique<CTextureManager::TEXTURE_INFO>()));
    EXPECT_FLOAT_EQ(target.src_width, 16);
    // Resize sets the source rectangle to the new size and marks it as set.
    EXPECT_FALSE(target.sourceRectUnset);

    target.SaveContents();
    EXPECT_FALSE(target.savedCopy.IsNull());
    // The reset needs every default-pool texture given up; the handle stays the same.
    const Handle handle = target.texture;
    ASSERT_TRUE(graphics.Reset());
    EXPECT_EQ(target.texture, handle);
    // The same handle leads to a new texture with the size asked for last, 16, again in the
    // default pool.
    ASSERT_NE(TextureOf(target.texture), nullptr);
    D3DSURFACE_DESC desc{};
    TextureOf(target.texture)->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);

    // Lost: the slot keeps its handle without a texture; restored: a fresh target in it.
    target.OnLost();
    // Calling OnLost directly, without a reset, makes the state in between visible. GetInfo still
    // succeeds because the slot is kept, unlike the handle given up by Resize above.
    CTextureManager::TEXTURE_INFO info{};
    ASSERT_TRUE(Textures().GetInfo(handle, info));
    EXPECT_EQ(info.texture, nullptr);
    EXPECT_EQ(info.state, CTextureManager::kReleased);
    target.OnRestore();
    EXPECT_NE(TextureOf(handle), nullptr);
  }
  // The target has gone out of scope and must have left the list by itself. An entry left behind
  // would make the next reset call a destroyed object.
  EXPECT_EQ(graphics.GetRestoreCount(), before);
}

TEST_F(ActResourceTest, BackBufferSnapshotsCaptureOncePerRequest) {
  CActRenderTarget snap;
  snap.stTextureName = "ignored";
  snap.SetCapture();
  ASSERT_TRUE(snap.PrepareBackbufferSnapshot());
  // Preparing the snapshot uses up the pending request, so the first Render below has nothing to
  // capture.
  EXPECT_FALSE(snap.captureRequested);
  EXPECT_TRUE(snap.backbufferSnapshot);
  EXPECT_TRUE(snap.stTextureName.empty());
  EXPECT_EQ(snap.image_width, 800);
  EXPECT_EQ(snap.image_height, 600);
  EXPECT_EQ(snap.GetTextureName(), "@RenderTarget VRAM");

  control->ClearCalls();
  snap.Render();
  // The back buffer is copied with StretchRect, so the number of those calls is the number of
  // captures. Render makes none until SetCapture is called again.
  EXPECT_TRUE(control->CallsNamed("StretchRect").empty());
  snap.SetCapture();
  snap.Render();
  ASSERT_EQ(control->CallsNamed("StretchRect").size(), 1u);
  EXPECT_FALSE(snap.captureRequested);
  snap.Render();
  // The calls were not cleared in between, so a count still at 1 means the third Render copied
  // nothing.
  EXPECT_EQ(control->CallsNamed("StretchRect").size(), 1u);

  // A drawing target never captures.
  CActRenderTarget drawing;
  drawing.Resize(8, 8);
  drawing.SetCapture();
  control->ClearCalls();
  drawing.Render();
  EXPECT_TRUE(control->CallsNamed("StretchRect").empty());
}

TEST_F(ActResourceTest, ScriptFacesOfBitmapsAndRenderTargets) {
  folder.Write("pic.bmp", MakeBmp(2, 6, 24, std::vector<uint32_t>(12, 0x102030)));
  ScriptVM vm;
  CActResource2D bitmap;
  bitmap.resourceID = 4;
  bitmap.stName = "picture";
  bitmap.stTextureName = "pic";
  CActRenderTarget target;
  target.stName = "rt";

  EXPECT_EQ(bitmap.RegisterScriptClass(nullptr), E_INVALIDARG);
  // A null table gives E_FAIL, whereas a null VM above gives E_INVALIDARG.
  EXPECT_EQ(bitmap.SetInstance(Sqrat::Object(), nullptr), E_FAIL);
  Sqrat::Object root = vm.Root();
  EXPECT_EQ(bitmap.SetInstance(root, nullptr), 0);  // named after stName, class made first
  // An explicit name wins over stName, so the script sees "target" and not "rt".
  EXPECT_EQ(target.SetInstance(root, "target"), 0);
  EXPECT_EQ(vm.Int("picture.resourceID"), 4);
  EXPECT_EQ(vm.Int("\"CActResource2D\" in getroottable()"), 1);
  EXPECT_EQ(vm.Int("picture.LoadTexture(\"" + folder.Path("") + "\")"), 1);
  EXPECT_EQ(vm.Int("picture.image_height"), 6);
  // The script instance refers to the C++ object itself, so assignments in script show up in its
  // fields at once.
  EXPECT_TRUE(vm.Run("picture.src_x = 1.5; picture.image_width = 9;"));
  EXPECT_FLOAT_EQ(bitmap.src_x, 1.5f);
  EXPECT_EQ(bitmap.image_width, 9);
  EXPECT_TRUE(vm.Run("target.SetCapture();"));
  EXPECT_TRUE(target.captureRequested);
  EXPECT_FALSE(vm.Run("local x = picture.stTextureName;"));  // not a script property

  // BindInstance fills an existing slot only.
  EXPECT_TRUE(vm.Run("holder <- { resource = null };"));
  // The slot already exists with a null value, which BindInstance needs. SetInstance above made
  // its own slots in the root table.
  Sqrat::Object holder = root.GetSlot("holder");
  EXPECT_EQ(bitmap.BindInstance(holder, "resource"), 0);
  EXPECT_EQ(vm.Int("holder.resource.resourceID"), 4);
  EXPECT_EQ(bitmap.BindInstance(holder, ""), E_FAIL);
  EXPECT_EQ(bitmap.BindInstance(Sqrat::Object(), "resource"), E_FAIL);
}

TEST_F(ActResourceTest, ActsTheirTexturesAndScriptsComeFromTheArchives) {
  iotest::TempGameFolder game;
  CAct source;
  source.stName = "packed";
  source.resources = {NewBitmap(1, "bg/title")};
  source.layers = {NewLayer(1, -1, 1)};
  folder.Write("loose.act", ActFile(RecordOf(source)));  // never read: archives come first
  // Entries are stored with backslashes but asked for below with forward slashes, so the lookup
  // has to treat both alike. The two images differ in size, 5x3 and 7x1, to show which entry was
  // loaded.
  game.Write("kn00.dat", iotest::BuildArchive({
                             {"data\\act\\title.act", ActFile(RecordOf(source))},
                             {"data\\act\\bg\\title", MakeBmp(5, 3, 24, std::vector<uint32_t>(15, 0x102030))},
                             {"bg\\title.bmp", MakeBmp(7, 1, 24, std::vector<uint32_t>(7, 0x102030))},
                             {"data\\act\\sub.cv4", iotest::Bytes("fromArchive <- 1;")},
                         }));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));

  CAct act;
  ASSERT_TRUE(CAct::LoadFile("data/act/title.act", &act));
  EXPECT_EQ(act.stName, "packed");
  CAct loose;
  // The loose file exists and holds the same act, yet loading it fails, because no archive has an
  // entry for that path.
  EXPECT_FALSE(CAct::LoadFile(folder.Path("loose.act").c_str(), &loose));
  ASSERT_EQ(act.resources.size(), 1u);
  auto* bitmap = QueryAs<CActResource2D>(act.resources[0]);
  // The name as stored, after ".dds", ".png" and ".bmp" were not found.
  ASSERT_TRUE(act.LoadResources("data/act"));
  // Width 5 belongs to "data\act\bg\title", the entry without an extension.
  EXPECT_EQ(bitmap->image_width, 5);
  // Without a directory the names start with "./".
  act.baseDirectory.clear();
  // A null directory falls back to the stored one, which was just cleared. The search then finds
  // "bg\title.bmp", 7 wide, by its third extension.
  ASSERT_TRUE(bitmap->LoadResource(nullptr));
  EXPECT_EQ(bitmap->image_width, 7);
  bitmap->ReleaseResource();

  ScriptVM vm;
  vm.Run("env <- {};");
  // With converted assets on, the request for "sub.nut" is answered by the archive's "sub.cv4".
  // The script runs with env as its table, so its new slot appears there and not in the root
  // table.
  SetUseConvertedAssets(true);
  EXPECT_TRUE(CActScript::CompileFile("data/act/sub.nut", vm.Root().GetSlot("env")));
  SetUseConvertedAssets(false);
  EXPECT_EQ(vm.Int("env.fromArchive"), 1);
}

TEST_F(ActResourceTest, BlendModesAsDeviceStates) {
  using States = std::vector<std::pair<int, int>>;
  // Source times one plus target times zero: the source simply replaces what was there. The
  // out-of-range modes 6 and -1 at the end of the table fall back to this too.
  const States normal{{D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ZERO}};
  struct Case {
    // A plain int, so that values outside the named modes can be passed as well.
    int mode;
    // The states in the order they are sent: operation, source factor, target factor. BLEND_SUB,
    // for instance, gives target - source * alpha, and BLEND_MULTI gives source * 0 + target *
    // source.
    States sent;
  } cases[] = {
      {BLEND_NORMAL, normal},
      {BLEND_ALPHA,
       {{D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}}},
      {BLEND_ADD, {{D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_ONE}}},
      {BLEND_SUB,
       {{D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_ONE}}},
      {BLEND_MULTI,
       {{D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_SRCBLEND, D3DBLEND_ZERO}, {D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR}}},
      {BLEND_INVERT,
       {{D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR}, {D3DRS_DESTBLEND, D3DBLEND_ONE}}},
      {6, normal},
      {-1, normal},
  };
  for (const Case& c : cases) {
    control->ClearCalls();
    ApplyBlendMode(c.mode);
    States sent;
    for (const GfxCall& call : control->Calls()) {
      ASSERT_EQ(call.name, "SetRenderState") << c.mode;  // nothing else, alpha-blend enable included
      sent.emplace_back(int(call.args[0]), int(call.args[1]));
    }
    // Comparing whole lists also checks the order and that exactly three states are sent.
    EXPECT_EQ(sent, c.sent) << c.mode;
  }
  ApplyBlendMode(nullptr, BLEND_ADD);  // no device: nothing happens
}

}  // namespace
