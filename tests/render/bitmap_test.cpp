/*
 * Writes small image and palette files, decodes them into CBitmapData or PaletteData and checks
 * depth, row length, transparency and single pixels, then feeds in damaged input that has to be
 * refused. The bitsPerPixel and palette set on a bitmap before loading act as requests, and the
 * decoder replaces the depth with the one it chose. CopyBitmapToTexture is the second stage: it
 * expands run-length data, looks up palette colours and moves rows to the texture's pitch. A
 * global switch selects converted files instead of the named ones, so the fixture turns it off
 * around each test.
 */
#include "render/bitmap_data.h"

#include <gtest/gtest.h>

#include <cstring>

#include "io/data_file.h"
#include "render_fixtures.h"

using rendertest::MakeBmp;
using rendertest::MakePng;
using rendertest::TempFolder;

namespace {

// Row length counts pixels, not bytes, and may exceed the width, so it has to be used to find a
// row. 24-bit images also take four bytes per pixel in memory. The copy avoids a misaligned read
// from the byte buffer.
uint32_t Pixel32(const CBitmapData& b, int x, int y) {
  uint32_t v;
  std::memcpy(&v, b.pixels.data() + (size_t(y) * size_t(b.rowLength) + size_t(x)) * 4, 4);
  return v;
}
uint16_t Pixel16(const CBitmapData& b, int x, int y) {
  uint16_t v;
  std::memcpy(&v, b.pixels.data() + (size_t(y) * size_t(b.rowLength) + size_t(x)) * 2, 2);
  return v;
}

class BitmapTest : public ::testing::Test {
 protected:
  // The switch is global; a test that turns it on, or fails while it is on, must not change which
  // files the next test opens.
  void SetUp() override { SetUseConvertedAssets(false); }
  void TearDown() override { SetUseConvertedAssets(false); }
  TempFolder folder;
};

// Top-down pixels: pure green, pure black, a grey, white; a 24-bit file.
const std::vector<uint32_t> kKeyPixels = {0x00FF00, 0x000000, 0x808080, 0xFFFFFF};

TEST_F(BitmapTest, TwentyFourBitKeysGreenForDeepTargetsAndBlackForSixteen) {
  std::string path = folder.Write("key.bmp", MakeBmp(2, 2, 24, kKeyPixels));
  CBitmapData deep;
  ASSERT_TRUE(deep.LoadBMP(path.c_str()));
  EXPECT_EQ(deep.bitsPerPixel, 24);
  EXPECT_EQ(deep.rowLength, 4);
  EXPECT_EQ(Pixel32(deep, 0, 0), 0u);           // green is transparent
  EXPECT_EQ(Pixel32(deep, 1, 0), 0xFF000000u);  // black stays opaque
  EXPECT_EQ(Pixel32(deep, 0, 1), 0xFF808080u);
  EXPECT_EQ(Pixel32(deep, 1, 1), 0xFFFFFFFFu);

  CBitmapData shallow;
  // Setting the depth before loading asks for 16-bit pixels, and with that the transparent colour
  // changes from green to black.
  shallow.bitsPerPixel = 16;
  ASSERT_TRUE(shallow.LoadBMP(path.c_str()));
  EXPECT_EQ(shallow.bitsPerPixel, 16);
  // Bit 15 marks an opaque pixel and green fills bits 5 to 9: 0x8000 + 0x03E0 = 0x83E0.
  EXPECT_EQ(Pixel16(shallow, 0, 0), 0x83E0);  // green opaque
  EXPECT_EQ(Pixel16(shallow, 1, 0), 0x0000);  // black transparent
  EXPECT_EQ(Pixel16(shallow, 1, 1), 0xFFFF);
}

TEST_F(BitmapTest, RowLengthsAndDepthChoice) {
  // A wanted depth of 0 leaves the choice to the loader. A 24-bit file stays 24 even when 32 is
  // asked for, and an 8-bit file keeps its indices only if a palette is set. The row lengths are
  // padded to a multiple of four pixels: 5 gives 8, 3 gives 4.
  struct Case {
    const char* what;
    int bits, width;
    uint8_t wanted;
    bool palette;
    uint8_t depth;
    int rowLength;
  } cases[] = {
      {"24-bit, 5 wide", 24, 5, 0, false, 24, 8},
      {"24-bit asked for 32", 24, 5, 32, false, 24, 8},
      {"32-bit as stored", 32, 3, 0, false, 32, 4},
      {"8-bit without palette", 8, 5, 0, false, 16, 8},
      {"8-bit with palette", 8, 5, 0, true, 8, 8},
      {"8-bit asked for 24", 8, 4, 24, false, 24, 4},
  };
  uint16_t palette[256] = {};
  for (const Case& c : cases) {
    // Only depth and dimensions are compared, so the pixel value does not matter here.
    std::vector<uint32_t> pixels(size_t(c.width) * 2, 0x00336699);
    std::string path = folder.Write("d.bmp", MakeBmp(c.width, 2, c.bits, pixels, {0, 0x336699}));
    CBitmapData b;
    b.bitsPerPixel = c.wanted;
    if (c.palette) b.palette = palette;
    ASSERT_TRUE(b.LoadBMP(path.c_str())) << c.what;
    EXPECT_EQ(b.bitsPerPixel, c.depth) << c.what;
    EXPECT_EQ(b.width, c.width) << c.what;
    EXPECT_EQ(b.rowLength, c.rowLength) << c.what;
  }
}

TEST_F(BitmapTest, EightBitColoursComeFromTheTableOrTheCallersPalette) {
  // Index 0 (transparent), index 1 red, index 2 blue; top-down rows {0, 1}, {2, 1}.
  std::string path = folder.Write("p.bmp", MakeBmp(2, 2, 8, {0, 1, 2, 1}, {0x112233, 0xFF0000, 0x0000FF}));
  CBitmapData own;
  ASSERT_TRUE(own.LoadBMP(path.c_str()));
  ASSERT_EQ(own.bitsPerPixel, 16);
  // For 0x112233 the five-bit parts are 2, 4 and 6, which gives 0x0886. Index 0 is the transparent
  // one, so bit 15 stays clear although the colour is kept.
  EXPECT_EQ(Pixel16(own, 0, 0), 0x0000 | (0x11 >> 3) << 10 | (0x22 >> 3) << 5 | (0x33 >> 3));  // key: bit 15 off
  EXPECT_EQ(Pixel16(own, 1, 0), 0xFC00);
  EXPECT_EQ(Pixel16(own, 0, 1), 0x801F);

  uint16_t palette[256] = {};
  // Colours that differ from the file's own table, so the texels below show which of the two was
  // used.
  palette[1] = 0x83E0;
  palette[2] = 0x7FFF;
  CBitmapData indexed;
  indexed.palette = palette;
  ASSERT_TRUE(indexed.LoadBMP(path.c_str()));
  ASSERT_EQ(indexed.bitsPerPixel, 8);
  EXPECT_EQ(indexed.pixels[0], 0);
  EXPECT_EQ(indexed.pixels[1], 1);
  EXPECT_EQ(indexed.pixels[size_t(indexed.rowLength)], 2);
  // The copy into a texture takes its colours from the palette set on the bitmap.
  std::vector<uint16_t> texels(4, 0xAAAA);
  // The pitch of 4 bytes holds two 16-bit texels, so texels[2] is the first pixel of the second
  // row, index 2.
  ASSERT_TRUE(CopyBitmapToTexture(4, 8, indexed, texels.data()));
  EXPECT_EQ(texels[1], 0x83E0);
  EXPECT_EQ(texels[2], 0x7FFF);
}

TEST_F(BitmapTest, TopDownBmpKeepsItsRowOrder) {
  std::vector<uint8_t> bytes = MakeBmp(1, 2, 24, {0x0000FF, 0xFF0000});
  // Flip to a top-down file: negative height with the stored rows reversed.
  std::vector<uint8_t> flipped = bytes;
  int32_t negative = -2;
  // Byte 22 of a BMP holds the height. A row of one 24-bit pixel is padded from three to four
  // bytes, so the two rows lie at 54 and 58 and can be swapped whole.
  std::memcpy(flipped.data() + 22, &negative, 4);
  std::memcpy(flipped.data() + 54, bytes.data() + 58, 4);
  std::memcpy(flipped.data() + 58, bytes.data() + 54, 4);
  CBitmapData b;
  ASSERT_TRUE(b.DecodeBMP(flipped.data(), flipped.size()));
  EXPECT_EQ(b.height, 2);
  EXPECT_EQ(Pixel32(b, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(Pixel32(b, 0, 1), 0xFFFF0000u);
}

TEST_F(BitmapTest, DamagedBmpsAreRefused) {
  const std::vector<uint8_t> good = MakeBmp(4, 4, 24, std::vector<uint32_t>(16, 0x123456));
  // Overwrites four header bytes of a copy. At offset 28 this covers the 16-bit depth and the
  // lower half of the compression field, which stays 0, so those cases differ from the good file
  // in depth alone.
  auto with = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + offset, &value, 4);
    return b;
  };
  // The large sizes test the arithmetic: 0x40000000 rows of 12 bytes come to 3 × 2^32, which would
  // wrap to 0 in 32 bits and seem to fit the file.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"pixels cut short", std::vector<uint8_t>(good.begin(), good.end() - 5)},
      {"pixel offset past the end", with(10, 0x7FFFFFF0u)},
      {"huge width", with(18, 0x7FFFFFFFu)},
      {"zero width", with(18, 0)},
      {"huge height", with(22, 0x40000000u)},
      {"4 bits per pixel", with(28, 4)},
      {"16 bits per pixel", with(28, 16)},
      {"run-length compressed", with(30, 1)},
  };
  for (const Case& c : cases) {
    CBitmapData b;
    EXPECT_FALSE(b.DecodeBMP(c.bytes.data(), c.bytes.size())) << c.what;
    // The same bytes also go through a file, so both entry points have to refuse them.
    std::string path = folder.Write("bad.bmp", c.bytes);
    CBitmapData f;
    EXPECT_FALSE(f.LoadBMP(path.c_str())) << c.what;
  }
}

