// Running script files through the host: source and compiled forms, converted names from the
// archives, error boxes, stack discipline, threads and the global update function.
#include <vector>

#include "host_fixture.h"
#include "script/sqrat_script.h"

namespace {

using hosttest::HostTest;

// Script sources and compiled closures are run through CompileFile, Run and the natives, and each
// outcome is checked on several sides: the return value, the root slots, the error boxes, the text
// on stderr and the VM's stack level. Compiled input is made on the spot by serialising a closure
// through this callback, which appends each block to the vector behind up and returns the size to
// report success. Several tests share state that outlives one script, such as the update function,
// the converted-names switch and the registered archives, so the order of their steps matters.
SQInteger WriteToVector(SQUserPointer up, SQUserPointer data, SQInteger size) {
  auto* out = static_cast<std::vector<uint8_t>*>(up);
  const auto* b = static_cast<const uint8_t*>(data);
  out->insert(out->end(), b, b + size);
  return size;
}

class CompileFileTest : public HostTest {
 protected:
  // The compiled form of a source, as the game's converted scripts hold it.
  std::vector<uint8_t> Compile(const std::string& source) {
    // Compiling leaves a closure on the stack and writing it does not take it off, so the old
    // level is restored before returning.
    SQInteger top = sq_gettop(vm);
    std::vector<uint8_t> out;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), "c.nut", SQTrue)));
    // sq_writeclosure serialises the closure on top of the stack, so nothing may be pushed between
    // the two calls. It passes &out on to the callback as its first argument.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_writeclosure(vm, &WriteToVector, &out)));
    sq_settop(vm, top);
    return out;
  }
};

// An empty source counts as success. Each failure, whether in compiling or in running, gives false
// and exactly one box that names the script's path.
TEST_F(CompileFileTest, SourceFilesRunInTheRootTableAndReportFailuresWithThePath) {
  struct Case {
    const char* what;
    std::string source;
    bool result;
    bool box;
  } cases[] = {
      {"good", "ran <- 1;", true, false},
      {"empty", "", true, false},
      {"syntax error", "ran <- ;", false, true},
      {"runtime error", "ran <- 1; throw \"boom\";", false, true},
      {"call of a missing function", "NoSuchFunction();", false, true},
  };
  for (const auto& c : cases) {
    // Boxes pile up in the fixture, so they are cleared to make the count belong to this case.
    boxes_.Clear();
    SQInteger top = sq_gettop(vm);
    EXPECT_EQ(Run(c.source, "data/script/case.nut"), c.result) << c.what;
    // The stack level must be the same after failures too; a leftover slot for each failed script
    // would add up over a session.
    EXPECT_EQ(sq_gettop(vm), top) << c.what;
    EXPECT_EQ(boxes_.Count(), c.box ? 1u : 0u) << c.what;
    if (c.box) {
      EXPECT_TRUE(boxes_.Contains("RunScript Error", "data/script/case.nut")) << c.what;
    }
  }
  // The runtime-error case sets ran before it throws: what a script did before failing stays done.
  EXPECT_EQ(Int("ran"), 1);
}

TEST_F(CompileFileTest, MissingFilesAndRefusedNamesFailSilently) {
  EXPECT_FALSE(CompileFile("data/script/none.nut", Sqrat::Object()));
  // The loose file written next does exist, so the refusal can only come from its name.
  SetUseConvertedAssets(true);
  folder.Write("a.nu", "x <- 1;");
  EXPECT_FALSE(CompileFile("a.nu", Sqrat::Object()));  // four characters: no converted name
  EXPECT_EQ(boxes_.Count(), 0u);
}

// Assigning with = needs an existing slot, and value exists only in env, so the script succeeds
// only if env is really its this object.
TEST_F(CompileFileTest, RunsWithTheGivenEnvironment) {
  Exec("env <- { value = 0 };");
  folder.Write("env.nut", "value = 7;");
  EXPECT_TRUE(CompileFile("env.nut", Root("env")));
  Exec("got <- env.value;");
  EXPECT_EQ(Int("got"), 7);
}

