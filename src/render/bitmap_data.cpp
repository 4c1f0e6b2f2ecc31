/*
 * Loads images and palettes from data files and copies finished pixels into texture memory.
 * UseConvertedAssets chooses between the source formats (BMP, or PNG when the BMP mark is absent)
 * and the converted ones, whose names come from MakeConvertedName. The image decoders work in
 * local buffers and set the bitmap's fields at the end, so a failed load leaves the bitmap as it
 * was. A dataLength of 0 marks plain rows of rowLength pixels, another value the byte size of
 * run-length data, and CopyBitmapToTexture handles both.
 */
#include "render/bitmap_data.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "io/data_file.h"

namespace {

// Put together byte by byte, so the pointer needs no alignment and the result does not depend on
// the host's byte order.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t LeI32(const uint8_t* p) { return static_cast<int32_t>(Le32(p)); }

// An empty file succeeds with an empty vector, so callers must check the size themselves; a short
// read fails.
bool ReadWholeFile(const char* name, std::vector<uint8_t>& bytes) {
  CFileReaderPtr file;
  if (!name || !OpenDataFile(name, file, true)) return false;
  uint32_t size = file->GetSize();
  bytes.resize(size);
  if (size == 0) return true;
  return file->Read(bytes.data(), size) && file->GetTransferred() == size;
}

// Colour-table entries of an 8-bit image in the two expanded forms; entry 0 is transparent.
uint16_t Entry16(uint8_t b, uint8_t g, uint8_t r) {
  // One alpha bit and five bits per colour, the low three bits being dropped: b = 8, g = 16, r =
  // 255 gives 0x8000 + 0x7C00 + 0x40 + 1 = 0xFC41.
  return uint16_t(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}
uint32_t Entry24(uint8_t b, uint8_t g, uint8_t r) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

constexpr uint32_t kPngMaxSide = 16384;

}  // namespace

// Depths 24 and 32 both take 4 bytes per pixel: a rowLength of 4 and a height of 2 need 32 bytes,
// against 16 bytes at depth 16. A negative side gives 0.
uint64_t CBitmapData::RawDataSize(uint8_t bits, int32_t rowLength, int32_t height) {
  if (rowLength < 0 || height < 0) return 0;
  if (bits >= 24) return uint64_t(rowLength) * uint64_t(height) * 4;
  return uint64_t(bits) * uint64_t(rowLength) * uint64_t(height) / 8;
}

bool CBitmapData::LoadBMP(const char* name) {
  CFileReaderPtr file;
  if (!name || !OpenDataFile(name, file, true)) return false;
  uint8_t magic[2] = {};
  if (!file->Read(magic, 2) || file->GetTransferred() != 2 || magic[0] != 0x42 || magic[1] != 0x4D) {
    // A file without the BMP mark, or shorter than it, is closed and tried as PNG; LoadPNG opens
    // the name again and checks its own signature.
    file.reset();
    return LoadPNG(name);
  }
  file.reset();
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, bytes)) return false;
  return DecodeBMP(bytes.data(), bytes.size());
}

