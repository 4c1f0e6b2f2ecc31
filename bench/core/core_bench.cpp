// Handle-table lookups under concurrent readers, and CRC-32 throughput.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/crc32.h"
#include "core/handle_manager.h"

namespace {

// Two separate measurements: reader threads share one table of 4,096 live records and sum a field
// through their handles, and a checksum runs over a buffer filled before timing starts.
struct Record {
  int value[4];
};

// The function-local statics are initialised once even when several benchmark threads arrive
// together; each caller leaves with its own copy of the handles.
CHandleManager<Record>& SharedTable(std::vector<Handle>& handles) {
  static CHandleManager<Record> table;
  static std::vector<Handle> made = [] {
    std::vector<Handle> v(4096);
    for (auto& h : v) table.Create(h)->value[0] = 1;
    return v;
  }();
  handles = made;
  return table;
}

void BM_HandleGet(benchmark::State& state) {
  std::vector<Handle> handles;
  auto& table = SharedTable(handles);
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  int64_t sum = 0;
  for (auto _ : state) {
    // The mask wraps the index at 4,096; thread 3 starts at handle 291, so threads begin on
    // different records.
    const Handle& h = handles[i++ & 4095];
    sum += table.Get(h)->value[0];
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleGet)->ThreadRange(1, 8)->UseRealTime();

void BM_Crc32(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(CalcCrc32(data.size(), data.data()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(16)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
