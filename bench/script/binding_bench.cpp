// A bound three-argument method called from a script loop: the cost of one call through the
// thunks, from the script's CALL to the native and back.
#include <benchmark/benchmark.h>

#include <string>

#include "binding/sqrat_class.h"

namespace {

struct Counter {
  int32_t total = 0;
  int32_t Add3(int32_t a, int32_t b, int32_t c) {
    total += a + b + c;
    return total;
  }
};

void BM_BoundMethodFromScript(benchmark::State& state) {
  HSQUIRRELVM vm = sq_open(1024);
  Sqrat::DefaultVM = vm;
  Sqrat::ErrorHandling = false;
  Sqrat::Class<Counter> cls(vm);
  cls.Func("Add3", &Counter::Add3);
  Sqrat::RootTable(vm).Bind("Counter", cls);
  const int calls = static_cast<int>(state.range(0));
  std::string source = "local c = Counter(); for (local i = 0; i < " + std::to_string(calls) + "; i++) c.Add3(i, 2, 3);";
  sq_compilebuffer(vm, source.c_str(), static_cast<SQInteger>(source.size()), "bench", SQTrue);
  for (auto _ : state) {
    sq_push(vm, -1);
    sq_pushroottable(vm);
    sq_call(vm, 1, SQFalse, SQTrue);
    sq_pop(vm, 1);
  }
  state.SetItemsProcessed(state.iterations() * calls);
  state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * calls,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  sq_close(vm);
  Sqrat::ForgetClassTypes();
}
BENCHMARK(BM_BoundMethodFromScript)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