TEST_F(BitmapTest, PngsDecodeThroughTheBmpEntryAndInterlacedOnesFail) {
  // Alpha is in the top byte. Pure green stays opaque and 0x000000FF keeps its blue at alpha 0, so
  // neither a colour key nor premultiplying is applied. The row length stays 5, without the
  // padding that BMPs get.
  const std::vector<uint32_t> pixels = {0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFFFFFFFF, 0x10203040};
  std::string rgba = folder.Write("a.bmp", MakePng(5, 1, true, pixels));  // a PNG under a .bmp name
  CBitmapData b;
  ASSERT_TRUE(b.LoadBMP(rgba.c_str()));
  EXPECT_EQ(b.bitsPerPixel, 32);
  EXPECT_EQ(b.rowLength, 5);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(Pixel32(b, x, 0), pixels[size_t(x)]) << x;

  std::string rgb = folder.Write("b.png", MakePng(2, 2, false, {0x00112233, 0x00445566, 0, 0xFFFFFF}));
  CBitmapData opaque;
  ASSERT_TRUE(opaque.LoadPNG(rgb.c_str()));
  EXPECT_EQ(opaque.bitsPerPixel, 24);
  EXPECT_EQ(Pixel32(opaque, 0, 0), 0xFF112233u);
  // Without an alpha channel each pixel becomes opaque, black included.
  EXPECT_EQ(Pixel32(opaque, 0, 1), 0xFF000000u);

  std::string interlaced = folder.Write("i.png", MakePng(4, 4, true, std::vector<uint32_t>(16, 1), true));
  CBitmapData i;
  EXPECT_FALSE(i.LoadPNG(interlaced.c_str()));
}

