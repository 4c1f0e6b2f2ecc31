// knpack: builds and reads the game's package archives with the engine's own rules.
//   knpack pack OUT.dat DIR [EARLIER.dat ...]   every file under DIR, stored under its normalised name
//   knpack list A.dat
//   knpack extract A.dat DIR                     through the game's archive reader
//   knpack cv1 IN OUT                            a text table to its converted form
//   knpack game OUT SRC [SRC ...]                a game folder from sources: kn00.dat..kn03.dat in OUT
//
// "game" stores every file under the SRC folders under the name the game opens with converted
// assets on:
// scripts (".nut") as ".cv4" (source text, which the game compiles), tables (".csv") as
// ".cv1" (scrambled as the table loader expects), pictures (".png", ".bmp") as ".cv2" and
// waves (".wav") as ".cv3" in their converted forms, every other file as it is. A picture or
// wave whose converted form is among the sources too is stored as it is, beside the converted
// file that the sources bring. kn00.dat holds
// them all (two files that would be stored under one name are refused); kn01.dat to kn03.dat
// are written empty, so that OUT is a whole game folder.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "asset_convert.h"
#include "io/data_file.h"
#include "io/package_table.h"
#include "io/package_writer.h"
#include "io/scramble.h"
#include "platform/cp932.h"
#include "platform/files/file.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 1 << 20;

int Usage() {
  std::fprintf(stderr,
               "usage: knpack pack OUT.dat DIR [EARLIER.dat ...]\n"
               "       knpack list A.dat\n"
               "       knpack extract A.dat DIR\n"
               "       knpack cv1 IN OUT\n"
               "       knpack game OUT SRC [SRC ...]\n");
  return 2;
}

// Terminal output of an engine (CP932) name.
std::string Show(const std::string& cp932) { return platform::Cp932ToUtf8(cp932); }

