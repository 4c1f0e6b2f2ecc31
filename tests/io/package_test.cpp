#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <random>
#include <unordered_map>

#include "core/crc32.h"
#include "io/data_file.h"
#include "io/package_file_reader.h"
#include "io/package_table.h"
#include "io_fixtures.h"
#include "platform/files/file.h"
#include "support/test_env.h"

namespace {

using iotest::Bytes;
using iotest::BuildArchive;
using iotest::ReadAll;
using iotest::Knpack;
using iotest::RunCommand;
using iotest::TempGameFolder;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadEntry(const std::string& name, size_t chunk = 4096) {
  CFileReaderPtr reader;
  if (!OpenDataFile(name, reader, true)) return {};
  return ReadAll(*reader, chunk);
}

// Two different normalised names with one archive key, found by a birthday search over
// random names (names that differ in a few nearby bytes never collide under CRC-32).
std::pair<std::string, std::string> CollidingNames() {
  static const std::pair<std::string, std::string> names = [] {
    std::unordered_map<uint32_t, std::string> seen;
    std::mt19937 random(1);
    for (;;) {
      std::string name = "data\\";
      uint64_t bits = (uint64_t(random()) << 32) | random();
      for (int j = 0; j < 9; ++j) name += static_cast<char>('a' + ((bits >> (4 * j)) & 15));
      name += ".bin";
      uint32_t key;
      MakePackageKey(name, key);
      auto [at, added] = seen.emplace(key, name);
      if (!added && at->second != name) return std::make_pair(at->second, name);
    }
  }();
  return names;
}

TEST(PackageArchive, RoundTripThroughPackerAndReader) {
  TempGameFolder folder;
  // A few hundred files: sizes from 0 bytes to several MB, some under Japanese names,
  // among them characters whose second byte is 0x5C.
  std::mt19937 random(1234);
  const char* japanese[] = {"表示", "ソース", "能力", "データ", "予定表", "十"};
  struct Source {
    std::string name;  // CP932, '/' separated
    std::vector<uint8_t> bytes;
  };
  std::vector<Source> sources;
  for (int i = 0; i < 300; ++i) {
    size_t size;
    if (i % 100 == 7) size = 3 * 1024 * 1024 + i;      // several MB
    else if (i % 10 == 3) size = 0;                     // empty files
    else if (i % 7 == 0) size = 65536 + random() % 200000;
    else size = random() % 5000;
    std::string folderName = i % 3 == 0 ? std::string("data/") + japanese[i % 6] : "data/misc" + std::to_string(i % 5);
    std::string fileName = (i % 4 == 0 ? std::string(japanese[(i / 4) % 6]) : std::string("file")) + std::to_string(i) +
                           (i % 2 ? ".bin" : ".DAT");
    Source s{folderName + "/" + fileName, std::vector<uint8_t>(size)};
    for (auto& b : s.bytes) b = static_cast<uint8_t>(random());
    sources.push_back(std::move(s));
  }
  const fs::path tree = folder.Path() / "tree";
  for (const Source& s : sources) folder.Write("tree/" + platform::NameToDisk(s.name), s.bytes);

  std::string output;
  ASSERT_EQ(RunCommand(Knpack() + " pack " + (folder.Path() / "kn00.dat").string() + " " + tree.string(), output), 0) << output;

  // No stored name appears in plain bytes.
  std::vector<uint8_t> archive;
  {
    std::ifstream in(folder.Path() / "kn00.dat", std::ios::binary);
    archive.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string archiveText(archive.begin(), archive.end());
  for (const Source& s : sources) {
    std::string stored = NormalizeDataPath(s.name);
    EXPECT_EQ(archiveText.find(stored), std::string::npos) << s.name;
  }
  EXPECT_EQ(archiveText.find("misc"), std::string::npos);

  // The game's reader gives back every file, whatever the spelling of the request.
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string request = i % 2 ? sources[i].name : LowerAnsi(sources[i].name);
    if (i % 5 == 0) request = "./" + request;
    ASSERT_EQ(ReadEntry(request, i % 3 ? 4096 : 1000003), sources[i].bytes) << sources[i].name;
  }

  // The packer's extract, which reads through the same table and reader, is byte-identical.
  const fs::path out = folder.Path() / "out";
  ASSERT_EQ(RunCommand(Knpack() + " extract " + (folder.Path() / "kn00.dat").string() + " " + out.string(), output), 0) << output;
  for (const Source& s : sources) {
    std::ifstream in(out / platform::NameToDisk(s.name), std::ios::binary);
    ASSERT_TRUE(in) << s.name;
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, s.bytes) << s.name;
  }
}

