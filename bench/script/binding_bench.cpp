// Calls across the binding, both ways: a bound three-argument method called from a script loop
// (from the script's CALL to the native and back), and a script callback called from C++ as the
// engine calls the objects' hit callback (an instance, another instance, two integers and a
// Vector3 made for the call).
#include <benchmark/benchmark.h>

#include <string>

#include "binding/sqrat_class.h"
#include "binding/value_types.h"
#include "support/script_run.h"

namespace {

struct Counter {
  int32_t total = 0;
  int32_t Add3(int32_t a, int32_t b, int32_t c) {
    total += a + b + c;
    return total;
  }
};

// A VM with the counter class and Vector3 bound, as the program binds them.
struct BenchVM {
  HSQUIRRELVM vm = sq_open(1024);
  BenchVM() {
    Sqrat::DefaultVM = vm;
    Sqrat::ErrorHandling = false;
    Sqrat::RootTable root(vm);
    Sqrat::Class<Counter> counter(vm);
    counter.Func("Add3", &Counter::Add3);
    root.Bind("Counter", counter);
    Sqrat::Class<NamespaceGlobal::SqVector3, Sqrat::BoostAllocator<NamespaceGlobal::SqVector3>> vector(vm);
    vector.Var("x", &NamespaceGlobal::SqVector3::x)
        .Var("y", &NamespaceGlobal::SqVector3::y)
        .Var("z", &NamespaceGlobal::SqVector3::z);
    root.Bind("Vector3", vector);
  }
  ~BenchVM() {
    Sqrat::DefaultVM = nullptr;
    sq_close(vm);
    Sqrat::ForgetClassTypes();
  }
  bool Run(const std::string& source) { return testsupport::RunSource(vm, source, "bench"); }
};

void NsPerCall(benchmark::State& state, int64_t callsPerIteration) {
  state.SetItemsProcessed(state.iterations() * callsPerIteration);
  state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations() * callsPerIteration),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BoundMethodFromScript(benchmark::State& state) {
  BenchVM b;
  const int calls = static_cast<int>(state.range(0));
  const std::string source =
      "local c = Counter(); for (local i = 0; i < " + std::to_string(calls) + "; i++) c.Add3(i, 2, 3);";
  for (auto _ : state)
    if (!b.Run(source)) state.SkipWithError("the script failed");
  NsPerCall(state, calls);
}
BENCHMARK(BM_BoundMethodFromScript)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScriptCallbackFromCpp(benchmark::State& state) {
  BenchVM b;
  if (!b.Run("calls <- 0; function OnHit(self, other, kind, index, where) { ::calls++; }"))
    state.SkipWithError("the script failed");
  Counter self, other;
  const Sqrat::Object selfInstance(&self, b.vm), otherInstance(&other, b.vm);
  Sqrat::Function onHit = Sqrat::RootTable(b.vm).GetFunction("OnHit");
  const int calls = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < calls; ++i) {
      const Sqrat::Object where = NewVector3(b.vm, float(i), 2.0f, 3.0f);
      onHit.ExecuteOrThrow(selfInstance, otherInstance, 1, i, where);
    }
  }
  NsPerCall(state, calls);
}
BENCHMARK(BM_ScriptCallbackFromCpp)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
