#pragma once
// Decoding image files into memory (Windows BMP, PNG, converted ".cv2" images, run-length
// data), the copy of a decoded image into a locked texture level, and the 256-colour
// palettes read from 8-bit BMPs or ".pal" files.
#include <cstdint>
#include <string>
#include <vector>

// A decoded image as another part of the program holds it in memory.
struct BitmapRecord {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowLength = 0;
  uint8_t bitsPerPixel = 0;
  uint32_t dataLength = 0;  // 0 = raw rows, else bytes of run-length pairs
  const void* data = nullptr;
};

class CBitmapData {
 public:
  CBitmapData() = default;
  virtual ~CBitmapData() = default;
  CBitmapData(const CBitmapData&) = delete;
  CBitmapData& operator=(const CBitmapData&) = delete;

  // A BMP file (a file without the BMP magic is read as PNG). Before the call bitsPerPixel
  // is the depth wanted (0 = as in the file) and palette, when set, keeps 8-bit images 8-bit.
  virtual bool LoadBMP(const char* name);
  virtual bool LoadPNG(const char* name);
  virtual bool LoadConverted(const char* name);
  virtual bool InitFromMemory(const BitmapRecord& record);

  // The same decoders over bytes already in memory (the file loaders read whole files).
  bool DecodeBMP(const uint8_t* bytes, size_t size);
  bool DecodeConverted(const uint8_t* bytes, size_t size);

  // Bytes of pixel data that a raw image of this depth, row length and height carries.
  static uint64_t RawDataSize(uint8_t bitsPerPixel, int32_t rowLength, int32_t height);

  uint8_t bitsPerPixel = 0;  // 8, 16, 24 or 32 after a load
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowLength = 0;      // pixels per row of the pixel buffer
  uint32_t dataLength = 0;    // 0 = raw rows; else the byte length of run-length data
  const uint16_t* palette = nullptr;  // 256 A1R5G5B5 entries of an 8-bit image; not owned
  std::vector<uint8_t> pixels;
};

// Decodes a file: the converted ".cv2" name when converted assets are on, else the BMP/PNG.
bool LoadBitmapData(const char* name, CBitmapData& bitmap);

// Writes the image into a locked texture level (16-bit texels for 8- and 16-bit images,
// 32-bit texels for 24- and 32-bit ones). False when the image cannot be written: an 8-bit
// image without palette, a depth other than 8/16/24/32, or run-length data that ends early
// (the pixels decoded so far are kept).
bool CopyBitmapToTexture(int32_t pitch, uint8_t bitsPerPixel, const CBitmapData& bitmap, void* destination);

struct PaletteData {
  uint8_t depth = 0;               // 16, 24 or 32
  std::vector<uint16_t> entries16;  // depth 16: A1R5G5B5
  std::vector<uint32_t> entries32;  // depth 24 and 32
  bool HasEntries() const { return !entries16.empty() || !entries32.empty(); }
  void Clear() {
    entries16.clear();
    entries32.clear();
  }
};

// The palette of an 8-bit BMP (depth 16, 24 or 32), or with converted assets on the ".pal"
// file of the same name (the file sets the depth).
bool LoadPalette(PaletteData& palette, const char* name, uint8_t depth);
bool LoadPaletteFromBitmap(PaletteData& palette, const char* name, uint8_t depth);
bool LoadPaletteFile(PaletteData& palette, const char* name);

// The current palette: while it holds entries it colours every 8-bit image made a texture.
PaletteData& GetCurrentPalette();
