// The ordered pool: chunks come out lowest address first, whether they went back one by one
// or in a batch (merged into the free list when the outermost batch ends).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/ordered_pool.h"

namespace {

// Blocks of 32, 64, 128, 256 and 512 chunks: 992 taken leave no free chunk behind.
constexpr int kFullBlocks = 992;

TEST(OrderedPoolTest, BatchedFreesComeBackInAddressOrder) {
  for (bool batched : {false, true}) {
    COrderedPool pool(16, 32);
    std::vector<void*> chunks;
    for (int i = 0; i < kFullBlocks; ++i) chunks.push_back(pool.Malloc());
    std::vector<void*> freed;
    for (int i = 1; i < kFullBlocks; i += 2) freed.push_back(chunks[i]);
    std::vector<void*> order = freed;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    {
      std::unique_ptr<CPoolBatch> outer = batched ? std::make_unique<CPoolBatch>() : nullptr;
      {
        std::unique_ptr<CPoolBatch> inner = batched ? std::make_unique<CPoolBatch>() : nullptr;
        for (void* chunk : order) pool.Free(chunk);
      }
    }
    std::sort(freed.begin(), freed.end(), std::less<void*>());
    std::vector<void*> again;
    for (size_t i = 0; i < freed.size(); ++i) again.push_back(pool.Malloc());
    EXPECT_EQ(again, freed) << (batched ? "batched" : "one by one");
    for (void* chunk : chunks) pool.Free(chunk);
  }
}

// A chunk asked for inside a batch sees the frees made before it.
TEST(OrderedPoolTest, MallocInsideABatchTakesTheFreedChunks) {
  COrderedPool pool(16, 32);
  std::vector<void*> chunks;
  for (int i = 0; i < 32; ++i) chunks.push_back(pool.Malloc());
  CPoolBatch batch;
  pool.Free(chunks[20]);
  pool.Free(chunks[5]);
  void* lowest = std::min(chunks[5], chunks[20], std::less<void*>());
  EXPECT_EQ(pool.Malloc(), lowest);
}

}  // namespace
