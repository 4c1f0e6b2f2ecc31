// The shared corpus through our VM with the standard libraries: the original's bytecode
// (.cnut) and our compilation of each script (.nut, and the bytecode we write for it) must
// print exactly the original's output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "script_host.h"
#include "squirrel/stdlib/sqstdio.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() { return fs::path(testsupport::SharedDir()) / "squirrel" / "corpus"; }

std::string Load(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> Files(const char* extension) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(CorpusDir()))
    if (e.path().extension() == extension && fs::exists(fs::path(e.path()).replace_extension(".out")))
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Runs a file from the corpus folder, as the corpus runner does, and returns its output.
std::string RunInCorpus(const fs::path& file) {
  fs::path previous = fs::current_path();
  fs::current_path(CorpusDir());
  sqtest::ScriptHost host;
  host.RunFile(file.filename().string());
  fs::current_path(previous);
  return sqtest::ScriptHost::MaskAddresses(host.Output());
}

std::string Expected(const fs::path& file) {
  return sqtest::ScriptHost::MaskAddresses(Load(fs::path(file).replace_extension(".out")));
}

void Compare(const fs::path& file, const std::string& got) {
  EXPECT_EQ(got, Expected(file)) << file.filename();
}

TEST(Corpus, OriginalBytecodeRunsWithTheOriginalOutput) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  auto files = Files(".cnut");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) Compare(f, RunInCorpus(f));
}

TEST(Corpus, ScriptsRunWithTheOriginalOutput) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  auto files = Files(".nut");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) Compare(f, RunInCorpus(f));
}

// What our compiler writes loads in our VM and runs as the original's bytecode does.
TEST(Corpus, BytecodeWeWriteRunsWithTheOriginalOutput) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  auto files = Files(".nut");
  ASSERT_FALSE(files.empty());
  // One folder per process: test runs of several builds at once must not share it.
  fs::path out = fs::temp_directory_path() / ("kn_sqstd_corpus_" + std::to_string(::getpid()));
  fs::create_directories(out);
  for (const auto& f : files) {
    fs::path previous = fs::current_path();
    fs::current_path(CorpusDir());
    std::string written = (out / fs::path(f.filename()).replace_extension(".cnut")).string();
    {
      sqtest::ScriptHost host;
      HSQUIRRELVM v = host.Vm();
      ASSERT_TRUE(SQ_SUCCEEDED(sqstd_loadfile(v, f.filename().string().c_str(), SQTrue))) << f.filename();
      ASSERT_TRUE(SQ_SUCCEEDED(sqstd_writeclosuretofile(v, written.c_str()))) << f.filename();
      sq_pop(v, 1);
    }
    sqtest::ScriptHost host;
    host.RunFile(written);
    fs::current_path(previous);
    Compare(f, sqtest::ScriptHost::MaskAddresses(host.Output()));
    EXPECT_EQ(Load(written).substr(0, 2), "\xFA\xFA") << f.filename();
  }
  fs::remove_all(out);
}

// The shell's -c path: compile in the VM, write with sq_writeclosure, compare with the
// original's file. Prints how many are byte-identical.
TEST(Corpus, CompiledScriptsAreByteIdenticalToTheOriginals) {
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  auto files = Files(".nut");
  ASSERT_FALSE(files.empty());
  size_t identical = 0, compared = 0;
  for (const auto& f : files) {
    fs::path original = fs::path(f).replace_extension(".cnut");
    if (!fs::exists(original)) continue;
    ++compared;
    sqtest::ScriptHost host;
    HSQUIRRELVM v = host.Vm();
    std::string source = Load(f);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, source.data(), SQInteger(source.size()),
                                              f.filename().string().c_str(), SQTrue)))
        << f.filename();
    std::string ours;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(
        v,
        [](SQUserPointer up, SQUserPointer p, SQInteger n) -> SQInteger {
          static_cast<std::string*>(up)->append(static_cast<const char*>(p), n);
          return n;
        },
        &ours)))
        << f.filename();
    if (ours == Load(original))
      ++identical;
    else
      ADD_FAILURE() << f.filename() << " differs from the original's bytecode";
  }
  std::cout << identical << " of " << compared << " corpus scripts compile byte-identical to the original\n";
}

}  // namespace