TEST_F(BitmapTest, TruncatedAndCorruptPngsFailCleanly) {
  const std::vector<uint8_t> good = MakePng(16, 16, true, std::vector<uint32_t>(256, 0x12345678));
  // The cuts fall inside the 8-byte signature, right after it, inside the header chunk, right
  // after that chunk at 33, in the middle, and one byte before the 12-byte end chunk.
  for (size_t keep : {size_t(3), size_t(8), size_t(20), size_t(33), good.size() / 2, good.size() - 13}) {
    std::string path = folder.Write("t.png", std::vector<uint8_t>(good.begin(), good.begin() + long(keep)));
    CBitmapData b;
    EXPECT_FALSE(b.LoadPNG(path.c_str())) << "kept " << keep;
  }
  // Starts behind the signature so that the damage reaches the chunks. The result is not checked,
  // because some changed bytes may still decode.
  for (size_t at = 8; at < good.size(); at += 7) {
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0x5A;
    std::string path = folder.Write("c.png", bad);
    CBitmapData b;
    b.LoadPNG(path.c_str());  // must not crash; the CRC check refuses most of these
  }
}

// A 17-byte header (depth byte, width, height, row length, data length) and then the data. A data
// length of 0 means raw pixels; otherwise it is the size of the run-length data in bytes.
std::vector<uint8_t> MakeCv2(uint8_t bits, int32_t width, int32_t height, int32_t rowLength, uint32_t dataLength,
                             const std::vector<uint8_t>& data) {
  testsupport::ByteWriter w;
  w.U8(bits).I32(width).I32(height).I32(rowLength).U32(dataLength).Bytes(data.data(), data.size());
  return w.bytes;
}

