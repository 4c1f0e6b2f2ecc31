// Writing and reading back property records of a class with 16 properties (the act's
// settings: ints, floats, bools and a string), 100,000 records per run.
#include <benchmark/benchmark.h>

#include "act/act.h"
#include "act/act_binders.h"
#include "layout2d/layout_binders.h"
#include "property/property_record.h"

using namespace NamespaceProperty;

namespace {

// Serialises one act over and over into memory and loads the records back in sequence into a
// single act. Writing has two modes, a schema in each record or only in the first, and the read
// benchmarks compare them. Reader and writer must use the same property table and record count.
constexpr int kRecords = 100000;

std::vector<uint8_t> WriteRecords(bool schemaEach) {
  auto& table = BinderOf<CAct>();
  CAct act;
  CMemoryWriter writer;
  // Reserves 30 MB at once, so the buffer need not regrow during timing while records average 300
  // bytes or less.
  writer.Bytes().reserve(kRecords * 300);
  for (int i = 0; i < kRecords; ++i) {
    // Varies one property so that records differ; after a full read the act holds 99,999.
    act.resolutionMs = i;
    if (schemaEach || i == 0) {
      SaveStandardRecord(table, &writer, &act);
    } else {
      // A zero byte stands where the schema would be, followed by the property values alone. Such
      // a record depends on the schema read earlier, so the first record must carry one.
      WriteU8(writer, 0);
      table.WriteProperties(&writer, &act);
    }
  }
  return writer.Bytes();
}

void ReadRecords(const std::vector<uint8_t>& bytes, benchmark::State& state) {
  auto& table = BinderOf<CAct>();
  // Reader and act are new on each call, so every iteration starts at the first byte.
  CMemoryReader reader(bytes);
  CAct act;
  for (int i = 0; i < kRecords; ++i) {
    if (!LoadStandardRecord(table, &reader, 1, &act)) {
      state.SkipWithError("record did not read");
      return;
    }
  }
  benchmark::DoNotOptimize(act.resolutionMs);
}

// Every record carries its schema, as the writers write them.
void BM_WriteRecords(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WriteRecords(true));
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadRecordsWithSchema(benchmark::State& state) {
  // The input is built before the loop, so only reading is timed.
  const std::vector<uint8_t> bytes = WriteRecords(true);
  for (auto _ : state) ReadRecords(bytes, state);
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/record"] = double(bytes.size()) / kRecords;
}

// Only the first record carries a schema; the rest are read with it.
void BM_ReadRecordsWithoutSchema(benchmark::State& state) {
  const std::vector<uint8_t> bytes = WriteRecords(false);
  for (auto _ : state) ReadRecords(bytes, state);
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
  // This mean includes the single schema, spread over 100,000 records.
  state.counters["bytes/record"] = double(bytes.size()) / kRecords;
}

void BM_RoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    // Writing sits inside the loop here, so the rate covers both directions and the buffer's
    // allocation.
    const std::vector<uint8_t> bytes = WriteRecords(true);
    ReadRecords(bytes, state);
  }
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordsWithSchema)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordsWithoutSchema)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