TEST_F(CompileFileTest, CompiledFilesAreReadByTheirTag) {
  folder.Write("compiled.nut", Compile("compiled <- 40 + 2;"));
  SQInteger top = sq_gettop(vm);
  EXPECT_TRUE(CompileFile("compiled.nut", Sqrat::Object()));
  EXPECT_EQ(sq_gettop(vm), top);
  EXPECT_EQ(Int("compiled"), 42);

  // A damaged compiled script is a failure with its box, not a silent success.
  std::vector<uint8_t> damaged = Compile("x <- 1;");
  // The first half keeps the tag, so the file is still taken as compiled and fails when its data
  // runs out.
  damaged.resize(damaged.size() / 2);
  folder.Write("damaged.nut", damaged);
  EXPECT_FALSE(CompileFile("damaged.nut", Sqrat::Object()));
  EXPECT_EQ(sq_gettop(vm), top);
  EXPECT_TRUE(boxes_.Contains("RunScript Error", "damaged.nut"));

  // Only the two-byte tag decides: a source starting with FA is still source (and broken).
  folder.Write("fa.nut", std::vector<uint8_t>{0xFA, 'x'});
  EXPECT_FALSE(CompileFile("fa.nut", Sqrat::Object()));
}

// With converted assets on, data/script/boot.nut is looked up as data\script\boot.cv4 in the
// archives. Such an entry may hold plain source or a compiled closure, and both forms run.
TEST_F(CompileFileTest, ConvertedNamesComeFromTheArchives) {
  folder.Write("kn00.dat", iotest::BuildArchive({{"data\\script\\boot.cv4", iotest::Bytes("fromArchive <- true;")},
                                                 {"data\\script\\bin.cv4", Compile("compiledArchive <- 3;")}}));
  ASSERT_TRUE(CPackageTable::Instance().Register("kn00.dat"));
  folder.Write("data/script/boot.nut", "fromArchive <- false;");  // the loose source is not read
  // The switch goes on after the loose file is written with the opposite value, so fromArchive
  // tells which of the two was run.
  SetUseConvertedAssets(true);
  EXPECT_TRUE(CompileFile("data/script/boot.nut", Sqrat::Object()));
  EXPECT_TRUE(Bool("fromArchive"));
  EXPECT_TRUE(CompileFile("data/script/bin.nut", Sqrat::Object()));
  EXPECT_EQ(Int("compiledArchive"), 3);
  // The box names the path as given, not the converted name.
  folder.Write("kn01.dat", iotest::BuildArchive({{"data\\script\\bad.cv4", iotest::Bytes("{")}}));
  // The entry holds a lone opening brace, which cannot compile, so the load gets as far as
  // reporting an error.
  ASSERT_TRUE(CPackageTable::Instance().Register("kn01.dat"));
  EXPECT_FALSE(CompileFile("data/script/bad.nut", Sqrat::Object()));
  EXPECT_TRUE(boxes_.Contains("RunScript Error", "data/script/bad.nut"));
}

TEST_F(CompileFileTest, ScriptsCanLoadScripts) {
  folder.Write("inner.nut", "inner <- GetStackTop();");
  SQInteger top = sq_gettop(vm);
  Exec("outer <- CompileFile(\"inner.nut\", null); missing <- CompileFile(\"nothing.nut\", null);");
  EXPECT_TRUE(Bool("outer"));
  // For the calling script, a file that cannot be found is a false result and not an error, so the
  // statement after it would still run.
  EXPECT_FALSE(Bool("missing"));
  // Only the type is checked, as the depth inside a nested script depends on how the host calls
  // it.
  EXPECT_EQ(Type("inner"), OT_INTEGER);
  // A script run from within another must also hand the stack back at the level it found.
  EXPECT_EQ(sq_gettop(vm), top);
}