TEST_F(BitmapTest, ConvertedImagesRawAndRunLength) {
  // 16-bit raw: row length × height × 2 bytes.
  std::vector<uint8_t> raw16(4 * 2 * 2);
  for (size_t i = 0; i < raw16.size(); ++i) raw16[i] = uint8_t(i);
  CBitmapData a;
  std::vector<uint8_t> file = MakeCv2(16, 3, 2, 4, 0, raw16);
  ASSERT_TRUE(a.DecodeConverted(file.data(), file.size()));
  EXPECT_EQ(a.pixels.size(), 16u);
  // The texture is three texels wide, a pitch of 6 bytes, so the fourth, padding pixel of each
  // source row must be left out. The second source row begins at byte 8, hence 0x0908 in
  // little-endian order.
  std::vector<uint16_t> texels(6);
  ASSERT_TRUE(CopyBitmapToTexture(6, 16, a, texels.data()));
  EXPECT_EQ(texels[0], 0x0100);
  EXPECT_EQ(texels[3], 0x0908);  // second row starts at row length 4

  // 32-bit runs continue across row ends: 3 × A, 1 × B over a 2 × 2 image.
  testsupport::ByteWriter runs;
  // Each run is a 32-bit count followed by a 32-bit pixel.
  runs.U32(3).U32(0xAAAAAAAA).U32(1).U32(0xBBBBBBBB);
  CBitmapData r;
  file = MakeCv2(32, 2, 2, 2, uint32_t(runs.Size()), runs.bytes);
  ASSERT_TRUE(r.DecodeConverted(file.data(), file.size()));
  std::vector<uint32_t> out(4);
  ASSERT_TRUE(CopyBitmapToTexture(8, 32, r, out.data()));
  EXPECT_EQ(out, (std::vector<uint32_t>{0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xBBBBBBBB}));

  // 8-bit runs go through the palette into 16-bit texels; rows are the pitch apart.
  testsupport::ByteWriter indexRuns;
  // For 8-bit images count and index take one byte each. The runs cover four pixels, so they count
  // the visible width of 2 and not the row length of 4.
  indexRuns.U8(3).U8(1).U8(1).U8(2);
  CBitmapData p8;
  file = MakeCv2(8, 2, 2, 4, uint32_t(indexRuns.Size()), indexRuns.bytes);
  ASSERT_TRUE(p8.DecodeConverted(file.data(), file.size()));
  uint16_t palette[256] = {};
  palette[1] = 0x8001;
  palette[2] = 0x8002;
  p8.palette = palette;
  // At a pitch of 6 bytes a row has room for three texels and the image fills two; the third has
  // to keep its 0.
  std::vector<uint16_t> texels8(6, 0);
  ASSERT_TRUE(CopyBitmapToTexture(6, 8, p8, texels8.data()));
  EXPECT_EQ(texels8, (std::vector<uint16_t>{0x8001, 0x8001, 0, 0x8001, 0x8002, 0}));

  // Runs that stop early fill what they cover and report failure.
  testsupport::ByteWriter shortRuns;
  shortRuns.U32(2).U32(0xCCCCCCCC);
  CBitmapData s;
  file = MakeCv2(32, 2, 2, 2, uint32_t(shortRuns.Size()), shortRuns.bytes);
  // Decoding accepts the data, since the runs are not followed until the copy. The copy's result
  // therefore has to be checked as well.
  ASSERT_TRUE(s.DecodeConverted(file.data(), file.size()));
  std::vector<uint32_t> partial(4, 0);
  EXPECT_FALSE(CopyBitmapToTexture(8, 32, s, partial.data()));
  EXPECT_EQ(partial[1], 0xCCCCCCCCu);
  EXPECT_EQ(partial[2], 0u);

  // Through the converted-name switch: "x.bmp" is read as "x.cv2".
  folder.Write("x.cv2", MakeCv2(24, 1, 1, 1, 0, {1, 2, 3, 4}));
  SetUseConvertedAssets(true);
  CBitmapData viaName;
  EXPECT_TRUE(LoadBitmapData(folder.Path("x.bmp").c_str(), viaName));
  EXPECT_FALSE(LoadBitmapData("abc", viaName));
}

