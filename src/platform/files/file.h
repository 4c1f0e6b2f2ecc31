#pragma once
// Loose files with the engine's path rules: '/' and '\' both separate folders, names match
// whatever their letter case on the disk, and relative names lie under the game folder.
// Names are CP932 bytes as the engine holds them; on the disk they are UTF-8 where they
// convert, else kept as raw bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file handle: an open file, or kInvalidFileHandle.
using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidFileHandle = -1;

// Access rights.
enum : uint32_t {
  kFileReadData = 0x0001,
  kGenericWrite = 0x40000000u,
  kGenericRead = 0x80000000u,
};
// Sharing modes (accepted for the record; the disk does not enforce them).
enum : uint32_t { kFileShareNone = 0, kFileShareRead = 1, kFileShareWrite = 2 };
// What to do when the file exists or does not.
enum : uint32_t { kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kOpenAlways = 4, kTruncateExisting = 5 };
// Seek origins.
enum : uint32_t { kFileBegin = 0, kFileCurrent = 1, kFileEnd = 2 };
// Attributes.
enum : uint32_t { kFileAttributeDirectory = 0x10, kFileAttributeNormal = 0x80 };
inline constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;
inline constexpr uint32_t kInvalidFileSize = 0xFFFFFFFFu;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// Opens or creates a file; kInvalidFileHandle when it cannot.
FileHandle CreateFile(const char* name, uint32_t access, uint32_t share, uint32_t disposition);
// Reads up to count bytes; true unless the read itself failed (fewer bytes at the end of file).
bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* transferred);
// Writes count bytes; true when all were written.
bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* written);
// Moves the file pointer and returns the new position from the beginning; a move before the
// beginning fails with kInvalidSetFilePointer and leaves the pointer where it was.
uint32_t SetFilePointer(FileHandle file, int32_t distance, uint32_t origin);
// The same with a 64-bit distance and result, for positions past 2 GiB; false on failure.
bool SetFilePointerEx(FileHandle file, int64_t distance, uint32_t origin, int64_t* newPosition);
// The file's size (low 32 bits), kInvalidFileSize on failure.
uint32_t GetFileSize(FileHandle file);
bool CloseHandle(FileHandle file);

// A read-only view of a whole open file (nullptr when it cannot be made or the file is
// empty); size receives the file's length at the time of mapping. Views stay valid after the
// handle is closed, until UnmapFileView.
const uint8_t* MapFileView(FileHandle file, uint64_t* size);
void UnmapFileView(const uint8_t* view, uint64_t size);

// kFileAttributeDirectory or kFileAttributeNormal, kInvalidFileAttributes when nothing is there.
uint32_t GetFileAttributes(const char* name);
bool CreateDirectory(const char* name);
bool DeleteFile(const char* name);
// The names (CP932) of the entries of a folder that match a pattern of '*' and '?' in its last
// element, letter case ignored, sorted; folders "." and ".." are left out.
std::vector<std::string> FindFiles(const char* pattern);

// The folder that relative names lie under: the executable's folder unless set. Native path
// with a trailing '/'.
std::string GetGameFolder();
void SetGameFolder(const std::string& nativePath);
// Makes a folder the working folder and the game folder (the program's start-up does this).
bool SetCurrentDirectory(const char* name);
// The executable's full path, native form.
std::string GetModuleFileName();

// The native path that a name resolves to. An existing file or folder is found whatever the
// letter case of its elements; otherwise the path is built from the elements as given (the
// folders that exist matched, the rest kept), which is where a new file is created.
std::string ResolvePath(const char* name);

// The elements of a CP932 path: '/' and '\' both separate them, the second byte of a
// double-byte character never does (even 0x5C), and empty elements are dropped.
std::vector<std::string> SplitPath(std::string_view name);

// CP932 name <-> name on the disk: UTF-8 when the bytes convert both ways, else unchanged.
std::string NameToDisk(const std::string& cp932);
std::string NameFromDisk(const std::string& native);

// A file name as a script of the game writes it, in the form the disk takes. While the game
// folder is the working folder (in the game), and for an absolute name, the game folder's
// path rules (ResolvePath); elsewhere (the script shell) the name relative to the working
// folder, with either separator and the disk's name encoding.
std::string ScriptFileNameToDisk(const char* name);

}  // namespace platform
