// Act scripts: the environment they run in, source and compiled scripts, script files and
// the registry that lets a loaded file refresh a script's functions.
#include <gtest/gtest.h>

#include "act_fixture.h"
#include "io/data_file.h"
#include "platform/win_types.h"

using namespace acttest;

namespace {

// Gives every test its own VM and temporary folder. Scripts declared as locals in a test body are
// destroyed before these fixture members, so the function objects they hold are let go while the
// VM still exists.
class ActScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUseConvertedAssets(false);
    NamespaceProperty::BinderOf<CActScript>().ResetReadCodes();
  }
  // Runs even when a fatal assertion leaves a test early, so a test that failed with converted
  // assets switched on cannot pass that setting to the next one.
  void TearDown() override { SetUseConvertedAssets(false); }

  // The bytecode of a source, as the compiler writes it.
  std::vector<char> Bytecode(const std::string& source) {
    // Compiling pushes a closure, and writing it leaves it on the stack. The saved top lets the
    // helper drop it again, so the tests that compare stack heights start from a balanced stack.
    SQInteger top = sq_gettop(vm.vm);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm.vm, source.c_str(), SQInteger(source.size()), "b", SQTrue)));
    std::vector<char> out;
    // The VM hands over the bytecode in several pieces, so the callback appends instead of
    // assigning. The lambda captures nothing because it must convert to a plain C function
    // pointer; the vector travels through the user pointer. Returning the full size reports that
    // the piece was written.
    sq_writeclosure(
        vm.vm,
        [](SQUserPointer up, SQUserPointer data, SQInteger size) -> SQInteger {
          auto* bytes = static_cast<std::vector<char>*>(up);
          bytes->insert(bytes->end(), static_cast<char*>(data), static_cast<char*>(data) + size);
          return size;
        },
        &out);
    sq_settop(vm.vm, top);
    EXPECT_GE(out.size(), 2u);
    return out;
  }
  std::vector<uint8_t> Bytes(const std::vector<char>& chars) { return {chars.begin(), chars.end()}; }
  std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }
  // The environment table published in the root table as `name`.
  Sqrat::Object Environment(const char* name) {
    // The slot is assigned a new table on every call, so reusing a name, as the failure loop does
    // with e2, gives a fresh environment and not the earlier contents.
    vm.Run(std::string(name) + " <- {};");
    return vm.Root().GetSlot(name);
  }

  ScriptVM vm;
  TempFolder folder;
};

TEST_F(ActScriptTest, AnEmptyScriptStillPreparesItsEnvironment) {
  CActScript script;
  Sqrat::Object env = Environment("env");
  // A script that was never given a source succeeds here, whereas one given an empty string
  // through SetSource fails in the next test.
  EXPECT_EQ(script.Compile(env), 0);
  EXPECT_EQ(vm.Int("env.u == env"), 1);
  EXPECT_EQ(vm.Int("env.BLEND_NORMAL"), 0);
  EXPECT_EQ(vm.Int("env.BLEND_ALPHA"), 1);
  EXPECT_EQ(vm.Int("env.BLEND_ADD"), 2);
  EXPECT_EQ(vm.Int("env.BLEND_SUB"), 3);
  EXPECT_EQ(vm.Int("env.BLEND_MULTI"), 4);
  EXPECT_EQ(vm.Int("env.BLEND_INVERT"), 5);
  EXPECT_EQ(vm.Int("typeof env.CompileFile == \"function\""), 1);
  EXPECT_TRUE(script.Update.IsNull());
  EXPECT_EQ(FindActScript(env), nullptr);  // nothing was compiled
  // An existing `u` is kept.
  vm.Run("other <- { u = 5 };");
  EXPECT_EQ(script.Compile(vm.Root().GetSlot("other")), 0);
  EXPECT_EQ(vm.Int("other.u"), 5);
  EXPECT_EQ(script.Compile(Sqrat::Object()), platform::E_FAIL);
}

