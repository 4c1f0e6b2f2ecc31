/*
 * Wraps the platform's file handles in a reader and a writer that each own one handle. Both close
 * any earlier file when opened again, reset the transferred count before each transfer, and share
 * one seek helper that turns the platform's failure value into -1.
 */
#include "io/file_reader.h"

namespace {
int32_t SeekHandle(platform::FileHandle handle, int32_t distance, int32_t origin) {
  // Origins 0 to 2 are passed on as the platform's own move methods; others fail without touching
  // the file.
  if (origin < 0 || origin > 2) return -1;
  uint32_t position = platform::SetFilePointer(handle, distance, static_cast<uint32_t>(origin));
  return position == platform::kInvalidSetFilePointer ? -1 : static_cast<int32_t>(position);
}
}  // namespace

// The class is named because a virtual call in a destructor cannot reach a derived override
// anyway.
CFileReader::~CFileReader() { CFileReader::Close(); }

bool CFileReader::Open(const char* name) {
  // The old file is closed first, so a failed Open leaves the reader closed, not on its earlier
  // file.
  Close();
  handle_ = platform::CreateFile(name, platform::kFileReadData, platform::kFileShareRead | platform::kFileShareWrite,
                                 platform::kOpenExisting);
  return IsOpen();
}

void CFileReader::Close() {
  if (IsOpen()) platform::CloseHandle(handle_);
  // Resetting the handle makes a second Close, such as the destructor's, do nothing.
  handle_ = platform::kInvalidFileHandle;
}

bool CFileReader::Read(void* buffer, uint32_t count) {
  transferred_ = 0;
  return platform::ReadFile(handle_, buffer, count, &transferred_);
}

int32_t CFileReader::Seek(int32_t distance, int32_t origin) { return SeekHandle(handle_, distance, origin); }

uint32_t CFileReader::GetSize() { return platform::GetFileSize(handle_); }

CFileWriter::~CFileWriter() { CFileWriter::Close(); }

bool CFileWriter::Open(const char* name) {
  Close();
  // An existing file is emptied as soon as it is opened, and nobody else can open it until it is
  // closed.
  handle_ = platform::CreateFile(name, platform::kGenericWrite, platform::kFileShareNone, platform::kCreateAlways);
  return IsOpen();
}

void CFileWriter::Close() {
  if (IsOpen()) platform::CloseHandle(handle_);
  handle_ = platform::kInvalidFileHandle;
}

bool CFileWriter::Write(const void* buffer, uint32_t count) {
  transferred_ = 0;
  return platform::WriteFile(handle_, buffer, count, &transferred_);
}

int32_t CFileWriter::Seek(int32_t distance, int32_t origin) { return SeekHandle(handle_, distance, origin); }
