/*
 * Turns the engine's CP932 names into paths on a case-sensitive disk and offers Windows-shaped
 * file calls over POSIX descriptors. Opening, deleting, creating folders and reading attributes go
 * through ResolvePath, which splits a name into elements, converts each with NameToDisk and looks
 * for an existing entry, first as spelt, then ignoring ASCII case. CreateFile hands out the
 * descriptor itself as the handle, and the read, write, seek, size, map and close calls use it
 * directly. The game folder is state shared by all threads, guarded by a mutex and filled from the
 * executable's path on first use.
 */
#include "platform/files/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/cp932.h"

namespace platform {

namespace {

std::mutex& FolderMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty means not set yet. The reference may be used only while FolderMutex is held, which is why
// GetGameFolder returns a copy.
std::string& GameFolderSlot() {
  static std::string folder;
  return folder;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases ASCII letters only: UTF-8 sequences never contain bytes below 0x80.
std::string FoldCase(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// lstat does not follow links, so a link whose target is gone still counts as an existing entry.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entries of folder whose names equal the element ignoring ASCII letter case, in byte
// order so that the choice never depends on the folder's order.
std::vector<std::string> FindFolded(const std::string& folder, const std::string& diskName, const std::string& rawName) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return found;
  const std::string wanted = FoldCase(diskName);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // When NameToDisk produced UTF-8, an entry stored under the raw CP932 bytes is accepted too,
    // but only byte for byte.
    if (name == rawName || FoldCase(name) == wanted) found.push_back(name);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// Finds an existing path for elements[i..] under path. Two folders whose names differ only in
// letter case can both exist on this disk, so every candidate is tried.
bool ResolveExisting(const std::string& path, const std::vector<std::string>& elements, size_t i, std::string& out) {
  if (i == elements.size()) {
    out = path;
    return true;
  }
  const std::string& element = elements[i];
  // At i == 0 the path is the base folder, which already ends in '/'; deeper levels need one
  // added.
  const std::string prefix = (i == 0 || path.back() == '/') ? path : path + "/";
  const std::string diskName = NameToDisk(element);
  // FindFolded leaves these two out, so they are appended without a lookup.
  if (element == "." || element == "..") return ResolveExisting(prefix + diskName, elements, i + 1, out);
  if (Exists(prefix + diskName) && ResolveExisting(prefix + diskName, elements, i + 1, out)) return true;
  // Backtracks over the other spellings. For "Data/a.txt" with both DATA and data on the disk,
  // DATA is tried first; if it holds no a.txt the recursion returns false and the loop goes on to
  // data.
  for (const std::string& candidate : FindFolded(prefix, diskName, element)) {
    if (candidate != diskName && ResolveExisting(prefix + candidate, elements, i + 1, out)) return true;
  }
  return false;
}

bool MatchWildcard(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') {
    // Lets '*' swallow nothing, then one byte more each round. "*.txt" against "a.TXT" fails at
    // "a.TXT" and matches at ".TXT". The empty tail is tried before giving up, so "a*" also
    // matches "a".
    for (const char* t = text;; ++t) {
      if (MatchWildcard(pattern + 1, t)) return true;
      if (*t == '\0') return false;
    }
  }
  if (*text == '\0') return false;
  if (*pattern == '?' || AsciiLower(*pattern) == AsciiLower(*text)) return MatchWildcard(pattern + 1, text + 1);
  return false;
}

}  // namespace

std::vector<std::string> SplitPath(std::string_view name) {
  std::vector<std::string> elements;
  std::string current;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A lead byte takes the next byte along unexamined; one at the very end of the name has no
    // partner and is kept as a single byte.
    if (IsLeadByte(c) && i + 1 < name.size()) {
      current += c;
      current += name[++i];
    } else if (IsSeparator(c)) {
      if (!current.empty()) elements.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next element is
      // gathered.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) elements.push_back(std::move(current));
  return elements;
}

std::string NameToDisk(const std::string& cp932) {
  if (IsAscii(cp932)) return cp932;
  std::string utf8 = Cp932ToUtf8(cp932);
  // The round trip detects loss: a byte that does not convert becomes '?', which converts back to
  // '?' and not to the original byte, so such a name keeps its raw bytes.
  return Utf8ToCp932(utf8) == cp932 ? utf8 : cp932;
}

std::string NameFromDisk(const std::string& native) {
  if (IsAscii(native)) return native;
  std::string cp932 = Utf8ToCp932(native);
  return Cp932ToUtf8(cp932) == native ? cp932 : native;
}

std::string GetModuleFileName() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator, so the length comes from its result.
  return std::string(buffer, static_cast<size_t>(n));
}

std::string GetGameFolder() {
  std::lock_guard<std::mutex> lock(FolderMutex());
  std::string& folder = GameFolderSlot();
  if (folder.empty()) {
    std::string exe = GetModuleFileName();
    size_t slash = exe.rfind('/');
    // Keeps the slash: "/opt/game/run" gives "/opt/game/". ResolvePath relies on it when it
    // appends the first element directly.
    folder = slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
  }
  return folder;
}

void SetGameFolder(const std::string& nativePath) {
  std::string folder = nativePath;
  if (folder.empty() || folder[0] != '/') {  // kept absolute, so later chdirs do not move it
    char buffer[4096];
    std::string cwd = ::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string(".");
    folder = folder.empty() ? cwd : cwd + "/" + folder;
  }
  if (folder.back() != '/') folder += '/';
  std::lock_guard<std::mutex> lock(FolderMutex());
  GameFolderSlot() = folder;
}

bool SetCurrentDirectory(const char* name) {
  if (name == nullptr) return false;
  // Resolved against the current game folder, not the working folder, so this must come before
  // SetGameFolder replaces it.
  std::string path = ResolvePath(name);
  if (::chdir(path.c_str()) != 0) return false;
  char buffer[4096];
  // Asking getcwd after the move stores the folder in the same form that ScriptFileNameToDisk
  // later compares with the working folder.
  SetGameFolder(::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : path);
  return true;
}

std::string ResolvePath(const char* name) {
  if (name == nullptr) return std::string();
  std::vector<std::string> elements = SplitPath(name);
  std::string base = IsSeparator(name[0]) ? std::string("/") : GetGameFolder();

  // Most names are spelt as on the disk: try the whole path first.
  std::string direct = base;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) direct += '/';
    direct += NameToDisk(elements[i]);
  }
  // A name without elements, such as "" or "/", resolves to the base itself.
  if (elements.empty() || Exists(direct)) return direct;