struct PackItem {
  fs::path source;
  std::string name;  // CP932, elements joined with '\'
  uint64_t size = 0;
  uint32_t key = 0;
};

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int Pack(const fs::path& outPath, const fs::path& dir, const std::vector<std::string>& earlier) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    std::fprintf(stderr, "knpack: %s is not a folder\n", dir.c_str());
    return 1;
  }
  std::vector<PackItem> items;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    PackItem item;
    item.source = it->path();
    fs::path relative = fs::relative(it->path(), dir, ec);
    std::string name;
    for (const fs::path& element : relative) {
      if (!name.empty()) name += '\\';
      name += platform::NameFromDisk(element.string());
    }
    item.name = NormalizeDataPath(name);
    item.size = it->file_size(ec);
    items.push_back(std::move(item));
  }
  if (ec) {
    std::fprintf(stderr, "knpack: cannot walk %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(items.begin(), items.end(), [](const PackItem& a, const PackItem& b) { return a.name < b.name; });

  // Keys must be unique inside the archive: the game could reach only one of two such names.
  bool refused = false;
  std::map<uint32_t, const PackItem*> byKey;
  for (PackItem& item : items) {
    if (item.name.size() > 255 || !MakePackageKey(item.name, item.key)) {
      std::fprintf(stderr, "knpack: name too long: %s\n", Show(item.name).c_str());
      refused = true;
      continue;
    }
    auto [at, added] = byKey.emplace(item.key, &item);
    if (!added) {
      std::fprintf(stderr, "knpack: %s and %s share the key %08x\n", Show(at->second->name).c_str(),
                   Show(item.name).c_str(), item.key);
      refused = true;
    }
  }
  if (refused) return 1;

  // A key that an earlier archive holds under another name hides that entry or is hidden.
  for (const std::string& other : earlier) {
    std::vector<PackageDirectoryEntry> entries;
    std::string error;
    if (!ReadPackageDirectory(platform::NameFromDisk(other).c_str(), entries, error)) {
      std::fprintf(stderr, "knpack: warning: cannot read %s: %s\n", other.c_str(), error.c_str());
      continue;
    }
    for (const PackageDirectoryEntry& entry : entries) {
      uint32_t key;
      if (!MakePackageKey(entry.name, key)) continue;
      auto found = byKey.find(key);
      if (found != byKey.end() && !EqualNoCaseAnsi(NormalizeDataPath(entry.name), found->second->name)) {
        std::fprintf(stderr, "knpack: warning: %s shares the key %08x with %s in %s\n",
                     Show(found->second->name).c_str(), key, Show(entry.name).c_str(), other.c_str());
      }
    }
  }

  std::vector<PackageEntrySpec> specs;
  for (const PackItem& item : items) specs.push_back(PackageEntrySpec{item.name, item.size});
  std::vector<uint8_t> header;
  std::vector<uint32_t> offsets;
  std::string error;
  if (!MakePackageHeader(specs, header, offsets, error)) {
    std::fprintf(stderr, "knpack: %s\n", error.c_str());
    return 1;
  }

  // Written beside the target and renamed at the end, so a failed run leaves no half archive.
  fs::path temporary = outPath;
  temporary += ".tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  std::vector<char> chunk(kChunk);
  for (size_t i = 0; i < items.size(); ++i) {
    const PackItem& item = items[i];
    const uint8_t key = scramble::EntryKey(offsets[i]);
    std::ifstream in(item.source, std::ios::binary);
    uint64_t left = item.size;
    while (in && left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      in.read(chunk.data(), static_cast<std::streamsize>(n));
      if (static_cast<size_t>(in.gcount()) != n) break;
      scramble::ApplyEntryKey(key, reinterpret_cast<uint8_t*>(chunk.data()), n);
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (left != 0) {
      std::fprintf(stderr, "knpack: cannot read %s\n", item.source.c_str());
      out.close();
      fs::remove(temporary, ec);
      return 1;
    }
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "knpack: cannot write %s\n", temporary.c_str());
    fs::remove(temporary, ec);
    return 1;
  }
  fs::rename(temporary, outPath, ec);
  if (ec) {
    std::fprintf(stderr, "knpack: cannot write %s: %s\n", outPath.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}

// The entries of the one registered archive, in file order.
std::vector<CPackageTable::EntryRecord> RegisteredEntries() {
  std::vector<CPackageTable::EntryRecord> records;
  for (const auto& [key, chain] : CPackageTable::Instance().GetEntries()) {
    records.insert(records.end(), chain.begin(), chain.end());
  }
  std::sort(records.begin(), records.end(),
            [](const CPackageTable::EntryRecord& a, const CPackageTable::EntryRecord& b) { return a.offset < b.offset; });
  return records;
}

bool RegisterOne(const std::string& archive) {
  CPackageTable& table = CPackageTable::Instance();
  table.Clear();
  if (!table.Register(platform::NameFromDisk(archive).c_str())) {
    std::fprintf(stderr, "knpack: cannot read %s: %s\n", archive.c_str(), table.GetLastError().c_str());
    return false;
  }
  return true;
}

int List(const std::string& archive) {
  if (!RegisterOne(archive)) return 1;
  for (const CPackageTable::EntryRecord& record : RegisteredEntries()) {
    std::printf("%10u %10u  %s\n", record.offset, record.size, Show(record.name).c_str());
  }
  return 0;
}

// The disk path of a stored name under dir; false for a name that would leave dir.
bool ExtractPath(const fs::path& dir, const std::string& name, fs::path& out) {
  std::string normalized = NormalizeDataPath(name);
  if (normalized.empty() || normalized == "." || normalized[0] == '\\' || normalized.find(':') != std::string::npos) {
    return false;
  }
  out = dir;
  for (const std::string& element : platform::SplitPath(normalized)) {
    if (element == "..") return false;
    if (element != ".") out /= platform::NameToDisk(element);
  }
  return true;
}

int Extract(const std::string& archive, const fs::path& dir) {
  if (!RegisterOne(archive)) return 1;
  int result = 0;
  std::vector<char> chunk(kChunk);
  for (const CPackageTable::EntryRecord& record : RegisteredEntries()) {
    fs::path target;
    if (!ExtractPath(dir, record.name, target)) {
      std::fprintf(stderr, "knpack: skipped unsafe name %s\n", Show(record.name).c_str());
      result = 1;
      continue;
    }
    CFileReaderPtr reader;
    if (!OpenDataFile(record.name, reader, true)) {
      std::fprintf(stderr, "knpack: cannot open %s\n", Show(record.name).c_str());
      result = 1;
      continue;
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    uint64_t total = 0;
    while (reader->Read(chunk.data(), kChunk)) {
      out.write(chunk.data(), reader->GetTransferred());
      total += reader->GetTransferred();
    }
    out.close();
    if (!out || total != reader->GetSize()) {
      std::fprintf(stderr, "knpack: %s: %llu of %u bytes\n", Show(record.name).c_str(),
                   static_cast<unsigned long long>(total), reader->GetSize());
      result = 1;
    }
  }
  return result;
}

int Cv1(const fs::path& in, const fs::path& out) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(in, bytes)) {
    std::fprintf(stderr, "knpack: cannot read %s\n", in.c_str());
    return 1;
  }
  scramble::ScrambleTable(bytes.data(), bytes.size());
  if (!WriteWholeFile(out, bytes)) {
    std::fprintf(stderr, "knpack: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The name a source file is stored under, and what its bytes become there.
struct GameName {
  enum Kind { kAsIs, kTable, kPicture, kWave };
  fs::path relative;
  Kind kind = kAsIs;
};

// supplied: the lower-case names of every source file, to find converted forms brought along.
GameName ConvertedGameName(const fs::path& relative, const std::set<std::string>& supplied) {
  const std::string ext = Lower(relative.extension().string());
  GameName out{relative, GameName::kAsIs};
  auto convert = [&](const char* extension, GameName::Kind kind) {
    fs::path converted = relative;
    converted.replace_extension(extension);
    if (supplied.count(Lower(converted.generic_string()))) return;
    out.relative = converted;
    out.kind = kind;
  };
  if (ext == ".nut") out.relative.replace_extension(".cv4");
  if (ext == ".csv") {
    out.relative.replace_extension(".cv1");
    out.kind = GameName::kTable;
  }
  if (ext == ".png" || ext == ".bmp") convert(".cv2", GameName::kPicture);
  if (ext == ".wav") convert(".cv3", GameName::kWave);
  return out;
}

// A picture or wave written in its converted form; false (with the reason said) when the
// source cannot be converted.
int ConvertAsset(const GameName& name, const fs::path& source, const fs::path& target) {
  std::vector<uint8_t> bytes;
  std::string error;
  bool ok = name.kind == GameName::kPicture ? knpack::ConvertPicture(source, bytes, error)
                                            : knpack::ConvertWave(source, bytes, error);
  if (!ok) {
    std::fprintf(stderr, "knpack: cannot convert %s: %s\n", source.c_str(), error.c_str());
    return 1;
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "knpack: cannot write %s\n", target.c_str());
    return 1;
  }
  return 0;
}

int Game(const fs::path& outDir, const std::vector<std::string>& sources) {
  std::error_code ec;
  for (const std::string& src : sources) {
    if (!fs::is_directory(src, ec)) {
      std::fprintf(stderr, "knpack: %s is not a folder\n", src.c_str());
      return 1;
    }
  }
  fs::create_directories(outDir, ec);
  fs::path stage = outDir / ".knpack-stage";
  fs::remove_all(stage, ec);
  fs::create_directories(stage / "kn00", ec);
  fs::create_directories(stage / "empty", ec);
  int result = 0;
  std::set<std::string> supplied;
  for (const std::string& src : sources)
    for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file(ec)) supplied.insert(Lower(fs::relative(it->path(), src, ec).generic_string()));
  std::map<std::string, fs::path> stored;  // converted name (lower case) -> its source
  for (const std::string& src : sources) {
    for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      fs::path relative = fs::relative(it->path(), src, ec);
      GameName name = ConvertedGameName(relative, supplied);
      std::string key = Lower(name.relative.generic_string());
      auto [at, added] = stored.emplace(key, it->path());
      if (!added) {
        std::fprintf(stderr, "knpack: %s and %s would both be stored as %s\n", at->second.c_str(), it->path().c_str(),
                     name.relative.c_str());
        result = 1;
        continue;
      }
      fs::path target = stage / "kn00" / name.relative;
      fs::create_directories(target.parent_path(), ec);
      if (name.kind == GameName::kTable) {
        if (Cv1(it->path(), target) != 0) result = 1;
      } else if (name.kind != GameName::kAsIs) {
        if (ConvertAsset(name, it->path(), target) != 0) result = 1;
      } else if (!fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec)) {
        std::fprintf(stderr, "knpack: cannot copy %s\n", it->path().c_str());
        result = 1;
      }
    }
    if (ec) {
      std::fprintf(stderr, "knpack: cannot walk %s: %s\n", src.c_str(), ec.message().c_str());
      result = 1;
    }
  }
  std::vector<std::string> earlier;
  for (const char* archive : {"kn00.dat", "kn01.dat", "kn02.dat", "kn03.dat"}) {
    if (result != 0) break;
    fs::path out = outDir / archive;
    if (Pack(out, earlier.empty() ? stage / "kn00" : stage / "empty", earlier) != 0) result = 1;
    earlier.push_back(out.string());
  }
  fs::remove_all(stage, ec);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  // Relative names on the command line are relative to where the tool runs.
  char cwd[4096];
  if (::getcwd(cwd, sizeof(cwd)) != nullptr) platform::SetGameFolder(cwd);
  const std::string command = argv[1];
  if (command == "pack" && argc >= 4) return Pack(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  if (command == "list" && argc == 3) return List(argv[2]);
  if (command == "extract" && argc == 4) return Extract(argv[2], argv[3]);
  if (command == "cv1" && argc == 4) return Cv1(argv[2], argv[3]);
  if (command == "game" && argc >= 4) return Game(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  return Usage();
}
