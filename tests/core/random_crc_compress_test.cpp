/*
 * Compares the seeded generator with std::mt19937, the checksum with known values, and sends
 * buffers through compression and back. The generator keeps its state between calls, so a
 * comparison starts by seeding it. The compression tests hand the byte count from CompressBuffer
 * to UncompressBuffer, and 0 means failure from either one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/compress.h"
#include "core/crc32.h"
#include "core/random.h"

namespace {

TEST(Random, Mt19937ReferenceSequence) {
  SeedRandom(5489);
  std::mt19937 reference(5489);
  EXPECT_EQ(GenerateRandom(), 3499211612u);
  // Discards the reference's first number, already compared as a literal, so both generators stand
  // at the second one when the loop starts.
  reference();
  for (int i = 1; i < 2000; ++i) ASSERT_EQ(GenerateRandom(), reference()) << i;  // crosses two regenerations
  SeedRandom(1234);
  std::mt19937 other(1234);
  EXPECT_EQ(GenerateRandom(), other());
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(CalcCrc32(3, "abc"), 0x352441C2u);
  EXPECT_EQ(CalcCrc32(0, "abc"), 0u);
  EXPECT_EQ(CalcCrc32(5, nullptr), 0u);
  EXPECT_EQ(CalcCrc32(9, "123456789"), 0xCBF43926u);
  // The terminating NUL is part of the key the archive uses, so it changes the value.
  EXPECT_NE(CalcCrc32(4, "abc"), CalcCrc32(3, "abc"));
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>((x >> 16) % 7);  // compressible but not trivial
  }
  return v;
}

TEST(Compress, RoundTripAndLimit) {
  std::vector<uint8_t> out(kUncompressLimit);
  struct Case {
    size_t size;
    bool fits;
  } cases[] = {{1, true}, {1000, true}, {kUncompressLimit, true}, {kUncompressLimit + 1, false}};
  for (const auto& c : cases) {
    auto data = Pattern(c.size);
    // Leaves room for data that grows when packed: 1000 bytes get 1000 + 10 + 64 = 1074.
    std::vector<uint8_t> packed(c.size + c.size / 100 + 64);
    uint32_t n = CompressBuffer(static_cast<uint32_t>(packed.size()), data.data(), static_cast<uint32_t>(data.size()), packed.data());
    ASSERT_GT(n, 0u) << c.size;
    uint32_t m = UncompressBuffer(packed.data(), n, out.data());
    if (c.fits) {
      ASSERT_EQ(m, c.size) << c.size;
      EXPECT_EQ(0, std::memcmp(out.data(), data.data(), c.size));
    } else {
      EXPECT_EQ(m, 0u) << "a stream larger than the limit must fail";
    }
  }
}

TEST(Compress, FailuresGiveZero) {
  auto data = Pattern(50000);
  std::vector<uint8_t> packed(60000);
  uint32_t n = CompressBuffer(static_cast<uint32_t>(packed.size()), data.data(), 50000, packed.data());
  // With more than 10 bytes packed, the 8-byte destination is certain to be too small and the cuts
  // below are all shorter than the stream.
  ASSERT_GT(n, 10u);
  std::vector<uint8_t> tiny(8);
  EXPECT_EQ(CompressBuffer(8, data.data(), 50000, tiny.data()), 0u) << "destination too small";

  std::vector<uint8_t> out(kUncompressLimit);
  // A truncated stream (a damaged save) is a failure, not a shorter good result.
  for (uint32_t cut : {n - 1, n / 2, 2u}) EXPECT_EQ(UncompressBuffer(packed.data(), cut, out.data()), 0u) << cut;
  std::vector<uint8_t> flipped(packed.begin(), packed.begin() + n);
  // XOR with a nonzero value always changes the byte. Even if the damaged data still decodes, the
  // Adler-32 checksum ending a zlib stream exposes it.
  flipped[n / 2] ^= 0x5A;
  EXPECT_EQ(UncompressBuffer(flipped.data(), n, out.data()), 0u);
  const char garbage[] = "not a zlib stream";
  EXPECT_EQ(UncompressBuffer(garbage, sizeof garbage, out.data()), 0u);
}

}  // namespace