  std::string found;
  if (ResolveExisting(base, elements, 0, found)) return found;

  // Nothing there yet: match the folders that exist and keep the rest as given.
  std::string path = base;
  // Turns false at the first element with no match; nothing can exist below it, so the rest is
  // appended without lookups. With SAVE on the disk, "save/New/a.dat" becomes SAVE/New/a.dat under
  // the base.
  bool matching = true;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string& element = elements[i];
    std::string diskName = NameToDisk(element);
    std::string folder = path;
    if (i > 0) path += '/';
    if (element == "." || element == ".." || !matching || Exists(path + diskName)) {
      path += diskName;
      continue;
    }
    std::vector<std::string> candidates = FindFolded(folder, diskName, element);
    if (!candidates.empty()) {
      // The candidates are sorted, so the same folder is picked on each run when several differ
      // only in case.
      path += candidates.front();
    } else {
      path += diskName;
      matching = false;
    }
  }
  return path;
}

FileHandle CreateFile(const char* name, uint32_t access, uint32_t /*share*/, uint32_t disposition) {
  if (name == nullptr || name[0] == '\0') return kInvalidFileHandle;
  const bool read = (access & (kGenericRead | kFileReadData)) != 0;
  const bool write = (access & kGenericWrite) != 0;
  // Keeps the descriptor from being inherited by a program started through exec.
  int flags = O_CLOEXEC;
  if (read && write) flags |= O_RDWR;
  else if (write) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  switch (disposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting: flags |= O_TRUNC; break;
    default: return kInvalidFileHandle;
  }
  std::string path = ResolvePath(name);
  int fd;
  // A signal can interrupt open before it finishes; that is a reason to retry, not a failure.
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFileHandle;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // folders are not files
    ::close(fd);
    return kInvalidFileHandle;
  }
  return static_cast<FileHandle>(fd);
}