bool CBitmapData::DecodeBMP(const uint8_t* bytes, size_t size) {
  // 54 bytes are the 14-byte file header and the 40-byte info header, which covers the fixed
  // offsets read below.
  if (size < 54 || bytes[0] != 0x42 || bytes[1] != 0x4D) return false;
  const uint32_t offBits = Le32(bytes + 10);
  const uint32_t infoSize = Le32(bytes + 14);
  const int32_t fileWidth = LeI32(bytes + 18);
  const int32_t fileHeight = LeI32(bytes + 22);
  const uint16_t fileDepth = Le16(bytes + 28);
  const uint32_t compression = Le32(bytes + 30);
  // Uncompressed 8-, 24- and 32-bit images; a negative height stores the rows top-down.
  if (infoSize < 40 || (compression != 0 && compression != 3)) return false;
  if (fileDepth != 8 && fileDepth != 24 && fileDepth != 32) return false;
  if (fileDepth != 32 && compression != 0) return false;
  // INT32_MIN is refused because its negation below would overflow.
  if (fileWidth <= 0 || fileHeight == 0 || fileHeight == INT32_MIN) return false;
  const bool topDown = fileHeight < 0;
  const int32_t h = topDown ? -fileHeight : fileHeight;
  const int32_t w = fileWidth;
  // Keeps w + 3 within int32_t where rowLen is rounded up.
  if (w > 0x7FFFFFFC) return false;
  // File rows are padded to 4 bytes: a 24-bit row of 5 pixels has 15 bytes and takes (15 + 3) & ~3
  // = 16.
  const uint64_t stride = (uint64_t(fileDepth) * uint64_t(w) / 8 + 3) & ~uint64_t(3);
  // The first test keeps size - offBits from wrapping around in the second.
  if (offBits > size || stride * uint64_t(h) > size - offBits) return false;

  // A bitsPerPixel set beforehand asks for that depth and 0 takes the file's. The lines below
  // adjust it: an 8-bit file without a palette becomes 16, and 32 wanted from a 24-bit file
  // becomes 24. Since a load stores its result there, a reused bitmap asks for the same depth next
  // time.
  uint8_t target = bitsPerPixel ? bitsPerPixel : uint8_t(std::max<int>(fileDepth, 8));
  if (target == 32 && fileDepth <= 24) target = 24;
  if (target == 8 && !palette) target = 16;
  if (target != 8 && target != 16 && target != 24 && target != 32) return false;
  if (target == 32 && fileDepth != 32) target = 24;

  // The file's colour table expanded for a deeper target; entries past the table are black.
  uint16_t table16[256] = {};
  uint32_t table24[256] = {};
  if (fileDepth <= 8 && target >= 16) {
    // The colour table follows the info header, at byte 54 for an infoSize of 40, with 4 bytes per
    // entry in the order blue, green, red, unused. It ends at the pixel data at the latest.
    const size_t tableStart = 14 + size_t(infoSize);
    const size_t tableEnd = std::min<size_t>(offBits, size);
    for (int i = 0; i < 256; ++i) {
      size_t at = tableStart + size_t(i) * 4;
      uint8_t b = 0, g = 0, r = 0;
      if (at + 4 <= tableEnd) b = bytes[at], g = bytes[at + 1], r = bytes[at + 2];
      table16[i] = Entry16(b, g, r);
      table24[i] = Entry24(b, g, r);
    }
    table16[0] &= 0x7FFF;
    table24[0] &= 0x00FFFFFF;
  }

  // Rows in memory are rounded up to a multiple of 4 pixels: w = 5 gives 8, and the 3 extra pixels
  // stay zero.
  const int32_t rowLen = (w + 3) & ~3;
  const uint32_t unit = target == 8 ? 1 : target == 16 ? 2 : 4;
  std::vector<uint8_t> out(size_t(rowLen) * size_t(h) * unit, 0);
  const uint32_t srcStep = fileDepth / 8;
  for (int32_t i = 0; i < h; ++i) {
    const uint8_t* src = bytes + offBits + stride * uint64_t(i);
    // Rows stored bottom-up are turned over: with h = 3 the first stored row goes to row 2.
    const int32_t row = topDown ? i : h - 1 - i;
    uint8_t* dst = out.data() + size_t(row) * size_t(rowLen) * unit;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* s = src + size_t(x) * srcStep;
      if (target == 8) {
        dst[x] = s[0];
      } else if (target == 16) {
        uint16_t v;
        if (fileDepth <= 8) {
          v = table16[s[0]];
        } else {
          uint8_t b = s[0], g = s[1], r = s[2];
          v = uint16_t((b >> 3) | (g & 0xF8) << 2 | (r & 0xF8) << 7);
          // The test uses the full 8-bit values, so only exact black is keyed: (7, 7, 7) also
          // packs to 0 but gets the alpha bit and stays opaque black.
          if (b | g | r) v |= 0x8000;  // black is the colour key
        }
        std::memcpy(dst + size_t(x) * 2, &v, 2);
      } else if (target == 24) {
        uint32_t v;
        if (fileDepth <= 8) {
          v = table24[s[0]];
        } else {
          uint8_t b = s[0], g = s[1], r = s[2];
          v = (b == 0 && g == 255 && r == 0) ? 0u : Entry24(b, g, r);  // pure green is the colour key
        }
        std::memcpy(dst + size_t(x) * 4, &v, 4);
      } else {
        // A 32-bit pixel is copied whole, with the file's own alpha and no colour key.
        std::memcpy(dst + size_t(x) * 4, s, 4);
      }
    }
  }
  bitsPerPixel = target;
  width = w;
  height = h;
  rowLength = rowLen;
  dataLength = 0;
  pixels = std::move(out);
  return true;
}

