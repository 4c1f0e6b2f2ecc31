// Damaged inputs: truncated and byte-flipped archives, tables and settings files go through
// the readers. Nothing may crash or read out of bounds (run under the sanitizer build too).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/config_data.h"
#include "io/csv_reader.h"
#include "io/data_file.h"
#include "io/package_table.h"
#include "io/param_table.h"
#include "io_fixtures.h"

namespace {

using iotest::Bytes;
using iotest::TempGameFolder;

// Makes the damaged copies of a good file: first truncated ones, then ones with flipped bytes. The
// fixed seed repeats the same damage on every run. The input must not be empty if flips are
// wanted, because its size is used as a divisor.
std::vector<std::vector<uint8_t>> Damaged(const std::vector<uint8_t>& good, uint32_t seed, int flips) {
  std::vector<std::vector<uint8_t>> out;
  // Starts with an empty file. Inputs under 97 bytes are cut at every length; longer ones in wider
  // steps, so 400 bytes give a step of 5 and 80 cuts.
  for (size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 97) out.emplace_back(good.begin(), good.begin() + cut);
  std::mt19937 random(seed);
  for (int i = 0; i < flips; ++i) {
    std::vector<uint8_t> bytes = good;
    int n = 1 + static_cast<int>(random() % 4);
    // The mask is 1 to 255 and never 0, so a single flip always changes its byte.
    for (int j = 0; j < n; ++j) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    out.push_back(std::move(bytes));
  }
  return out;
}

// Exercises every entry of the registered archives the way loaders do.
void ReadEverything() {
  for (const auto& [key, chain] : CPackageTable::Instance().GetEntries()) {
    for (const auto& record : chain) {
      CFileReaderPtr reader;
      if (!OpenDataFile(record.name, reader, true)) continue;
      // Asks for 16 bytes more than the entry claims to hold, so that a read past its end would
      // show in the transferred count.
      std::vector<uint8_t> buffer(reader->GetSize() + 16);
      reader->Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
      ASSERT_LE(reader->GetTransferred(), reader->GetSize());
      // Where this lands is not checked; the read after it just has to stay in bounds. The next
      // seek returns to the start for the string loop.
      reader->Seek(3, 2);
      reader->Read(buffer.data(), 16);
      reader->Seek(0, 0);
      std::string s;
      while (ReadPrefixedString(s, reader)) ASSERT_LE(s.size(), reader->GetSize());
    }
  }
}

TEST(Fuzz, DamagedArchives) {
  TempGameFolder folder;
  testsupport::ByteWriter strings;
  strings.PrefixedString("hello").PrefixedString("").PrefixedString("表示");
  std::vector<uint8_t> good = iotest::BuildArchive({{"data\\s.bin", strings.bytes},
                                                    {"data\\t.csv", Bytes("a,b\n1,2\n")},
                                                    {"data\\e.bin", {}},
                                                    {"data\\ソ\\x.bin", std::vector<uint8_t>(300, 9)}});
  int registered = 0;
  for (const auto& bytes : Damaged(good, 11, 1500)) {
    // The table has to be emptied before the archive is replaced, or its entries would describe
    // the previous round's file.
    CPackageTable::Instance().Clear();
    folder.Write("kn00.dat", bytes);
    if (CPackageTable::Instance().Register("kn00.dat")) ++registered;
    // Runs even when Register failed, so whatever it left in the table is read as well.
    ReadEverything();
  }
  EXPECT_GT(registered, 0);  // flips in entry bytes leave the archive readable
}

TEST(Fuzz, DamagedTables) {
  TempGameFolder folder;
  // Packs the awkward cases together: a quoted comma, a comment, a lead byte right before a line
  // feed, and a quote that is never closed.
  const std::string good = "name,\"a,b\",3.5\n# comment,x\n表,ソ,\x81\n\"open,1\r\nlast,2";
  std::vector<uint8_t> goodBytes(good.begin(), good.end());
  std::mt19937 random(5);
  auto tables = Damaged(goodBytes, 12, 800);
  for (int i = 0; i < 300; ++i) {  // and plain noise, lead bytes included
    std::vector<uint8_t> noise(random() % 64);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    tables.push_back(noise);
  }
  // The second pass stores the same bytes unscrambled under the converted name, so Load's
  // unscrambling turns them into yet another kind of noise.
  for (int converted = 0; converted < 2; ++converted) {
    SetUseConvertedAssets(converted != 0);
    for (const auto& bytes : tables) {
      folder.Write(converted ? "t.cv1" : "t.csv", bytes);
      CCsvReader reader;
      // Damaged content is no reason to fail: every byte sequence, even an empty file, has to load
      // as some table.
      ASSERT_TRUE(reader.Load("t.csv"));
      float value = 0;
      CParamTable table(reader);
      table.AddFloat("name", &value);
      table.Read();
      reader.Rewind();
      char chars[8];
      std::string s;
      // The body runs once even for a table without rows, and its 24 reads go past the end of
      // short rows on purpose.
      do {
        for (int c = 0; c < 6; ++c) {
          reader.ReadChars(sizeof(chars), chars);
          ASSERT_LT(std::strlen(chars), sizeof(chars));
          reader.ReadInt();
          reader.ReadFloat();
          reader.ReadString(s);
        }
      } while (reader.NextRow());
    }
  }
}

TEST(Fuzz, DamagedSettings) {
  TempGameFolder folder;
  testsupport::ByteWriter w;
  // The 32 letters have no terminating zero in the file, so the length check below depends on
  // LoadConfig ending the name inside fontFace.
  w.U32(60).I32(80).I32(1).I32(2).I32(1).I32(1).I32(70).I32(1).Str(std::string(32, 'F'));
  for (const auto& bytes : Damaged(w.bytes, 13, 500)) {
    folder.Write("config.dat", bytes);
    ConfigData c;
    LoadConfig(&c);
    ASSERT_LT(std::strlen(c.fontFace), sizeof(c.fontFace));
  }
}

}  // namespace