TEST_F(ActScriptTest, SourceScriptsRunInTheirEnvironmentAndCacheTheirFunctions) {
  CActScript script;
  // Expected arithmetic: the body sets count to 0, Init makes it 10, and Update adds BLEND_ADD,
  // which is 2, giving 12. OnCreate adds a slot of its own, which must also land in env.
  const std::string source =
      "count <- 0; function Init() { count = 10; } function Update() { count += BLEND_ADD; }"
      "function OnCreate() { created <- true; }";
  script.SetSource(source.c_str(), int32_t(source.size()));
  Sqrat::Object env = Environment("env");
  const SQInteger top = sq_gettop(vm.vm);
  ASSERT_EQ(script.Compile(env), 0);
  EXPECT_EQ(sq_gettop(vm.vm), top);
  EXPECT_EQ(vm.Int("\"count\" in getroottable()"), 0);  // the script's slots live in env
  script.Init.Execute();
  script.Update.Execute();
  script.OnCreate.Execute();
  EXPECT_EQ(vm.Int("env.count"), 12);
  EXPECT_EQ(vm.Int("env.created"), 1);
  EXPECT_EQ(FindActScript(env), &script);
  // Each Compile runs the script again.
  ASSERT_EQ(script.Compile(env), 0);
  // The top-level statement count <- 0 ran again, so the 12 left by the calls above is gone.
  EXPECT_EQ(vm.Int("env.count"), 0);

  struct Case {
    // One case for each stage that can fail: no text at all, text that does not parse, and text
    // that parses but indexes null when it runs. Each must return E_FAIL and leave no cached
    // function.
    const char* what;
    std::string source;
  } failures[] = {{"empty", ""}, {"syntax", "function ("}, {"run time", "local x = null; x.y = 1;"}};
  for (const Case& c : failures) {
    CActScript broken;
    broken.SetSource(c.source.c_str(), int32_t(c.source.size()));
    EXPECT_EQ(broken.Compile(Environment("e2")), platform::E_FAIL) << c.what;
    EXPECT_TRUE(broken.Update.IsNull()) << c.what;
  }
}

TEST_F(ActScriptTest, CompiledScriptsRunTheirBytecodeAndHideTheirSource) {
  CActScript script;
  // The buffer is filled directly and not through SetSource, so the compiled and needsCompile
  // flags have to be set by hand as well. The body stores 41 and one Update raises it to 42.
  script.buffer = Bytecode("value <- 41; function Update() { value++; }");
  script.compiled = true;
  script.filePath = folder.Path("never.nut");  // ignored for a compiled script
  script.needsCompile = true;
  Sqrat::Object env = Environment("env");
  ASSERT_EQ(script.Compile(env), 0);
  script.Update.Execute();
  EXPECT_EQ(vm.Int("env.value"), 42);

  std::string source;
  // The call fails but still fills the string. The placeholder is a block comment, so feeding it
  // back as a source compiles cleanly and defines no functions.
  EXPECT_EQ(script.GetSource(source), platform::E_FAIL);
  EXPECT_EQ(source, "/* This script is compiled. Can't read this. Don't edit this.*/");
  CActScript comment;
  comment.SetSource(source.c_str(), int32_t(source.size()));
  EXPECT_EQ(comment.Compile(Environment("e2")), 0);
  EXPECT_TRUE(comment.Update.IsNull());

  // Bytes that are no bytecode: nothing runs, the call still succeeds.
  CActScript damaged;
  damaged.compiled = true;
  damaged.buffer = {char(0xFA), char(0xFA), 9};
  damaged.needsCompile = true;
  EXPECT_EQ(damaged.Compile(Environment("e3")), 0);

  // Records keep path, flag and bytes, compiled or not.
  for (CActScript* original : {&script, &comment}) {
    // Round trip through a record, once for bytecode and once for text. needsCompile must be true
    // after loading, since only the bytes are restored and not the functions made from them.
    CActScript back;
    std::vector<uint8_t> record = RecordOf(*original);
    NamespaceProperty::CMemoryReader reader(record);
    ASSERT_TRUE(back.Load(&reader, 1));
    EXPECT_EQ(back.filePath, original->filePath);
    EXPECT_EQ(back.compiled, original->compiled);
    EXPECT_EQ(back.buffer, original->buffer);
    EXPECT_TRUE(back.needsCompile);
  }
}