namespace {

struct PngSource {
  CFileReader* file;
};

void PngRead(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  uint32_t count = static_cast<uint32_t>(length);
  // libpng expects the full length on return, so a short read must leave through png_error.
  if (length > UINT32_MAX || !source->file->Read(data, count) || source->file->GetTransferred() != count)
    png_error(png, "truncated image");
}

// libpng requires that an error handler does not return; this jumps to the setjmp in
// DecodePngRows, which then sees 1 and returns false.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Runs the libpng part of the decode; kept free of objects with destructors so that an
// error's long jump leaves nothing behind. Returns false on any decoding error.
bool DecodePngRows(png_structp png, png_infop info, std::vector<uint8_t>& pixels, std::vector<uint8_t>& row,
                   int32_t& width, int32_t& height, uint8_t& depth) {
  if (setjmp(png_jmpbuf(png))) return false;
  // LoadPNG has already consumed 4 signature bytes; without this call libpng would look for them
  // at the current position.
  png_set_sig_bytes(png, 4);
  // Must come before png_read_info, which checks the sides. At most 16384 * 16384 * 4 bytes, or 1
  // GiB, can then be asked for below.
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_read_info(png, info);
  png_set_bgr(png);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return false;
  const uint32_t w = png_get_image_width(png, info);
  const uint32_t h = png_get_image_height(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const int channels = png_get_channels(png, info);
  const int colourType = png_get_color_type(png, info);
  const int pixelDepth = bitDepth * channels;
  if (pixelDepth != 24 && pixelDepth != 32) return false;
  // The depth alone is not enough: grey with alpha at 16 bits per channel also has 2 * 16 = 32
  // bits per pixel.
  if (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA) return false;
  png_read_update_info(png, info);
  // The rows are read straight into buffers of this size, so a longer row would write past their
  // end.
  if (png_get_rowbytes(png, info) != size_t(w) * size_t(pixelDepth / 8)) return false;
  pixels.assign(size_t(w) * size_t(h) * 4, 0);
  row.resize(size_t(w) * 3);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* dst = pixels.data() + size_t(y) * size_t(w) * 4;
    // A 32-bit row already has the final layout. A 24-bit row goes through the side buffer and
    // gets alpha 255; unlike in DecodeBMP, no colour becomes transparent.
    if (pixelDepth == 32) {
      png_read_row(png, dst, nullptr);
    } else {
      png_read_row(png, row.data(), nullptr);
      for (uint32_t x = 0; x < w; ++x) {
        dst[x * 4 + 0] = row[x * 3 + 0];
        dst[x * 4 + 1] = row[x * 3 + 1];
        dst[x * 4 + 2] = row[x * 3 + 2];
        dst[x * 4 + 3] = 255;
      }
    }
  }
  png_read_end(png, nullptr);
  width = int32_t(w);
  height = int32_t(h);
  depth = uint8_t(pixelDepth);
  return true;
}

}  // namespace

bool CBitmapData::LoadPNG(const char* name) {
  CFileReaderPtr file;
  if (!name || !OpenDataFile(name, file, true)) return false;
  uint8_t signature[4] = {};
  if (!file->Read(signature, 4) || file->GetTransferred() != 4 || png_sig_cmp(signature, 0, 4) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // libpng keeps the address of source, so it and the file must live until the read struct is
  // destroyed.
  PngSource source{file.get()};
  png_set_read_fn(png, &source, PngRead);
  std::vector<uint8_t> decoded, row;
  int32_t w = 0, h = 0;
  uint8_t depth = 0;
  bool ok = DecodePngRows(png, info, decoded, row, w, h, depth);
  // Runs before the result is tested, so both structs are freed on failure too.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return false;
  bitsPerPixel = depth;
  width = w;
  height = h;
  // PNG rows are not padded, unlike those of DecodeBMP.
  rowLength = w;
  dataLength = 0;
  pixels = std::move(decoded);
  return true;
}

bool CBitmapData::LoadConverted(const char* name) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, bytes)) return false;
  return DecodeConverted(bytes.data(), bytes.size());
}

