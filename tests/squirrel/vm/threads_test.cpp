// Threads and generators on every path a script can take them: suspending through many
// frames, tail calls out of root frames, generators inside threads, threads driving threads,
// errors and suspends where they are not allowed. Run under the address+undefined build these
// are the memory-safety checks of the coroutine paths.
#include <gtest/gtest.h>
#include <pthread.h>

#include "squirrel/vm/vm_fixture.h"

namespace {

struct Case {
  const char* what;
  const char* src;
  const char* expected;
};

// The thread's function reaches suspend() through 100 nested calls, some of them tail calls
// that take over the root frame of the thread's execution loop.
const char* const kDeepSuspend =
    "function rec(n) {\n"
    "  if (n == 0) {\n"
    "    local s = 0;\n"
    "    for (local i = 0; i < 3; i++) s += suspend(i);\n"
    "    return s;\n"
    "  }\n"
    "  return rec2(n - 1) + 1;\n"
    "}\n"
    "function rec2(n) { if (n % 10 == 0) return rec(n); local r = rec(n); return r; }\n"
    "local t = newthread(function(n) { return rec(n); });\n"
    "local r = t.call(100);\n"
    "while (t.getstatus() == \"suspended\") { print(r + \" \"); r = t.wakeup(10); }\n"
    "print(r + \" \" + t.getstatus());\n";

const Case kCases[] = {
    {"suspend and wakeup through 100 frames", kDeepSuspend, "0 1 2 130 idle"},
    {"a tail call out of the root frame of a call",
     "function g() { return 1; } function f() { return g(); } print(f.call(this) + \" \" + newthread(f).call());",
     "1 1"},
    {"a tail call out of a generator's frame ends the generator",
     "function f() { return 7; } function gen() { yield 1; return f(); }\n"
     "local g = gen(); print(resume g); print(\" \" + resume g + \" \" + g.getstatus());\n"
     "foreach (v in gen()) print(\" \" + v);",
     "1 7 dead 1"},
    {"a generator inside a thread suspends the thread",
     "function gen() { for (local i = 0; i < 3; i++) { suspend(\"s\" + i); yield i; } }\n"
     "local t = newthread(function() { local acc = \"\"; foreach (v in gen()) acc += v; return acc; });\n"
     "local r = t.call();\n"
     "while (t.getstatus() == \"suspended\") { print(r + \" \"); r = t.wakeup(); }\n"
     "print(r);",
     "s0 s1 s2 012"},
    {"threads driving threads",
     "::inner <- newthread(function(a) { local b = suspend(a * 2); local c = suspend(b * 2); return c * 2; });\n"
     "local outer = newthread(function() {\n"
     "  local x = inner.call(1); local y = suspend(x);\n"
     "  x = inner.wakeup(y); y = suspend(x);\n"
     "  return inner.wakeup(y);\n"
     "});\n"
     "local r = outer.call(); print(r + \" \"); r = outer.wakeup(r + 1); print(r + \" \"); r = outer.wakeup(r + 1);\n"
     "print(r + \" \" + inner.getstatus() + \" \" + outer.getstatus());",
     "2 6 14 idle idle"},
    {"errors inside threads reach the caller and leave the thread idle",
     "local t = newthread(function() { suspend(1); throw \"boom\"; });\n"
     "print(t.call() + \" \");\n"
     "try { t.wakeup(); } catch (e) { print(e + \" \" + t.getstatus() + \" \"); }\n"
     "t = newthread(function(x) { return x.nofield; });\n"
     "try { t.call({}); } catch (e) { print(e + \" \" + t.getstatus() + \" \"); }\n"
     "print(t.call({nofield = 3}) + \" \");\n"
     "t = newthread(function() { try { suspend(1); throw \"x\"; } catch (e) { return \"handled \" + e; } });\n"
     "t.call(); print(t.wakeup());",
     "1 boom idle the index 'nofield' does not exist idle 3 handled x"},
    {"no suspend from metamethods or native callbacks",
     "class C { function _add(o) { suspend(1); return 1; } }\n"
     "local t = newthread(function() { return C() + 1; });\n"
     "try { t.call(); } catch (e) { print(e + \"; \"); }\n"
     "t = newthread(function() { local a = [3, 1, 2]; a.sort(function(x, y) { suspend(0); return x - y; }); });\n"
     "try { t.call(); } catch (e) { print(e + \"; \"); }\n"
     "t = newthread(function() { local f = function() { suspend(1); }; f.call(this); });\n"
     "try { t.call(); } catch (e) { print(e); }",
     "arith op + on between 'instance' and 'integer'; cannot suspend through native calls/metamethods; "
     "cannot suspend through native calls/metamethods"},
    {"a running thread cannot be woken",
     "::tt <- newthread(function() { return tt.wakeup(); });\n"
     "try { tt.call(); } catch (e) { print(e + \" \" + tt.getstatus()); }",
     "cannot wakeup a running thread idle"},
    {"varargs and tail calls across a suspend",
     "function va(...) { suspend(vargc); return vargv[0] + vargv[vargc - 1]; }\n"
     "function tc(a) { return va(a, 2, 3, 4); }\n"
     "local t = newthread(tc); print(t.call(10) + \" \"); print(t.wakeup());",
     "4 14"},
    {"a generator running in a suspended thread cannot be resumed from outside",
     "function gen() { yield 1; suspend(2); yield 3; }\n"
     "::gg <- null;\n"
     "local t = newthread(function() { gg = gen(); resume gg; return resume gg; });\n"
     "print(t.call() + \" \");\n"
     "try { resume gg; } catch (e) { print(e + \" \"); }\n"
     "print(t.wakeup());",
     "2 resuming active generator 3"},
    {"a suspended thread that is dropped releases its frames",
     "local t = newthread(function() { local x = [1, 2, 3]; x.append(x); suspend(x); return 1; });\n"
     "t.call(); t = null; collectgarbage(); print(\"ok\");",
     "ok"},
};

TEST(SquirrelThreads, EveryCoroutinePathIsSafe) {
  for (const Case& c : kCases) {
    VmFixture f;
    EXPECT_EQ(f.Output(c.src), c.expected) << c.what;
  }
}

// Every thread is a VM of its own: nesting through threads, their wakeups and the natives that
// call back into scripts is counted over all of them, as nesting through natives is in one VM.
const Case kRecursion[] = {
    {"calling a new thread", "function f(n) { return newthread(f).call(n + 1); }", "Native stack overflow"},
    {"waking a thread",
     "function f(n) { local t = newthread(function(n) { suspend(n); return f(n + 1); }); t.call(n); return t.wakeup(); }",
     "Native stack overflow"},
    {"a foreach inside a thread",
     "function f(n) { return newthread(function(n) { foreach (x in [1]) return f(n + 1); }).call(n); }",
     "Native stack overflow"},
    {"a sort comparator", "function f(n) { [2, 1].sort(function(a, b) : (n) { f(n + 1); return a - b; }); }",
     "Native stack overflow"},
    {"a closure's call()", "function f(n) { return f.pcall(this, n + 1); }", "Native stack overflow"},
};

TEST(SquirrelThreads, RecursionThroughThreadsAndNativesIsAScriptError) {
  for (const Case& c : kRecursion) {
    VmFixture f;
    EXPECT_EQ(f.Output(std::string(c.src) + "\ntry { f(0); } catch (e) { print(e); }"), c.expected) << c.what;
  }
}

// A host thread with a small C stack: the VM refuses to nest further before the stack runs out.
TEST(SquirrelThreads, ASmallHostStackEndsNestingWithAnError) {
  struct Run {
    std::string out;
    static void* Body(void* p) {
      VmFixture f;
      static_cast<Run*>(p)->out = f.Output(
          "function f(n) { return newthread(f).call(n + 1); }\ntry { f(0); } catch (e) { print(e); }");
      return nullptr;
    }
  } run;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const size_t stackSize = 256 * 1024;  // instrumented frames are several times larger
#else
  const size_t stackSize = 32 * 1024;
#endif
  pthread_attr_setstacksize(&attr, stackSize);
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, &attr, &Run::Body, &run), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.out, "stack overflow");
}

}  // namespace