TEST_F(BitmapTest, DamagedConvertedImagesAreRefused) {
  // The raw case has 31 of the 32 bytes that 4 × 4 × 2 needs. The huge one needs 0x10000 × 0x10000
  // × 4 = 2^34 bytes, which would wrap to 0 in 32 bits and so look satisfied by the 64 bytes
  // given.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"short header", {16, 1, 0, 0}},
      {"raw data cut short", MakeCv2(16, 4, 4, 4, 0, std::vector<uint8_t>(31))},
      {"run data cut short", MakeCv2(32, 4, 4, 4, 64, std::vector<uint8_t>(40))},
      {"depth 12", MakeCv2(12, 1, 1, 1, 0, std::vector<uint8_t>(8))},
      {"negative height", MakeCv2(32, 1, -1, 1, 0, {})},
      {"row shorter than width", MakeCv2(32, 4, 1, 2, 0, std::vector<uint8_t>(16))},
      {"huge size", MakeCv2(32, 0x10000, 0x10000, 0x10000, 0, std::vector<uint8_t>(64))},
  };
  for (const Case& c : cases) {
    CBitmapData b;
    EXPECT_FALSE(b.DecodeConverted(c.bytes.data(), c.bytes.size())) << c.what;
  }
}

TEST_F(BitmapTest, PalettesFromBitmapsAndPalFiles) {
  std::string bmp = folder.Write("pal.bmp", MakeBmp(1, 1, 8, {0}, {0x010203, 0xFF8040}));
  PaletteData p16;
  ASSERT_TRUE(LoadPalette(p16, bmp.c_str(), 16));
  // The table has the full 256 entries although the bitmap was made with two colours.
  ASSERT_EQ(p16.entries16.size(), 256u);
  EXPECT_EQ(p16.entries16[0] & 0x8000, 0);
  // 0xFF8040 gives the parts 31, 16 and 8, together with bit 15 0xFE08.
  EXPECT_EQ(p16.entries16[1], 0x8000 | (0xFF >> 3) << 10 | (0x80 >> 3) << 5 | (0x40 >> 3));
  PaletteData p32;
  ASSERT_TRUE(LoadPaletteFromBitmap(p32, bmp.c_str(), 32));
  EXPECT_EQ(p32.entries32[1], 0xFF4080FFu);  // red in the low byte
  // Entries can be made for 16 and 32 bits, but a depth of 8 is refused.
  EXPECT_FALSE(LoadPaletteFromBitmap(p32, bmp.c_str(), 8));
  std::string deep = folder.Write("deep.bmp", MakeBmp(1, 1, 24, {0}));
  // A 24-bit bitmap has no colour table to take entries from.
  EXPECT_FALSE(LoadPaletteFromBitmap(p32, deep.c_str(), 16));

  testsupport::ByteWriter pal;
  // A palette file is a depth byte followed by 256 entries, here 1 + 512 bytes.
  pal.U8(16);
  for (int i = 0; i < 256; ++i) pal.U16(uint16_t(i * 3));
  folder.Write("pal.pal", pal.bytes);
  SetUseConvertedAssets(true);
  PaletteData file;
  // With the switch on, the name pal.bmp leads to pal.pal. The bitmap written earlier is still in
  // the folder, and the value 765 shows that it was not used.
  ASSERT_TRUE(LoadPalette(file, folder.Path("pal.bmp").c_str(), 24));  // the file sets the depth
  EXPECT_EQ(file.depth, 16);
  EXPECT_EQ(file.entries16[255], 765);

  std::vector<uint8_t> cut(pal.bytes.begin(), pal.bytes.begin() + 100);
  std::string cutPath = folder.Write("cut.pal", cut);
  PaletteData truncated;
  EXPECT_FALSE(LoadPaletteFile(truncated, cutPath.c_str()));
  // A file that ends early leaves no partly filled table behind.
  EXPECT_FALSE(truncated.HasEntries());
  std::string odd = folder.Write("odd.pal", {7, 1, 2});
  PaletteData other;
  // An unknown depth is not reported as a failure, so callers have to ask HasEntries before using
  // the palette.
  EXPECT_TRUE(LoadPaletteFile(other, odd.c_str()));
  EXPECT_FALSE(other.HasEntries());
}

}  // namespace