// read may deliver less than asked, so the loop continues at done until count is reached or the
// file ends. The number of bytes moved is reported even when the call fails partway.
bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* transferred) {
  uint32_t done = 0;
  bool ok = file != kInvalidFileHandle && (buffer != nullptr || count == 0);
  while (ok && done < count) {
    ssize_t n = ::read(static_cast<int>(file), static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      done += static_cast<uint32_t>(n);
    }
  }
  if (transferred != nullptr) *transferred = done;
  return ok;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* written) {
  uint32_t done = 0;
  bool ok = file != kInvalidFileHandle && (buffer != nullptr || count == 0);
  while (ok && done < count) {
    // write may take only part of the data; the next round continues after the bytes already
    // written.
    ssize_t n = ::write(static_cast<int>(file), static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else {
      done += static_cast<uint32_t>(n);
    }
  }
  if (written != nullptr) *written = done;
  return ok;
}

// Works out the absolute target before moving, so a refused move leaves the pointer alone. In a
// 100-byte file, -20 from kFileEnd goes to 80, while -120 gives -20 and fails.
bool SetFilePointerEx(FileHandle file, int64_t distance, uint32_t origin, int64_t* newPosition) {
  if (file == kInvalidFileHandle) return false;
  int fd = static_cast<int>(file);
  int64_t base;
  switch (origin) {
    case kFileBegin: base = 0; break;
    // A zero move only reports the current position; it yields -1 on a descriptor that cannot
    // seek, which the check below catches.
    case kFileCurrent: base = ::lseek(fd, 0, SEEK_CUR); break;
    case kFileEnd: {
      struct stat st;
      base = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
      break;
    }
    default: return false;
  }
  if (base < 0) return false;
  int64_t target = base + distance;
  if (target < 0) return false;
  if (::lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) return false;
  if (newPosition != nullptr) *newPosition = target;
  return true;
}

uint32_t SetFilePointer(FileHandle file, int32_t distance, uint32_t origin) {
  int64_t position = 0;
  // The distance widens with its sign, so -4 from kFileCurrent steps back four bytes.
  if (!SetFilePointerEx(file, distance, origin, &position)) return kInvalidSetFilePointer;
  return static_cast<uint32_t>(position);
}

uint32_t GetFileSize(FileHandle file) {
  struct stat st;
  if (file == kInvalidFileHandle || ::fstat(static_cast<int>(file), &st) != 0) return kInvalidFileSize;
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

bool CloseHandle(FileHandle file) {
  if (file == kInvalidFileHandle) return false;
  return ::close(static_cast<int>(file)) == 0;
}

const uint8_t* MapFileView(FileHandle file, uint64_t* size) {
  struct stat st;
  // mmap rejects a length of zero, so an empty file is turned away here. On failure size is left
  // untouched.
  if (file == kInvalidFileHandle || ::fstat(static_cast<int>(file), &st) != 0 || st.st_size <= 0) return nullptr;
  // With MAP_SHARED, later writes to the file by others can show through the view.
  void* view = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, static_cast<int>(file), 0);
  if (view == MAP_FAILED) return nullptr;
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return static_cast<const uint8_t*>(view);
}

void UnmapFileView(const uint8_t* view, uint64_t size) {
  // munmap needs the mapped length, so size must be the value MapFileView reported.
  if (view != nullptr) ::munmap(const_cast<uint8_t*>(view), static_cast<size_t>(size));
}

uint32_t GetFileAttributes(const char* name) {
  if (name == nullptr || name[0] == '\0') return kInvalidFileAttributes;
  struct stat st;
  // stat follows links, so a link to a folder is reported as a folder.
  if (::stat(ResolvePath(name).c_str(), &st) != 0) return kInvalidFileAttributes;
  return S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
}

bool CreateDirectory(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  // Makes the last level only; missing parents make it fail. ResolvePath finds an existing folder
  // in any letter case, so asking for "Save" where SAVE exists fails instead of adding a second
  // one.
  return ::mkdir(ResolvePath(name).c_str(), 0755) == 0;
}

bool DeleteFile(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  std::string path = ResolvePath(name);
  struct stat st;
  // lstat looks at the entry itself: a link to a folder passes this test, and unlink then removes
  // the link, not its target.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

std::vector<std::string> FindFiles(const char* pattern) {
  std::vector<std::string> names;
  if (pattern == nullptr) return names;
  std::string text = pattern;
  // The last element is the pattern; what comes before it is the folder.
  size_t cut = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    // Steps over whole double-byte characters, so a trail byte equal to '\' is not taken for the
    // cut.
    if (IsLeadByte(text[i]) && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (IsSeparator(text[i])) cut = i;
  }
  // For "bgm\*.ogg" cut is 3: the folder is "bgm\" and the wildcard "*.ogg".
  std::string folderName = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
  std::string wildcard = cut == std::string::npos ? text : text.substr(cut + 1);
  std::string folder = folderName.empty() ? GetGameFolder() : ResolvePath(folderName.c_str());
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The pattern is CP932, so names are converted before matching; the converted form is also
    // what the caller gets and can pass back to CreateFile.
    std::string engineName = NameFromDisk(name);
    if (MatchWildcard(wildcard.c_str(), engineName.c_str())) names.push_back(engineName);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ScriptFileNameToDisk(const char* path) {
  if (!path) return std::string();
  bool absolute = path[0] == '/' || path[0] == '\\';
  char buffer[4096];
  std::string cwd = ::getcwd(buffer, sizeof buffer) ? buffer : "";
  // The stored folder ends in '/' and getcwd's result does not, so the slashes are dropped before
  // comparing; a lone "/" is kept for the root.
  std::string game = GetGameFolder();
  while (game.size() > 1 && game.back() == '/') game.pop_back();
  if (absolute || cwd == game) return ResolvePath(path);
  std::string name;
  for (const char* p = path; *p;) {
    // Copies the pair whole, so that a trail byte of 0x5C is not rewritten as '/'.
    if (IsLeadByte(*p) && p[1]) {
      name.append(p, 2);
      p += 2;
      continue;
    }
    name.push_back(*p == '\\' ? '/' : *p);
    ++p;
  }
  // No lookup happens on this path: letter case stays as the script wrote it.
  return NameToDisk(name);
}

}  // namespace platform
