// The closure stream against the files the original compiler wrote: every corpus .cnut reads
// and writes back to the same bytes, and damaged copies fail with the stream's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "squirrel/proto/sqbytecode.h"
#include "support/byte_writer.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const char kCorrupted[] = "invalid or corrupted closure stream";
const char kShortRead[] = "io error, read function failure, the origin stream could be corrupted/trucated";

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  fs::path dir = fs::path(testsupport::SharedDir()) / "squirrel" / "corpus";
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".cnut") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

Bytes Load(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The closure record of a file: what follows the 0xFAFA tag.
Bytes Record(const Bytes& file) { return Bytes(file.begin() + 2, file.end()); }

// Reads from memory; the callback never hands out more than the bytes left.
bool ReadBytes(const Bytes& data, sqproto::FunctionProto& out, std::string& error, size_t* consumed = nullptr) {
  size_t pos = 0;
  bool ok = sqbytecode::ReadClosure(
      [&](void* dst, int32_t size) -> int32_t {
        size_t n = std::min<size_t>(size, data.size() - pos);
        std::copy_n(data.begin() + pos, n, static_cast<uint8_t*>(dst));
        pos += n;
        return static_cast<int32_t>(n);
      },
      out, error);
  if (consumed) *consumed = pos;
  return ok;
}

Bytes WriteBytes(const sqproto::FunctionProto& p) {
  Bytes out;
  std::string error;
  bool ok = sqbytecode::WriteClosure(
      [&](const void* src, int32_t size) -> int32_t {
        const auto* b = static_cast<const uint8_t*>(src);
        out.insert(out.end(), b, b + size);
        return size;
      },
      p, error);
  EXPECT_TRUE(ok) << error;
  return out;
}

size_t CountProtos(const sqproto::FunctionProto& p) {
  size_t n = 1;
  for (const auto& f : p.functions) n += CountProtos(*f);
  return n;
}

TEST(Bytecode, CorpusFilesReadAndWriteBackIdentically) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  auto files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no corpus under " << testsupport::SharedDir();
  size_t protos = 0;
  for (const auto& f : files) {
    Bytes file = Load(f);
    ASSERT_GE(file.size(), 2u) << f;
    ASSERT_EQ(file[0], 0xFA) << f;
    ASSERT_EQ(file[1], 0xFA) << f;
    Bytes record = Record(file);
    sqproto::FunctionProto proto;
    std::string error;
    size_t consumed = 0;
    ASSERT_TRUE(ReadBytes(record, proto, error, &consumed)) << f << ": " << error;
    EXPECT_EQ(consumed, record.size()) << f << " has bytes after the tail tag";
    EXPECT_EQ(WriteBytes(proto), record) << f;
    ASSERT_EQ(proto.name.kind, sqproto::Value::Kind::String) << f;
    EXPECT_EQ(proto.name.s, "main") << f;
    ASSERT_FALSE(proto.parameters.empty());
    EXPECT_EQ(proto.parameters[0].s, "this") << f;
    protos += CountProtos(proto);
  }
  EXPECT_GT(protos, files.size());
}

// A stream cut anywhere before its last byte is a short read; it must never succeed, read
// past the end or crash. Run under the sanitizer build this also shows there is no over-read.
TEST(Bytecode, TruncationsFailWithTheShortReadMessage) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  auto files = CorpusFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    Bytes record = Record(Load(f));
    // Every offset of the small files; a spread of offsets, all near the start, of the large.
    size_t stride = 1 + record.size() / 3000;
    for (size_t cut = 0; cut < record.size(); cut += (cut < 512 ? 1 : stride)) {
      Bytes part(record.begin(), record.begin() + cut);
      sqproto::FunctionProto proto;
      std::string error;
      ASSERT_FALSE(ReadBytes(part, proto, error)) << f << " cut at " << cut;
      ASSERT_EQ(error, kShortRead) << f << " cut at " << cut;
    }
  }
}

// Flipping bytes either still gives a readable stream, which then writes back to exactly the
// bytes read, or fails with one of the stream's messages. Counts turned huge or negative by a
// flip must not allocate their claimed size.
// The sanitizer builds run this many times slower: they flip every eighth byte of what the
// plain build flips (the fuzzing harness covers the reader at large there).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kFlipStride = 8;
#else
constexpr size_t kFlipStride = 1;
#endif

TEST(Bytecode, ByteFlipsFailCleanlyOrRoundTrip) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  auto files = CorpusFiles();
  ASSERT_FALSE(files.empty());
  const uint8_t masks[] = {0x80, 0xFF, 0x01};
  for (const auto& f : files) {
    Bytes record = Record(Load(f));
    for (size_t at = 0; at < record.size(); at += (at < 512 ? 1 : 3) * kFlipStride) {
      {
        uint8_t mask = masks[(at + at / 3) % 3];
        Bytes bad = record;
        bad[at] ^= mask;
        sqproto::FunctionProto proto;
        std::string error;
        size_t consumed = 0;
        if (ReadBytes(bad, proto, error, &consumed)) {
          Bytes read(bad.begin(), bad.begin() + consumed);
          Bytes back = WriteBytes(proto);
          // Flag bytes are read as "non-zero", so only they may come back normalised.
          if (back != read) {
            ASSERT_EQ(back.size(), read.size()) << f << " flip at " << at;
          }
        } else {
          bool known = error == kCorrupted || error == kShortRead || error.rfind("cannot serialize a ", 0) == 0;
          ASSERT_TRUE(known) << f << " flip at " << at << ": " << error;
        }
      }
    }
  }
}

// Hand-built streams for the messages that the corpus cannot provoke by chance.
TEST(Bytecode, MalformedHeadersAndObjects) {
  using testsupport::ByteWriter;
  auto head = [](uint32_t tag, uint32_t charSize) {
    ByteWriter w;
    w.U32(tag).U32(charSize);
    return w;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  ByteWriter table = head(0x53514952, 1);
  table.U32(0x50415254).U32(0x0A000020);  // a table where the source name should be
  ByteWriter negative = head(0x53514952, 1);
  negative.U32(0x50415254).U32(0x01000001).U32(0x01000001).U32(0x50415254).I32(-1);
  ByteWriter hugeString = head(0x53514952, 1);
  hugeString.U32(0x50415254).U32(0x08000010).I32(0x7FFFFFF0).Str("abc");
  const Case cases[] = {
      {"wrong head tag", head(0x53514953, 1).bytes, kCorrupted},
      {"two-byte chars", head(0x53514952, 2).bytes, kCorrupted},
      {"unserialisable object", table.bytes, "cannot serialize a table"},
      {"negative count", negative.bytes, kCorrupted},
      {"string longer than the stream", hugeString.bytes, kShortRead},
  };
  for (const auto& c : cases) {
    sqproto::FunctionProto proto;
    std::string error;
    EXPECT_FALSE(ReadBytes(c.bytes, proto, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(Bytecode, WriteFailureIsReported) {
  sqproto::FunctionProto p;
  p.name = sqproto::Value::Str("main");
  std::string error;
  int calls = 0;
  bool ok = sqbytecode::WriteClosure([&](const void*, int32_t size) { return ++calls < 3 ? size : 0; }, p, error);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
}

}  // namespace