TEST_F(ActScriptTest, CompileFileNamesBytecodeAndRefreshes) {
  // The file is written as sub.cv4 but requested below as sub.nut, which does not exist. With
  // converted assets on, the load must therefore map the extension. The name without an extension
  // is found as it stands.
  folder.Write("sub.cv4", Text("function Update() { hits <- 7; }"));
  folder.Write("plain", Text("plainLoaded <- true;"));
  // Bytecode under a .txt name: the load has to recognise it by content, because the extension
  // says nothing about it.
  folder.Write("odd.txt", Bytes(Bytecode("fromBytecode <- 3;")));
  folder.Write("bad.nut", Text("function ("));

  CActScript script;
  const std::string source = "function Update() { hits <- 1; }";
  script.SetSource(source.c_str(), int32_t(source.size()));
  Sqrat::Object env = Environment("env");
  ASSERT_EQ(script.Compile(env), 0);

  SetUseConvertedAssets(true);
  const std::string sub = folder.Path("sub.nut");
  ASSERT_TRUE(CActScript::CompileFile(sub.c_str(), env));
  script.Update.Execute();
  EXPECT_EQ(vm.Int("env.hits"), 7);  // the file's Update replaced the cached one
  EXPECT_TRUE(CActScript::CompileFile(folder.Path("plain").c_str(), env));
  EXPECT_EQ(vm.Int("env.plainLoaded"), 1);
  SetUseConvertedAssets(false);

  EXPECT_TRUE(CActScript::CompileFile(folder.Path("odd.txt").c_str(), env));
  EXPECT_EQ(vm.Int("env.fromBytecode"), 3);
  EXPECT_FALSE(CActScript::CompileFile(folder.Path("bad.nut").c_str(), env));
  EXPECT_FALSE(CActScript::CompileFile(folder.Path("missing.nut").c_str(), env));
  EXPECT_FALSE(CActScript::CompileFile(nullptr, env));
  EXPECT_FALSE(CActScript::CompileFile(sub.c_str(), Sqrat::Object()));

  // The script function, called from the script itself.
  EXPECT_TRUE(vm.Run("ok <- env.CompileFile(\"" + folder.Path("plain") + "\", env);"));
  EXPECT_EQ(vm.Int("ok"), 1);
  // A failed load called from a script gives false and raises no error, so the surrounding Run
  // still succeeds and bad reads as 0.
  EXPECT_TRUE(vm.Run("bad <- env.CompileFile(\"" + folder.Path("missing") + "\", env);"));
  EXPECT_EQ(vm.Int("bad"), 0);
}

TEST_F(ActScriptTest, TheFirstScriptOfAnEnvironmentStaysRegistered) {
  folder.Write("update.nut", Text("function Update() { which <- \"file\"; }"));
  Sqrat::Object env = Environment("env");
  // Held on the heap so that it can be destroyed in the middle of the test while first and both
  // environments live on.
  auto second = std::make_unique<CActScript>();
  CActScript first;
  // Both scripts compile into the same env, first before second. The later Compile must not take
  // over the registration, so the file loaded below refreshes first.
  for (CActScript* s : {&first, second.get()}) {
    const std::string source = "function Update() { which <- 1; }";
    s->SetSource(source.c_str(), int32_t(source.size()));
    ASSERT_EQ(s->Compile(env), 0);
  }
  EXPECT_EQ(FindActScript(env), &first);
  ASSERT_TRUE(CActScript::CompileFile(folder.Path("update.nut").c_str(), env));
  first.Update.Execute();
  EXPECT_EQ(vm.Int("env.which == \"file\""), 1);
  // A destroyed script leaves the registry.
  Sqrat::Object env2 = Environment("env2");
  // No script is registered for env2 yet, so second becomes its entry. After the reset the lookup
  // must give null and not a pointer to the destroyed script.
  ASSERT_EQ(second->Compile(env2), 0);
  EXPECT_EQ(FindActScript(env2), second.get());
  second.reset();
  EXPECT_EQ(FindActScript(env2), nullptr);
}

TEST_F(ActScriptTest, LayersRunTheirUpdateAfterRememberingTheirPosition) {
  CActLayer layer;
  EXPECT_EQ(layer.RunUpdate(), platform::E_FAIL);  // no script instance yet
  // The first call finds no moves slot and starts from 0, so two updates give 2. The slot appears
  // in env because the function runs with the environment as this.
  const std::string source = "function Update() { moves <- (\"moves\" in this ? moves : 0) + 1; }";
  layer.script.SetSource(source.c_str(), int32_t(source.size()));
  Sqrat::Object env = Environment("env");
  ASSERT_EQ(layer.script.Compile(env), 0);
  // Compiling alone does not set the instance; RunUpdate needs it and returned E_FAIL above
  // without it.
  layer.scriptInstance = env;
  layer.dst_x = 4, layer.dst_y = 5, layer.dst_z = 6;
  EXPECT_EQ(layer.RunUpdate(), 0);
  EXPECT_FLOAT_EQ(layer.prev_x, 4);
  EXPECT_FLOAT_EQ(layer.prev_z, 6);
  layer.RunUpdate();
  EXPECT_EQ(vm.Int("env.moves"), 2);
}

}  // namespace
