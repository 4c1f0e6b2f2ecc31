/*
 * Loads a whole font file into memory and registers it with GDI. The returned handle is not kept,
 * so nothing here can remove the font later.
 */
#include "render/font/add_font_from_file.h"

#include <vector>

#include "io/data_file.h"
#include "platform/files/file.h"
#include "platform/system.h"
#include "platform/text/gdi_text.h"

bool AddFontFromFile(const char* name) {
  if (!name) return false;
  CFileReaderPtr reader;
  if (!OpenDataFile(name, reader, true) || !reader) return false;
  const uint32_t size = reader->GetSize();
  if (size == platform::kInvalidFileSize) return false;
  std::vector<uint8_t> bytes(size);
  // An empty file skips the read and leaves the refusal to the GDI call.
  bool read = size == 0 || (reader->Read(bytes.data(), size) && reader->GetTransferred() == size);
  reader.reset();
  uint32_t count = 0;
  if (read && platform::AddFontMemResourceEx(bytes.data(), size, nullptr, &count)) return true;
  platform::MessageBox("フォントのロードに失敗", name, platform::kMbOk);
  return false;
}