TEST(PackageArchive, PackerRefusesSharedKeysAndWarnsAcrossArchives) {
  TempGameFolder folder;
  auto [a, b] = CollidingNames();
  std::string diskA = a, diskB = b;
  for (char& c : diskA) c = c == '\\' ? '/' : c;
  for (char& c : diskB) c = c == '\\' ? '/' : c;
  folder.Write("both/" + diskA, "one");
  folder.Write("both/" + diskB, "two");
  folder.Write("onlyA/" + diskA, "one");
  folder.Write("onlyB/" + diskB, "two");
  const std::string base = folder.Path().string() + "/";
  std::string output;
  EXPECT_NE(RunCommand(Knpack() + " pack " + base + "x.dat " + base + "both", output), 0);
  EXPECT_NE(output.find("share the key"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(base + "x.dat"));

  ASSERT_EQ(RunCommand(Knpack() + " pack " + base + "kn00.dat " + base + "onlyA", output), 0) << output;
  ASSERT_EQ(RunCommand(Knpack() + " pack " + base + "kn01.dat " + base + "onlyB " + base + "kn00.dat", output), 0) << output;
  EXPECT_NE(output.find("warning"), std::string::npos) << output;
  // The same name again in a later archive is an override, not a warning.
  ASSERT_EQ(RunCommand(Knpack() + " pack " + base + "kn02.dat " + base + "onlyA " + base + "kn00.dat", output), 0) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
}

TEST(PackageTable, LaterArchiveOverridesEarlier) {
  TempGameFolder folder;
  folder.Write("kn00.dat", BuildArchive({{"data\\a.txt", Bytes("from kn00")}, {"data\\only0.txt", Bytes("zero")}}));
  folder.Write("kn02.dat", BuildArchive({{"DATA\\A.TXT", Bytes("kn02, longer than kn00's")}}));
  CPackageTable& table = CPackageTable::Instance();
  EXPECT_TRUE(table.Register("kn00.dat"));
  EXPECT_FALSE(table.Register("kn01.dat"));  // missing: skipped, takes no index
  EXPECT_TRUE(table.Register("kn02.dat"));
  EXPECT_EQ(table.GetArchiveCount(), 2u);
  EXPECT_EQ(ReadEntry("data/a.txt"), Bytes("kn02, longer than kn00's"));
  EXPECT_EQ(ReadEntry("data/only0.txt"), Bytes("zero"));
  EXPECT_TRUE(table.Contains("Data\\Only0.TXT"));
  EXPECT_FALSE(table.Contains("data/none.txt"));
}

TEST(PackageTable, SharedKeysCompareNormalisedNames) {
  TempGameFolder folder;
  auto [a, b] = CollidingNames();
  std::string slashed = a;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  // Both names in one archive: the one stored in normalised form stays reachable, the one
  // stored with '/' cannot be asked for on a shared key.
  folder.Write("kn00.dat", BuildArchive({{slashed, Bytes("A")}, {b, Bytes("B")}}));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  EXPECT_EQ(ReadEntry(b), Bytes("B"));
  EXPECT_EQ(ReadEntry(LowerAnsi(b)), Bytes("B"));
  CFileReaderPtr reader;
  EXPECT_FALSE(OpenDataFile(slashed, reader, true));
  EXPECT_FALSE(OpenDataFile(a, reader, true));  // equals neither stored name

  // A lone record answers any name with its key.
  CPackageTable::Instance().Clear();
  folder.Write("kn01.dat", BuildArchive({{a, Bytes("A")}}));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn01.dat"));
  EXPECT_EQ(ReadEntry(b), Bytes("A"));
}

TEST(PackageTable, EmptyArchiveTakesAnIndex) {
  TempGameFolder folder;
  folder.Write("kn00.dat", BuildArchive({}));
  EXPECT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  EXPECT_EQ(CPackageTable::Instance().GetArchiveCount(), 1u);
  EXPECT_TRUE(CPackageTable::Instance().GetEntries().empty());
}

TEST(PackageTable, DamagedArchivesAreRefusedWhole) {
  TempGameFolder folder;
  std::vector<uint8_t> good = BuildArchive({{"a.bin", std::vector<uint8_t>(100, 1)}, {"b.bin", Bytes("bb")}});
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  cases.push_back({"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 4)});
  cases.push_back({"directory cut", std::vector<uint8_t>(good.begin(), good.begin() + 12)});
  cases.push_back({"data cut", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  std::vector<uint8_t> moreEntries = good;
  moreEntries[0] = 3;  // three entries promised, two in the directory
  cases.push_back({"count past directory", moreEntries});
  for (const auto& [what, bytes] : cases) {
    folder.Write("bad.dat", bytes);
    EXPECT_FALSE(CPackageTable::Instance().Register("bad.dat")) << what;
    EXPECT_EQ(CPackageTable::Instance().GetArchiveCount(), 0u) << what;
    EXPECT_TRUE(CPackageTable::Instance().GetEntries().empty()) << what;
  }
}

TEST(PackageFileReader, ReadsStopAtTheEntryEnd) {
  TempGameFolder folder;
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  folder.Write("kn00.dat", BuildArchive({{"first.bin", Bytes("before")}, {"e.bin", data}, {"z.bin", Bytes("after")}}));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  CFileReaderPtr reader;
  ASSERT_TRUE(OpenDataFile("e.bin", reader, true));
  EXPECT_EQ(reader->GetSize(), 1000u);
  EXPECT_EQ(ReadAll(*reader, 333), data);  // chunks: exactly the entry's bytes
  uint8_t buffer[64];
  EXPECT_FALSE(reader->Read(buffer, 64));  // at the end
  EXPECT_EQ(reader->GetTransferred(), 0u);

  EXPECT_EQ(reader->Seek(990, 0), 990);
  ASSERT_TRUE(reader->Read(buffer, 64));  // cut at the end
  EXPECT_EQ(reader->GetTransferred(), 10u);
  EXPECT_EQ(buffer[0], data[990]);

  EXPECT_EQ(reader->Seek(100, 2), 900);  // from the end, counting back
  EXPECT_EQ(reader->Seek(-50, 1), 850);
  ASSERT_TRUE(reader->Read(buffer, 4));
  EXPECT_EQ(buffer[0], data[850]);
  EXPECT_EQ(reader->Seek(0, 1), 854);
  EXPECT_EQ(reader->Seek(0, 7), 0);  // unknown origin: no move
  EXPECT_EQ(reader->Seek(0, 1), 854);

  // Outside the entry: never read before its start or past its end.
  EXPECT_EQ(reader->Seek(-1, 0), -1);
  EXPECT_EQ(reader->Seek(2000, 2), -1);
  EXPECT_EQ(reader->Seek(0, 1), 854);  // a failed seek leaves the position
  EXPECT_EQ(reader->Seek(5000, 0), 5000);
  EXPECT_FALSE(reader->Read(buffer, 8));
  EXPECT_EQ(reader->Seek(-10, 2), 1010);
  EXPECT_FALSE(reader->Read(buffer, 8));
  EXPECT_EQ(reader->Seek(0, 0), 0);
  ASSERT_TRUE(reader->Read(buffer, 8));
  EXPECT_EQ(buffer[0], data[0]);
}

TEST(OpenDataFile, LooseFilesOnlyWithoutArchivesOrWhenAsked) {
  TempGameFolder folder;
  folder.Write("Data/Loose.TXT", "loose");
  folder.Write("data/both.txt", "loose both");
  CFileReaderPtr reader;
  // No archive registered: loose files under the game folder, any letter case or separator.
  ASSERT_TRUE(OpenDataFile("data\\loose.txt", reader, true));
  EXPECT_EQ(ReadAll(*reader), Bytes("loose"));
  EXPECT_FALSE(OpenDataFile("data/missing.txt", reader, true));
  EXPECT_FALSE(reader);

  folder.Write("kn00.dat", BuildArchive({{"data\\both.txt", Bytes("archived both")}}));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  ASSERT_TRUE(OpenDataFile("data/both.txt", reader, true));
  EXPECT_EQ(ReadAll(*reader), Bytes("archived both"));
  EXPECT_FALSE(OpenDataFile("data/loose.txt", reader, true));  // not in the archives: not looked for
  ASSERT_TRUE(OpenDataFile("data/loose.txt", reader, false));  // the script file reader's way
  EXPECT_EQ(ReadAll(*reader), Bytes("loose"));
  ASSERT_TRUE(OpenDataFile("data/both.txt", reader, false));
  EXPECT_EQ(ReadAll(*reader), Bytes("loose both"));
  // An absolute name inside the game folder is looked up by its relative part.
  ASSERT_TRUE(OpenDataFile(GetExeDirectory() + "data/both.txt", reader, true));
  EXPECT_EQ(ReadAll(*reader), Bytes("archived both"));
}

TEST(PackageKey, CrcOfTheLowerCasedNormalisedNameWithItsNul) {
  uint32_t key;
  ASSERT_TRUE(MakePackageKey("ABC", key));
  EXPECT_EQ(key, CalcCrc32(4, "abc"));
  ASSERT_TRUE(MakePackageKey("./Data/X.txt", key));
  EXPECT_EQ(key, CalcCrc32(11, "data\\x.txt"));
  // Double-byte characters are not lower-cased, not even their ASCII-range second byte.
  EXPECT_EQ(LowerAnsi("A\x83\x41Z"), std::string("a\x83\x41z"));
  EXPECT_FALSE(MakePackageKey(std::string(260, 'a'), key));
}

}  // namespace

namespace {

TEST(PackageFileReader, ArchiveCutShortAfterRegistration) {
  TempGameFolder folder;
  std::vector<uint8_t> big(100000, 0x11);
  folder.Write("kn00.dat", BuildArchive({{"a.bin", Bytes("whole")}, {"b.bin", big}}));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  const auto size = fs::file_size(folder.Path() / "kn00.dat");
  fs::resize_file(folder.Path() / "kn00.dat", size - 60000);
  EXPECT_EQ(ReadEntry("a.bin"), Bytes("whole"));
  // The cut entry gives what is left of it through the file, never a fault.
  std::vector<uint8_t> rest = ReadEntry("b.bin", 7000);
  EXPECT_EQ(rest, std::vector<uint8_t>(40000, 0x11));
}

}  // namespace

namespace {

TEST(PackageFileReader, ManyThreadsReadAtOnce) {
  TempGameFolder folder;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  for (int i = 0; i < 40; ++i) entries.push_back({"f" + std::to_string(i), std::vector<uint8_t>(1000 + i * 37, uint8_t(i))});
  folder.Write("kn00.dat", BuildArchive(entries));
  folder.Write("kn01.dat", BuildArchive({{"g", Bytes("second")}}));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn01.dat"));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const auto& [name, bytes] = entries[(t * 7 + round) % entries.size()];
        if (ReadEntry(name, 256 + t) != bytes || ReadEntry("g") != Bytes("second")) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
