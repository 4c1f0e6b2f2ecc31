// Compiling large generated scripts: an enum of N members used N times, and table and array
// literals of N entries. The reported complexity should be linear in N.
#include <benchmark/benchmark.h>

#include <string>

#include "squirrel/squirrel.h"

namespace {

// For n = 2 the members are M0 and M1, followed by "s += E.M0;" and "s += E.M1;", so both the
// declaration and the lookups grow with n.
std::string EnumSource(int n) {
  std::string s = "enum E {\n";
  for (int i = 0; i < n; i++) s += "  M" + std::to_string(i) + ",\n";
  s += "}\nlocal s = 0;\n";
  for (int i = 0; i < n; i++) s += "s += E.M" + std::to_string(i) + ";\n";
  return s;
}

// Each step of n adds two entries to each literal: for i = 0 the table gets k0 = 0 and [0] = "v",
// the array 0.5 and "s0".
std::string TableSource(int n) {
  std::string s = "local t = {\n";
  for (int i = 0; i < n; i++) s += "  k" + std::to_string(i) + " = " + std::to_string(i) + ", [" + std::to_string(i) + "] = \"v\",\n";
  s += "}\nlocal a = [\n";
  for (int i = 0; i < n; i++) s += "  " + std::to_string(i) + ".5, \"s" + std::to_string(i) + "\",\n";
  return s + "]\n";
}

// A fresh VM per iteration keeps constants and interned strings from carrying over; opening and
// closing it is part of the time. The script is compiled but not run.
void Compile(benchmark::State& state, const std::string& src) {
  for (auto _ : state) {
    HSQUIRRELVM v = sq_open(1024);
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "bench", SQFalse)))
      state.SkipWithError("compile error");
    sq_close(v);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

void BM_CompileEnum(benchmark::State& state) { Compile(state, EnumSource(static_cast<int>(state.range(0)))); }
void BM_CompileTableLiterals(benchmark::State& state) { Compile(state, TableSource(static_cast<int>(state.range(0)))); }

// Sizes 1,000, 10,000 and 100,000, from which Complexity() fits the growth.
BENCHMARK(BM_CompileEnum)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_CompileTableLiterals)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