TEST_F(HostTest, ReadScriptMemoryNeverReadsPastTheBuffer) {
  uint8_t data[5] = {1, 2, 3, 4, 5};
  ScriptMemoryState state{data, 5, data};
  uint8_t out[8] = {};
  // Three of the five bytes are taken and the position moves on, so the next request for 8 gets
  // the remaining 2, written from the start of out. At the end the answer is 0, not an error.
  EXPECT_EQ(ReadScriptMemory(&state, out, 3), 3);
  EXPECT_EQ(ReadScriptMemory(&state, out, 8), 2);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(ReadScriptMemory(&state, out, 8), 0);
}

TEST_F(HostTest, ThePrintFunctionIsNone) {
  // Without a print function, the script's print call still succeeds but its text goes nowhere.
  EXPECT_EQ(sq_getprintfunc(vm), nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Exec("print(\"hidden\"); printed <- true;");
  // The error handler prints nothing either; the host's own line for the terminal names the
  // file and line.
  EXPECT_FALSE(Run("local a = null; a.b();"));
  // Both captures have to be ended here, and stderr may hold just the host's one line for the
  // failed script.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "test.nut:1: the index 'b' does not exist (running test.nut)\n");
}

// A script that failed inside another leaves no position behind: the caller's own later error
// is reported where it happened, also when it comes out of a thread.
TEST_F(HostTest, AnErrorIsReportedAtItsOwnPositionAfterAnInnerScriptFailed) {
  folder.Write("data/script/other.nut", "\n\nthrow \"x\";\n");
  const char* const callers[] = {
      "print(\"between\");\nprint(nosuch);\n",
      "local t = newthread(function() {\n  local x = nosuch;\n});\nt.call();\n",
  };
  for (const char* caller : callers) {
    testing::internal::CaptureStderr();
    // The inner failure only makes CompileFile return false; Run fails because of the caller's own
    // error two lines later.
    EXPECT_FALSE(Run(std::string("CompileFile(\"data/script/other.nut\", null);\n") + caller, "data/script/boot.nut"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "data/script/other.nut:3: x (running data/script/other.nut)\n"
              "data/script/boot.nut:3: the index 'nosuch' does not exist (running data/script/boot.nut)\n")
        << caller;
  }
  EXPECT_TRUE(boxes_.Contains("RunScript Error", "data/script/other.nut"));
  EXPECT_TRUE(boxes_.Contains("RunScript Error", "data/script/boot.nut"));
}

TEST_F(HostTest, NewThreadTakesOnlyScriptFunctions) {
  Exec(
      "function Body() {}\n"
      "t <- NewThread(Body); kind <- typeof t;\n"
      "fromNative <- NewThread(print); fromTable <- NewThread({});");
  EXPECT_EQ(Str("kind"), "thread");
  // The thread shares the host VM's root table.
  Root("t").Push();
  HSQUIRRELVM thread = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getthread(vm, -1, &thread)));
  // The popped thread stays alive because the root slot t still refers to it, so the pointer
  // remains usable below.
  sq_pop(vm, 1);
  HSQOBJECT mine, theirs;
  sq_pushroottable(vm);
  sq_getstackobj(vm, -1, &mine);
  sq_pop(vm, 1);
  sq_pushroottable(thread);
  sq_getstackobj(thread, -1, &theirs);
  sq_pop(thread, 1);
  // The table pointers are compared, not the contents: a thread with an equal copy of the root
  // table would not see later changes.
  EXPECT_EQ(mine._unVal.pTable, theirs._unVal.pTable);
  // A native closure and a table both give null in place of a thread, with no script error.
  EXPECT_EQ(Type("fromNative"), OT_NULL);
  EXPECT_EQ(Type("fromTable"), OT_NULL);
}

TEST_F(HostTest, RootTableStartsWithTheFirstNativeAndAnInactiveWindow) {
  Exec("first <- QZ_318_100(); active <- isActiveWindow;");
  EXPECT_EQ(Type("first"), OT_NULL);
  EXPECT_EQ(Type("QZ_318_100"), OT_NATIVECLOSURE);
  EXPECT_EQ(Type("active"), OT_BOOL);
  EXPECT_FALSE(Bool("active"));
}