bool CBitmapData::DecodeConverted(const uint8_t* bytes, size_t size) {
  // The header is 17 bytes: a depth byte, then width, height, rowLength and dataLength with 4
  // bytes each.
  if (size < 17) return false;
  BitmapRecord record;
  record.bitsPerPixel = bytes[0];
  record.width = LeI32(bytes + 1);
  record.height = LeI32(bytes + 5);
  record.rowLength = LeI32(bytes + 9);
  record.dataLength = Le32(bytes + 13);
  // Points into the caller's bytes, which is enough because InitFromMemory copies them.
  record.data = bytes + 17;
  uint8_t bits = record.bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (record.width < 0 || record.height < 0 || record.rowLength < record.width) return false;
  uint64_t need = record.dataLength ? record.dataLength : RawDataSize(bits, record.rowLength, record.height);
  if (need > size - 17) return false;
  return InitFromMemory(record);
}

// The record does not carry the real size of its buffer: the caller must make sure that data holds
// dataLength bytes, or RawDataSize bytes when dataLength is 0.
bool CBitmapData::InitFromMemory(const BitmapRecord& record) {
  uint8_t bits = record.bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (record.width < 0 || record.height < 0 || record.rowLength < record.width) return false;
  uint64_t size = record.dataLength ? record.dataLength : RawDataSize(bits, record.rowLength, record.height);
  if (size > SIZE_MAX || (size && !record.data)) return false;
  const auto* data = static_cast<const uint8_t*>(record.data);
  pixels.assign(data, data + size_t(size));
  bitsPerPixel = bits;
  width = record.width;
  height = record.height;
  rowLength = record.rowLength;
  dataLength = record.dataLength;
  return true;
}

bool LoadBitmapData(const char* name, CBitmapData& bitmap) {
  if (!name) return false;
  if (!UseConvertedAssets()) return bitmap.LoadBMP(name);
  auto converted = MakeConvertedName(name, ".cv2");
  if (!converted) return false;
  return bitmap.LoadConverted(converted->c_str());
}

// bits must describe how the bitmap's pixels are stored; it is not compared with bitsPerPixel. The
// pitch is in bytes, and 8-bit pixels go through the palette to 16 bits, so their destination rows
// need 2 * w bytes.
bool CopyBitmapToTexture(int32_t pitch, uint8_t bits, const CBitmapData& bitmap, void* destination) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (bits == 8 && !bitmap.palette) return false;
  const int32_t w = bitmap.width, h = bitmap.height;
  auto* dest = static_cast<uint8_t*>(destination);
  const uint8_t* src = bitmap.pixels.data();
  const size_t have = bitmap.pixels.size();
  if (bitmap.dataLength == 0) {
    if (CBitmapData::RawDataSize(bits, bitmap.rowLength, h) > have || bitmap.rowLength < w) return false;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = dest + size_t(y) * size_t(pitch);
      if (bits == 8) {
        const uint8_t* s = src + size_t(y) * size_t(bitmap.rowLength);
        auto* d16 = reinterpret_cast<uint16_t*>(d);
        for (int32_t x = 0; x < w; ++x) d16[x] = bitmap.palette[s[x]];
      } else if (bits == 16) {
        std::memcpy(d, src + size_t(y) * size_t(bitmap.rowLength) * 2, size_t(w) * 2);
      } else {
        std::memcpy(d, src + size_t(y) * size_t(bitmap.rowLength) * 4, size_t(w) * 4);
      }
    }
    return true;
  }
  // Run-length pairs {count, value} of the pixel's unit fill the rows in order.
  const size_t unit = bits == 8 ? 1 : bits == 16 ? 2 : 4;
  const size_t length = std::min<size_t>(bitmap.dataLength, have);
  const uint64_t total = uint64_t(w) * uint64_t(h);
  uint64_t done = 0;
  size_t at = 0;
  int32_t x = 0;
  uint8_t* row = dest;
  // Ends when the image is full or no whole pair is left. A pair with count 0 moves only the read
  // position, so the loop still comes to an end.
  while (done < total && at + 2 * unit <= length) {
    uint32_t count = 0, value = 0;
    // Count and value have the pixel's width and fill the low bytes of the zeroed variables on a
    // little-endian host: at 16 bits the bytes 03 00 1F 00 mean three pixels of 0x001F.
    std::memcpy(&count, src + at, unit);
    std::memcpy(&value, src + at + unit, unit);
    at += 2 * unit;
    if (bits == 8) value = bitmap.palette[value & 0xFF];
    // Each run is written a row piece at a time, continuing on the next row.
    uint64_t left = std::min<uint64_t>(count, total - done);
    done += left;
    while (left > 0) {
      // With w = 4, a run of 6 from x = 0 is split into 4 pixels on this row and 2 on the next,
      // leaving x = 2.
      int32_t piece = int32_t(std::min<uint64_t>(left, uint64_t(w - x)));
      if (unit == 4) {
        std::fill_n(reinterpret_cast<uint32_t*>(row) + x, piece, value);
      } else {
        std::fill_n(reinterpret_cast<uint16_t*>(row) + x, piece, uint16_t(value));
      }
      left -= uint64_t(piece);
      x += piece;
      if (x == w) x = 0, row += pitch;
    }
  }
  // Data that ends early gives false, but the pixels written up to then stay in the destination.
  return done == total;
}

