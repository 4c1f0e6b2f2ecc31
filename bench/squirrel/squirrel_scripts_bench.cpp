// Runs each benchmark script of the shared Squirrel bench folder on a fresh VM and reports the
// time of one run; the script's output must equal its .out file (a wrong result is an error).
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "squirrel/squirrel.h"
#ifdef KN_SQ_HAS_STDLIB
#include "squirrel/stdlib/sqstdmath.h"
#include "squirrel/stdlib/sqstdstring.h"
#endif

namespace {

// The print function receives no user data, so the output gathers here for RunScript to compare.
std::string g_out;

// Formats at most 4,095 characters per call; anything longer is cut.
void Print(HSQUIRRELVM, const SQChar* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_out += buf;
}

// A file that cannot be opened reads as an empty string, so a script without its .out file passes
// only if it prints nothing. Binary mode leaves line endings as they are.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void RunScript(benchmark::State& state, std::filesystem::path script) {
  std::string src = Slurp(script);
  std::string expected = Slurp(std::filesystem::path(script).replace_extension(".out"));
  std::string name = script.filename().string();
  for (auto _ : state) {
    // Opening the VM, registering the libraries and compiling stay untimed.
    state.PauseTiming();
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, Print);
#ifdef KN_SQ_HAS_STDLIB
    sq_pushroottable(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
#endif
    g_out.clear();
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), name.c_str(), SQFalse));
    state.ResumeTiming();
    if (ok) {
      // The compiled closure is already on the stack; the root table is its "this", the one
      // argument counted by sq_call.
      sq_pushroottable(v);
      ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
    }
    state.PauseTiming();
    sq_close(v);
    state.ResumeTiming();
    if (!ok || g_out != expected) {
      state.SkipWithError(("wrong result: " + g_out).c_str());
      break;
    }
  }
}

// The engine's per-frame pattern: the host calls a script function with an environment object
// and one argument, then pops the closure.
void BM_HostCallsScriptFunction(benchmark::State& state) {
  HSQUIRRELVM v = sq_open(1024);
  const char* src = "function update(x) { return x + 1; }";
  // Running this chunk once defines update in the root table; the timed loop then calls only that
  // function.
  sq_compilebuffer(v, src, static_cast<SQInteger>(strlen(src)), "bench", SQFalse);
  sq_pushroottable(v);
  sq_call(v, 1, SQFalse, SQFalse);
  sq_pop(v, 1);
  sq_pushroottable(v);
  sq_pushstring(v, "update", -1);
  sq_get(v, -2);
  HSQOBJECT fn;
  sq_getstackobj(v, -1, &fn);
  // A handle held in C++ does not count as a reference by itself, so one is added before the
  // stack's copy is popped, and released before the VM closes.
  sq_addref(v, &fn);
  sq_pop(v, 2);
  SQInteger top = sq_gettop(v);
  for (auto _ : state) {
    sq_pushobject(v, fn);
    sq_pushroottable(v);
    sq_pushinteger(v, 41);
    // The two arguments are the root table as "this" and 41. sq_call removes them but leaves the
    // closure, hence the pop of one.
    sq_call(v, 2, SQFalse, SQFalse);
    sq_pop(v, 1);
  }
  if (sq_gettop(v) != top) state.SkipWithError("stack not restored");
  sq_release(v, &fn);
  sq_close(v);
}
BENCHMARK(BM_HostCallsScriptFunction);

// A script loop calling a native with two arguments (the binding thunks' path).
SQInteger NativeAdd(HSQUIRRELVM v) {
  SQInteger a = 0, b = 0;
  // Index 1 holds "this", so the script's arguments start at 2.
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a + b);
  return 1;
}

void BM_ScriptCallsNative(benchmark::State& state) {
  HSQUIRRELVM v = sq_open(1024);
  sq_pushroottable(v);
  sq_pushstring(v, "add", -1);
  sq_newclosure(v, NativeAdd, 0);
  // Pops the key and the closure, leaving the root table for the pop below.
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  // The mask keeps the sum below 65,536: s runs 0, 1, 3, 6 and so on.
  const char* src = "local s = 0; for (local i = 0; i < 100000; i++) s = add(s, i) & 0xFFFF;";
  for (auto _ : state) {
    // Compiled anew in every iteration, so the time includes a short compile.
    sq_compilebuffer(v, src, static_cast<SQInteger>(strlen(src)), "bench", SQFalse);
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQFalse);
    sq_pop(v, 1);
  }
  // Must match the loop count in the script text.
  state.SetItemsProcessed(state.iterations() * 100000);
  sq_close(v);
}
BENCHMARK(BM_ScriptCallsNative)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // An empty variable counts as unset.
  const char* env = std::getenv("KN_SHARED_DIR");
  std::filesystem::path dir = std::filesystem::path(env && *env ? env : KN_SHARED_DIR_DEFAULT) / "squirrel" / "bench";
  std::error_code ec;
  // With the error code, a missing folder yields no entries instead of throwing, and the
  // benchmarks registered above still run.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".nut") continue;
    benchmark::RegisterBenchmark(("squirrel/" + e.path().stem().string()).c_str(), RunScript, e.path())
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