TEST_F(HostTest, TheGlobalUpdateFunctionIsTheLastScriptClosureSet) {
  Exec(
      "a <- 0; b <- 0;"
      "function A() { a++; } function B() { b++; }"
      "SetGlobalUpdateFunction(A); SetGlobalUpdateFunction(B);");
  // B replaced A before the first call, so two calls leave a at 0 and b at 2.
  CallGlobalUpdateFunction();
  CallGlobalUpdateFunction();
  Exec("ra <- a; rb <- b;");
  EXPECT_EQ(Int("ra"), 0);
  EXPECT_EQ(Int("rb"), 2);

  for (const char* clear : {"SetGlobalUpdateFunction(null);", "SetGlobalUpdateFunction(print);"}) {
    // B is set again for each case, so the empty state afterwards is the work of the clearing
    // call.
    Exec("SetGlobalUpdateFunction(B);");
    Exec(clear);
    EXPECT_TRUE(GlobalUpdateFunction().IsNull()) << clear;
    // Calling with no function set must do nothing; b staying at 2 below confirms that B is not
    // run.
    CallGlobalUpdateFunction();
  }
  Exec("rb <- b;");
  EXPECT_EQ(Int("rb"), 2);
}

// An error does not unset the function: both calls reach calls++ before the throw. With a call
// every frame, a box or a leftover stack slot per failure would soon pile up.
TEST_F(HostTest, AFailingUpdateFunctionIsCalledAgainSilently) {
  Exec("calls <- 0; function U() { calls++; throw \"bad frame\"; } SetGlobalUpdateFunction(U);");
  SQInteger top = sq_gettop(vm);
  CallGlobalUpdateFunction();
  CallGlobalUpdateFunction();
  EXPECT_EQ(sq_gettop(vm), top);
  EXPECT_EQ(Int("calls"), 2);
  EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(HostTest, ReplacingTheUpdateFunctionFromInsideItTakesEffectNextFrame) {
  Exec(
      "log <- \"\";"
      "function Second() { log += \"2\"; }"
      "function First() { SetGlobalUpdateFunction(Second); log += \"1\"; }"
      "SetGlobalUpdateFunction(First);");
  // The first call replaces First while it is running, so its closure has to live until it
  // returns; the "1" it appends after the switch shows that it did. Second runs on the next call,
  // giving "12".
  CallGlobalUpdateFunction();
  CallGlobalUpdateFunction();
  EXPECT_EQ(Str("log"), "12");
}

TEST_F(HostTest, ScriptHoldersThrowTheVmError) {
  Sqrat::Script script(vm);
  // The holder reports a compile error by throwing, unlike CompileFile, which returns false.
  EXPECT_THROW(script.CompileString("x <- ;", "holder"), Sqrat::Exception);
  SQInteger top = sq_gettop(vm);
  script.CompileString("held <- 9;", "holder");
  script.Run();
  EXPECT_EQ(Int("held"), 9);
  // Whatever the holder's compile and run left on the stack is dropped before the next holder is
  // used.
  sq_settop(vm, top);
  Sqrat::Script failing(vm);
  failing.CompileString("throw \"stop\";", "holder");
  try {
    failing.Run();
    // Reaching this line means Run returned normally, which would otherwise pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const Sqrat::Exception& e) {
    // The exception carries the value the script threw, with no position or path added.
    EXPECT_EQ(e.message, "stop");
  }
  sq_settop(vm, top);
}

TEST_F(HostTest, RootNativesAndClassesArePresent) {
  const char* natives[] = {
      "QZ_318_100", "ExitGame", "SetGlobalUpdateFunction", "GetUserName", "timeGetTime", "AddFontFromFile",
      "MessageBox", "ClearConsole", "SetConsolePos", "IsWindowActive", "NewThread", "ShowCallStack",
      "CompileFile", "GetStackTop", "CreateCSV", "SaveCSV", "LoadCSVtoArray", "LoadCSVtoTable", "LoadTable",
      "SaveTable", "CreateSingleInput", "ReleaseSingleInput", "IsKeyDown", "IsPushKey", "GetKeyboardState",
      "GetJoyAxisState", "GetJoyButtonState", "SetMouseSpeed", "SetReverseCameraH", "SetReverseCameraV",
      "GetVolumeBgm", "SetVolumeBgm", "PlayBgm", "PlayBgmOnce", "PlayBgmSync", "FadeBgm", "StopBgm",
      "GetBgmName", "PlayEnvSound", "FadeEnvSound", "StopEnvSound", "CreateSE", "ReleaseSE", "GetVolumeSE",
      "SetVolumeSE", "PlaySE", "PlaySE3D", "CreateEventVoice", "ReleaseEventVoice", "PlayEventVoice",
      "PlayEventVoice3D", "GetEventText", "UpdateEventVoicePosition", "GetEventVoiceProperty", "Vec3Set",
      "Vec3Get", "Vec3Add", "Vec3Sub", "Vec3Mul", "Vec3Div", "Vec3Normalize", "Vec3Length", "Vec3LengthSq",
      "Vec3LengthXY", "Vec3LengthXYSq"};
  for (const char* name : natives) EXPECT_EQ(Type(name), OT_NATIVECLOSURE) << name;
  for (const char* name : {"Vector3", "FileReader", "EventVoiceProperty", "LightData", "DeviceMapping",
                           "InputSingle", "InputMulti", "Camera2D"})
    EXPECT_EQ(Type(name), OT_CLASS) << name;
  EXPECT_EQ(Type("input"), OT_INSTANCE);
  EXPECT_EQ(Type("inputGlobal"), OT_INSTANCE);
  // The two names refer to one object, so a change made through either is seen through both.
  EXPECT_EQ(Root("input").GetInstance(), Root("inputGlobal").GetInstance());
}

TEST_F(HostTest, SmallNatives) {
  ASSERT_TRUE(Run(
      "user <- GetUserName();\nMessageBox(\"hello\");\nClearConsole();\nSetConsolePos(3, 4);\n"
      "debug_call_stack_name <- [\"A\", \"B\"];\ndebug_call_stack_line <- [1];\n"
      "debug_call_stack_file <- [\"x.nut\", \"y.nut\"];\nShowCallStack();\n"
      "text <- GetEventText(\"none\");\nactive <- IsWindowActive();"));
  EXPECT_FALSE(Str("user").empty());
  // Only MessageBox and ShowCallStack raise a box; the console natives and the unknown event text
  // stay quiet.
  ASSERT_EQ(boxes_.Count(), 2u);
  EXPECT_TRUE(boxes_.Contains("Message", "hello"));
  // Only the frames whose three elements exist are listed.
  EXPECT_TRUE(boxes_.Contains("CallStack", "================\nCallStack\nFunc=A : Line=1 : File=x.nut\n================\n"));
  // An id that names no event gives null, not an empty string.
  EXPECT_EQ(Type("text"), OT_NULL);
  EXPECT_FALSE(Bool("active"));
}

// The refusal is a false result that the script can test, and the script runs on.
TEST_F(HostTest, AMissingFontFileIsRefusedQuietly) {
  Exec("font <- AddFontFromFile(\"data/font/none.ttf\");");
  EXPECT_FALSE(Bool("font"));
}

TEST_F(HostTest, TimeGetTimeIsSignedMilliseconds) {
  // The top bit is set, so the unsigned count 2147483653 has to reach the script as -2147483643. A
  // script comparing two times must allow for this jump to negative values.
  platform::SetClockSource([] { return 0x80000005u; });
  Exec("t <- timeGetTime();");
  // The clock source is reset before the check, so the fixed time cannot reach later tests even if
  // the check fails.
  platform::SetClockSource({});
  EXPECT_EQ(Int("t"), static_cast<int32_t>(0x80000005u));
}

}  // namespace