bool LoadPaletteFromBitmap(PaletteData& palette, const char* name, uint8_t depth) {
  if (depth != 16 && depth != 24 && depth != 32) return false;
  CFileReaderPtr file;
  if (!name || !OpenDataFile(name, file, true)) return false;
  uint8_t header[14 + 40 + 1024];
  // Headers and all 256 entries are read in one piece, so the table has to start at byte 54 and a
  // shorter file is refused.
  if (!file->Read(header, sizeof header) || file->GetTransferred() != sizeof header) return false;
  if (header[0] != 0x42 || header[1] != 0x4D || Le16(header + 28) != 8) return false;
  // Cleared only once the header is accepted, so a failure leaves the old palette; LoadPaletteFile
  // clears it as soon as the file is read.
  palette.Clear();
  palette.depth = depth;
  const uint8_t* table = header + 54;
  if (depth == 16) {
    palette.entries16.resize(256);
    for (int i = 0; i < 256; ++i) palette.entries16[i] = Entry16(table[i * 4], table[i * 4 + 1], table[i * 4 + 2]);
    palette.entries16[0] &= 0x7FFF;
  } else {
    // Red in the low byte, as the palettes of this kind have always been built.
    palette.entries32.resize(256);
    // The reverse of Entry24's order: file bytes 10 20 30 (blue, green, red, in hex) become
    // 0xFF102030 here, where Entry24 would give 0xFF302010.
    for (int i = 0; i < 256; ++i)
      palette.entries32[i] =
          0xFF000000u | uint32_t(table[i * 4]) << 16 | uint32_t(table[i * 4 + 1]) << 8 | table[i * 4 + 2];
    palette.entries32[0] &= 0x00FFFFFF;
  }
  return true;
}

bool LoadPaletteFile(PaletteData& palette, const char* name) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(name, bytes)) return false;
  palette.Clear();
  if (bytes.empty()) return false;
  // The file is one depth byte followed by 256 little-endian entries of 2 or 4 bytes. They are
  // taken as stored, so entry 0 keeps the alpha it has in the file.
  uint8_t depth = bytes[0];
  palette.depth = depth;
  if (depth == 16) {
    if (bytes.size() < 1 + 512) return false;
    palette.entries16.resize(256);
    for (int i = 0; i < 256; ++i) palette.entries16[i] = Le16(bytes.data() + 1 + i * 2);
  } else if (depth == 24 || depth == 32) {
    if (bytes.size() < 1 + 1024) return false;
    palette.entries32.resize(256);
    for (int i = 0; i < 256; ++i) palette.entries32[i] = Le32(bytes.data() + 1 + i * 4);
  }
  return true;
}

bool LoadPalette(PaletteData& palette, const char* name, uint8_t depth) {
  // The depth argument counts only on this path; a converted palette brings its own.
  if (!UseConvertedAssets()) return LoadPaletteFromBitmap(palette, name, depth);
  if (!name) return false;
  auto converted = MakeConvertedName(name, ".pal");
  if (!converted) return false;
  return LoadPaletteFile(palette, converted->c_str());
}

// Every caller gets the same object, created on the first call, so a change through one reference
// is seen by all.
PaletteData& GetCurrentPalette() {
  static PaletteData current;
  return current;
}
