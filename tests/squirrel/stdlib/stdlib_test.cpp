// Behaviour of the standard libraries beyond the corpus scripts: the runtime's text-mode
// files, the loader's encodings and damaged bytecode, the error printers, and the C API.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script_host.h"
#include "squirrel/capped_call.h"
#include "squirrel/stdlib/sqstdaux.h"
#include "squirrel/stdlib/sqstdblob.h"
#include "squirrel/stdlib/sqstdio.h"
#include "squirrel/stdlib/sqstdstring.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder for one test, removed with its contents when the object goes. The name varies
// by process id alone, so two objects alive at once in a process would share the folder, and the
// first to go would delete it under the other.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("kn_sqstd_" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Binary mode shows the bytes as stored, so the tests can check line ends and Ctrl-Z. A file that
// cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream closes on return, so the bytes are written out before
// the library opens the path.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(TextFiles, TextModeTranslatesLineEndsAsTheRuntimeDoes) {
  TempDir dir;
  std::string path = dir.File("text.txt");
  SQFILE f = sqstd_fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string text = "one\ntwo\n\nend";
  // The count returned is in the caller's characters: 12 go in, though each of the three line
  // feeds gains a CR and the file ends up with 15 bytes.
  EXPECT_EQ(sqstd_fwrite(text.data(), 1, SQInteger(text.size()), f), SQInteger(text.size()));
  EXPECT_EQ(sqstd_fclose(f), 0);
  EXPECT_EQ(ReadBytes(path), "one\r\ntwo\r\n\r\nend");

  // Reading: CR-LF pairs become LF, a lone CR stays, Ctrl-Z ends the text.
  WriteBytes(path, std::string("a\r\nb\rc\r\n\x1A" "after"));
  f = sqstd_fopen(path.c_str(), "rt");
  ASSERT_NE(f, nullptr);
  char buf[64];
  // Six characters come back: the two CR-LF pairs shrink to one character each, and reading stops
  // at the Ctrl-Z although more bytes follow it in the file.
  SQInteger n = sqstd_fread(buf, 1, sizeof buf, f);
  EXPECT_EQ(std::string(buf, n), "a\nb\rc\n");
  EXPECT_EQ(sqstd_feof(f), 1);
  // The end is lasting: a further read gives 0 and does not step over the Ctrl-Z to the bytes
  // behind it.
  EXPECT_EQ(sqstd_fread(buf, 1, 1, f), 0);
  sqstd_fclose(f);

  // Binary mode moves the bytes unchanged.
  f = sqstd_fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  n = sqstd_fread(buf, 1, sizeof buf, f);
  // The literal is split after \x1A because the a of the next word is a hex digit and would be
  // read as part of the escape.
  EXPECT_EQ(std::string(buf, n), std::string("a\r\nb\rc\r\n\x1A" "after"));
  sqstd_fclose(f);

  // "a+" in text mode drops a final Ctrl-Z before appending; "a" and binary modes keep it.
  WriteBytes(path, "old\x1A");
  f = sqstd_fopen(path.c_str(), "a+");
  ASSERT_NE(f, nullptr);
  sqstd_fwrite(const_cast<char*>("new\n"), 1, 4, f);
  sqstd_fclose(f);
  // The Ctrl-Z at offset 3 is gone, so the new text follows the old directly, and its line feed is
  // still written as CR-LF.
  EXPECT_EQ(ReadBytes(path), "oldnew\r\n");
  WriteBytes(path, "old\x1A");
  f = sqstd_fopen(path.c_str(), "ab+");
  ASSERT_NE(f, nullptr);
  sqstd_fwrite(const_cast<char*>("x"), 1, 1, f);
  sqstd_fclose(f);
  EXPECT_EQ(ReadBytes(path), "old\x1Ax");

  // A failed open returns null: for a mode of x alone, for the folder itself (File with an empty
  // name gives the folder's path) and for a file whose folder does not exist.
  EXPECT_EQ(sqstd_fopen(path.c_str(), "x"), nullptr);
  EXPECT_EQ(sqstd_fopen(dir.File("").c_str(), "rb"), nullptr);
  EXPECT_EQ(sqstd_fopen(dir.File("missing/none").c_str(), "r"), nullptr);
}

TEST(TextFiles, ScriptFilesInTextMode) {
  TempDir dir;
  sqtest::ScriptHost host;
  std::string path = dir.File("lines.txt");
  // The script writes four characters one byte at a time. The second file is opened while f still
  // holds the first, so without the flush the reader could find the bytes missing.
  ASSERT_TRUE(host.Run("local f = file(\"" + path + "\", \"w\");\n"
                       "foreach (c in \"x\\ny\\n\") f.writen(c, 'b');\n"
                       "f.flush(); print(f.len());\n"
                       "f = file(\"" + path + "\", \"r\");\n"
                       "local s = \"\"; while (!f.eos()) s += f.readn('b').tochar();\n"
                       "print(\" \" + s.len());"))
      << host.LastError();
  // len counts the bytes on disk, 6 with the two added CRs, while reading up to eos gives back the
  // 4 characters written.
  EXPECT_EQ(host.Output(), "6 4");
  EXPECT_EQ(ReadBytes(path), "x\r\ny\r\n");
}

// Windows separators in script paths reach the same file.
TEST(TextFiles, BackslashPaths) {
  TempDir dir;
  sqtest::ScriptHost host;
  std::string path = dir.File("sub");
  fs::create_directories(path);
  // Four backslashes here are two in the script's source, which its string literal turns into one,
  // so the library is handed sub\data.bin.
  std::string windows = path + "\\\\data.bin";
  ASSERT_TRUE(host.Run("local f = file(\"" + windows + "\", \"wb\"); f.writen(7, 'i'); f.flush();"))
      << host.LastError();
  // The 'i' format writes 7 as four bytes, lowest first. The length is given because the string
  // would otherwise end at the first NUL.
  EXPECT_EQ(ReadBytes(path + "/data.bin"), std::string("\x07\0\0\0", 4));
}

// The host's file-name hook decides what the libraries open (the game installs its folder's
// rules, which match names in any letter case); without it names are opened as given.
std::string g_hookRoot;
// Turns SUB\Data.BIN into sub/data.bin below g_hookRoot. The hook receives the name alone, so the
// root must be set in the global before a file is opened. The cast to unsigned char is needed
// because tolower is undefined for negative values other than EOF.
std::string LowerCaseUnderRoot(const SQChar* name) {
  std::string lower(name);
  for (char& c : lower) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return g_hookRoot + "/" + lower;
}

TEST(TextFiles, FileNameHookMapsNames) {
  TempDir dir;
  sqtest::ScriptHost host;
  fs::create_directories(dir.File("sub"));
  g_hookRoot = dir.File("");
  sqstd_setfilenamehook(&LowerCaseUnderRoot);
  // The two names differ in letter case and separator, so reading back the 7 shows that the hook
  // maps both to one file.
  bool wrote = host.Run("local f = file(\"SUB\\\\Data.BIN\", \"wb\"); f.writen(7, 'i'); f.flush();"
                        "print(file(\"sub/DATA.bin\", \"rb\").readn('i'));");
  // Taken out before the ASSERT, which leaves the test when it fails: the hook is set without
  // naming a VM, so it would otherwise still act on later tests.
  sqstd_setfilenamehook(nullptr);
  ASSERT_TRUE(wrote) << host.LastError();
  EXPECT_EQ(host.Output(), "7");
  EXPECT_EQ(ReadBytes(dir.File("sub") + "/data.bin"), std::string("\x07\0\0\0", 4));
  // With the hook gone the name is looked up as given from the current folder, where no such file
  // is expected.
  EXPECT_FALSE(host.Run("file(\"SUB/data.bin\", \"rb\");"));
}

TEST(Loader, SourceEncodings) {
  TempDir dir;
  // The UCS-2 sources are 18 bytes long, a mark of 2 and eight characters of 2 each, and need that
  // length because they contain NULs. Their digits are written \x31 and \x32 since a plain digit
  // after \0 would be read as part of an octal escape. The two UTF-8 bytes C3 A9 become the single
  // byte E9, hence a length of 1.
  struct Case { const char* what; std::string bytes; std::string output; } cases[] = {
      {"plain", "print(\"ok\");", "ok"},
      {"utf-8 with BOM, Latin-1 result", "\xEF\xBB\xBFprint(\"\xC3\xA9\".len());", "1"},
      {"UCS-2 little endian", std::string("\xFF\xFEp\0r\0i\0n\0t\0(\0\x31\0)\0", 18), "1"},
      {"UCS-2 big endian", std::string("\xFE\xFF\0p\0r\0i\0n\0t\0(\0\x32\0)", 18), "2"},
      {"NUL ends the source", std::string("print(3);\0garbage(", 18), "3"},
      {"empty file", "", ""},
      {"one byte", " ", ""},
  };
  for (const auto& c : cases) {
    std::string path = dir.File("enc.nut");
    WriteBytes(path, c.bytes);
    // A new host for each case starts with empty output, so nothing printed by the case before can
    // make this one pass.
    sqtest::ScriptHost host;
    EXPECT_TRUE(host.RunFile(path)) << c.what << ": " << host.LastError();
    EXPECT_EQ(host.Output(), c.output) << c.what;
  }
  std::string path = dir.File("bad.nut");
  // The first two bytes of the UTF-8 mark without the third: the loader reports an error and does
  // not fall back to plain text.
  WriteBytes(path, "\xEF\xBBprint(1);");
  sqtest::ScriptHost host;
  EXPECT_FALSE(host.RunFile(path));
  EXPECT_EQ(host.LastError(), "Unrecognozed ecoding");
  // The three bytes encode U+3042, which is above FF and so has no single-byte form, unlike the
  // accented letter in the table.
  WriteBytes(path, "\xEF\xBB\xBFprint(\"\xE3\x81\x82\");");
  EXPECT_FALSE(host.RunFile(path));
  EXPECT_EQ(host.LastError(), "Invalid character");
}

// Damaged compiled scripts fail to load with the stream's messages and never crash.
TEST(Loader, DamagedBytecodeIsRefused) {
  TempDir dir;
  if (!testsupport::HaveSharedDir()) GTEST_SKIP() << "the shared Squirrel corpus is not available";
  std::string good = ReadBytes((fs::path(testsupport::SharedDir()) / "squirrel/corpus/014-closures.cnut").string());
  // Keeps the fixed cuts well inside the file, so that each one really shortens it.
  ASSERT_GT(good.size(), 100u);
  std::string path = dir.File("damaged.cnut");
  sqtest::ScriptHost host;
  for (size_t cut : {size_t(2), size_t(3), size_t(10), good.size() / 2, good.size() - 1}) {
    WriteBytes(path, good.substr(0, cut));
    HSQUIRRELVM v = host.Vm();
    SQInteger top = sq_gettop(v);
    EXPECT_TRUE(SQ_FAILED(sqstd_loadfile(v, path.c_str(), SQFalse))) << "cut " << cut;
    // A failed load must push nothing. The same host takes each cut in turn, so a leftover value
    // or a spoilt VM would also show in the later ones.
    EXPECT_EQ(sq_gettop(v), top);
    std::string error = host.LastError();
    EXPECT_TRUE(error == "io error, read function failure, the origin stream could be corrupted/trucated" ||
                error == "io error")
        << "cut " << cut << ": " << error;
  }
  std::string wrongTag = good;
  // The first two bytes stay as they were, so the file is still taken for bytecode, and it is the
  // check of the stream's tag that refuses it.
  wrongTag[2] = 'X';
  WriteBytes(path, wrongTag);
  EXPECT_TRUE(SQ_FAILED(sqstd_loadfile(host.Vm(), path.c_str(), SQFalse)));
  EXPECT_EQ(host.LastError(), "invalid or corrupted closure stream");
}

TEST(Loader, DoFileUsesTheCallersThisAndWriteClosureWritesTheTag) {
  TempDir dir;
  std::string chunk = dir.File("chunk.cnut");
  sqtest::ScriptHost host;
  // The chunk adds vargc, which is 0 when no extra arguments are passed, to the tag of its this.
  // Called on the table it gives 40, and called plainly it finds the root's tag, 1. The name given
  // to compilestring is kept in the file and comes back as src.
  ASSERT_TRUE(host.Run("local c = compilestring(\"return this.tag + vargc;\", \"chunk\");\n"
                       "writeclosuretofile(\"" + chunk + "\", c);\n"
                       "print(dofile.call({tag = 40}, \"" + chunk + "\") + \" \");\n"
                       "::tag <- 1; print(dofile(\"" + chunk + "\") + \" \" + loadfile(\"" + chunk + "\").getinfos().src);"))
      << host.LastError();
  EXPECT_EQ(host.Output(), "40 1 chunk");
  EXPECT_EQ(ReadBytes(chunk).substr(0, 6), "\xFA\xFARIQS");
  // A native closure cannot be written, and the file already there is kept.
  std::string before = ReadBytes(chunk);
  host.ClearOutput();
  ASSERT_TRUE(host.Run("try { writeclosuretofile(\"" + chunk + "\", print); } catch (e) print(\"refused\");"))
      << host.LastError();
  EXPECT_EQ(host.Output(), "refused");
  // Equal bytes show that the refusal comes before the target is emptied.
  EXPECT_EQ(ReadBytes(chunk), before);
}

TEST(ErrorPrinters, RuntimeErrorShowsMessageCallStackAndLocals) {
  sqtest::ScriptHost host;
  EXPECT_FALSE(host.Run("function inner(a) {\n  local s = \"txt\", f = 1.5, n = null, t = {};\n  throw \"boom\";\n}\n"
                        "function outer() { local k = 3; inner(k); }\nouter();\n",
                        "err.nut"));
  const std::string& out = host.Output();
  // rfind with position 0 can match only at the start, so a result of 0 means the output begins
  // with this text.
  EXPECT_EQ(out.rfind("\nAN ERROR HAS OCCURED [boom]\n\nCALLSTACK\n", 0), 0u) << out;
  EXPECT_NE(out.find("*FUNCTION [inner()] err.nut line [3]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("*FUNCTION [outer()] err.nut line [5]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("*FUNCTION [main()] err.nut line [6]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nLOCALS\n"), std::string::npos) << out;
  // The names come from both functions: k belongs to outer, the others to inner, apart from this,
  // so the locals of the callers are listed too.
  for (const char* local : {"[a] 3\n", "[s] \"txt\"\n", "[f] 1.5\n", "[n] NULL\n", "[t] TABLE\n", "[k] 3\n", "[this] TABLE\n"})
    EXPECT_NE(out.find(local), std::string::npos) << local << " in " << out;

  // out refers to the host's own buffer, not to a copy, so this empties it as well.
  host.ClearOutput();
  EXPECT_FALSE(host.Run("throw 42;", "num.nut"));
  // The thrown value is an integer, and the printer shows message text for strings, so the heading
  // reads unknown.
  EXPECT_EQ(host.Output().rfind("\nAN ERROR HAS OCCURED [unknown]\n", 0), 0u) << host.Output();

  host.ClearOutput();
  EXPECT_FALSE(host.Run("local x = ;", "syntax.nut"));
  const std::string& syntax = host.Output();
  // The text stops before the column number, which is left open, and the message after it is
  // checked on its own.
  EXPECT_EQ(syntax.rfind("syntax.nut line = (1) column = (", 0), 0u) << syntax;
  EXPECT_NE(syntax.find(") : error expression expected\n"), std::string::npos) << syntax;
}


// Each script fails in one statement, on a line of its own; the call stack the error handler
// prints (through sq_stackinfos) and the VM's noted error position name that line, also when
// the failing instruction is the first of its statement.
TEST(ErrorPrinters, ErrorsAreReportedOnTheLineOfTheFailingStatement) {
  struct Case {
    const char* what;
    const char* source;
    std::vector<std::pair<std::string, int>> frames;  // function and line, innermost first
  };
  const Case cases[] = {
      {"local", "local a = 1;\nlocal b = 2;\nlocal c = 3;\nlocal x = nosuch;\n", {{"main", 4}}},
      {"assignment", "local t = {};\n\nt.missing = 1;\n", {{"main", 3}}},
      {"condition", "local n = null;\nif (n.x) print(1);\n", {{"main", 2}}},
      {"return", "function f() {\n  local a = null;\n  return a.b;\n}\nf();\n",
       {{"f", 3}, {"main", 5}}},
      {"call", "function f(t) {\n  t.x++;\n}\n\nf({});\n", {{"f", 2}, {"main", 5}}},
      {"method call", "class C {\n  function m() {\n    return nosuch;\n  }\n}\nC().m();\n",
       {{"m", 3}, {"main", 6}}},
      {"generator", "function gen() {\n  yield 1;\n  yield nosuch;\n}\nlocal g = gen();\nresume g;\nresume g;\n",
       {{"gen", 3}, {"main", 7}}},
      {"foreach", "local n = 5;\nforeach (x in n) print(x);\n", {{"main", 2}}},
      {"foreach body", "foreach (x in [1, 2]) {\n  local y = x.z;\n}\n", {{"main", 2}}},
      {"string index", "local s = \"abc\";\nlocal c = s[10];\n", {{"main", 2}}},
      {"throw", "local a = 1;\nthrow \"x\";\n", {{"main", 2}}},
      {"call of null", "local f = null;\n\nf();\n", {{"main", 3}}},
      {"native callback", "function f() {\n  return nosuch;\n}\nf.call(this);\n", {{"f", 2}, {"call", -1}, {"main", 4}}},
  };
  for (const Case& c : cases) {
    sqtest::ScriptHost host;
    EXPECT_FALSE(host.Run(c.source, "lines.nut")) << c.what;
    std::string expected = "\nCALLSTACK\n";
    for (const auto& [func, line] : c.frames)
      expected += "*FUNCTION [" + func + "()] " + (line < 0 ? "NATIVE" : "lines.nut") + " line [" +
                  std::to_string(line) + "]\n";
    expected += "\nLOCALS\n";
    EXPECT_NE(host.Output().find(expected), std::string::npos) << c.what << ":\n" << host.Output();
    const SQChar* source = nullptr;
    SQInteger line = -1;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getlasterrorpos(host.Vm(), &source, &line))) << c.what;
    EXPECT_STREQ(source, "lines.nut") << c.what;
    // The noted position is that of the innermost frame, where the error arose, not of the
    // statement in main that led there.
    EXPECT_EQ(line, c.frames.front().second) << c.what;
  }
}

// The string library reports 1 where the other libraries report SQ_OK.
TEST(CApi, LibraryRegistrationResults) {
  sqtest::ScriptHost host;
  HSQUIRRELVM v = host.Vm();
  // The libraries register into the table on top of the stack, here a throwaway one, and leave it
  // there for the pop.
  sq_newtable(v);
  EXPECT_EQ(sqstd_register_stringlib(v), 1);
  EXPECT_EQ(sqstd_register_bloblib(v), SQ_OK);
  sq_pop(v, 1);
}

TEST(CApi, BlobsAndFilesFromTheHost) {
  sqtest::ScriptHost host;
  HSQUIRRELVM v = host.Vm();
  SQInteger top = sq_gettop(v);
  // Pushes the new blob and returns the address of its bytes. The pointer is good while the blob
  // lives, which here means while it is on the stack or in the hostblob slot.
  auto* bytes = static_cast<unsigned char*>(sqstd_createblob(v, 4));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(sq_gettop(v), top + 1);
  bytes[0] = 'h';
  bytes[1] = 'i';
  EXPECT_EQ(sqstd_getblobsize(v, -1), 4);
  SQUserPointer p = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &p)));
  // The same address comes back, so the host works on the blob's own memory and what it writes is
  // what scripts read.
  EXPECT_EQ(p, bytes);
  // The blob is an ordinary script value.
  sq_pushroottable(v);
  sq_pushstring(v, "hostblob", -1);
  // The stack holds blob, root table and name, so -3 is the blob. After this push the root table
  // is at -3, which is where sq_newslot expects it.
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
  ASSERT_TRUE(host.Run("print(hostblob.len() + \" \" + hostblob[1] + \" \" + typeof hostblob);")) << host.LastError();
  EXPECT_EQ(host.Output(), "4 105 blob");
  // A blob of no bytes still gives a non-null address, so null can be read as failure.
  EXPECT_NE(sqstd_createblob(v, 0), nullptr);
  sq_settop(v, top);

  // Not a blob: refused without touching the stack.
  sq_pushinteger(v, 5);
  EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v, -1, &p)));
  EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
  SQFILE file = nullptr;
  EXPECT_TRUE(SQ_FAILED(sqstd_getfile(v, -1, &file)));
  sq_settop(v, top);

  // Registering again, into another table, reuses the VM's classes.
  sq_pushroottable(v);
  sq_pushstring(v, "lib", -1);
  sq_newtable(v);
  sqstd_register_iolib(v);
  sqstd_register_bloblib(v);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
  host.ClearOutput();
  // Comparing the classes themselves shows that both tables hold the same objects, and instanceof
  // shows that the second stdout is built on them.
  ASSERT_TRUE(host.Run("print((lib.file == file) + \" \" + (lib.blob == blob) + \" \" + (lib.stdout instanceof file));"))
      << host.LastError();
  EXPECT_EQ(host.Output(), "true true true");

  TempDir dir;
  std::string path = dir.File("host.bin");
  SQFILE own = sqstd_fopen(path.c_str(), "wb");
  ASSERT_NE(own, nullptr);
  // SQTrue hands the stream over to the script object, which closes it when it is released, so the
  // host must not call sqstd_fclose on own.
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v, own, SQTrue)));
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getfile(v, -1, &file)));
  EXPECT_EQ(file, own);
  sq_pushroottable(v);
  sq_pushstring(v, "hostfile", -1);
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
  host.ClearOutput();
  // The four bytes written put tell at 4. Setting hostfile to null drops the last reference and
  // closes the stream before the folder is removed.
  ASSERT_TRUE(host.Run("hostfile.writen(0x44434241, 'i'); print(typeof hostfile + \" \" + hostfile.tell()); hostfile = null;"))
      << host.LastError();
  EXPECT_EQ(host.Output(), "file 4");
  sq_collectgarbage(v);
}

TEST(Library, RuntimeDetails) {
  TempDir dir;
  std::string a = dir.File("a.txt"), b = dir.File("b.txt");
  // The two files differ in content, so the checks after the loop can tell whether the refused
  // rename touched either of them.
  WriteBytes(a, "a");
  WriteBytes(b, "b");
  sqtest::ScriptHost host;
  // In the first case the NUL, the bar, ab and the last bar make 5 characters. 2.25 prints as 2.3
  // because ties round away from zero, and the exponent has three digits. PI / 2 as a float lies
  // just above the true value, so its tangent is large and negative. The lowest integer has no
  // positive counterpart in 32 bits, so abs returns it unchanged.
  struct Case { std::string script; std::string output; } cases[] = {
      // Formatting goes through the runtime's printf: NUL from %c stays, %s stops at NUL.
      {"print(format(\"%c|%s|\", 0, \"ab\\x0000cd\").len());", "5"},
      {"try { format(\"%-------------------------d\", 1); } catch (e) print(e);", "format too long"},
      {"print(format(\"ab\\x0000%d\").len());", "2"},
      {"print(format(\"%5.1f|%-6g|%+e\", 2.25, 1.0e-5, 0.0));", "  2.3|1e-005|+0.000000e+000"},
      {"try { date(-1, 'u'); } catch (e) print(e);", "crt api failure"},
      {"print(date(86400 * 365, 'u').year);", "1971"},
      // Renaming onto an existing file fails as the runtime's rename does.
      {"try { rename(\"" + a + "\", \"" + b + "\"); } catch (e) print(e);", "rename() failed"},
      {"print(rstrip(\"   \").len() + \" \" + strip(\" \\t\") + \"|\" + lstrip(\"\\x82\\xA0 \").len());", "1 |3"},
      {"print(split(\"a\\x0000b,c\", \",\").len());", "1"},
      {"local r = regexp(\"(\\\\d+)\"); print(r.search(\"ab12\", 9) == null && r.capture(\"x\", -1) == null);", "true"},
      {"try { regexp.search.call(blob(), \"x\"); } catch (e) print(e);", "invalid regexp"},
      {"try { stream.len.call(regexp(\"a\")); } catch (e) print(e);", "invalid type tag"},
      {"local b = blob(2); b.writen(1, 'b'); local c = clone b; c[0] = 9; print(b[0] + \" \" + c[0] + \" \" + c.len());", "1 9 2"},
      // Blob sizes past the limit are script errors; writes cannot grow a blob past it.
      {"try { blob(0x7fffffff); } catch (e) print(e);", "cannot create blob"},
      {"try { blob(1).resize(0x7fffffff); } catch (e) print(e);", "resize failed"},
      // Iteration of a blob always asks for byte 0 first, which an empty blob does not have.
      {"try { foreach (i, v in blob(0)) print(i); } catch (e) print(e);", "_nexti returned an invalid idx"},
      {"local b = blob(2); b[1] = 7; foreach (i, v in b) print(i + \"=\" + v + \" \");", "0=0 1=7 "},
      // Maths: the float argument widened to double, the C library's result rounded to float.
      {"print(format(\"%.10g %.10g %.10g\", tan(PI / 2), tan(1.5707), pow(2, 0.5)));",
       "-22877332 10386.6543 1.414213538"},
      {"print(abs(-2147483647 - 1) + \" \" + (srand(3) == null) + \" \" + (clock() >= 0.0));", "-2147483648 true true"},
  };
  // One host runs the whole table, so the output is cleared first. The scripts that provoke an
  // error catch it and print its text, which is why Run must succeed for them too.
  for (const auto& c : cases) {
    host.ClearOutput();
    EXPECT_TRUE(host.Run(c.script)) << c.script << ": " << host.LastError();
    EXPECT_EQ(host.Output(), c.output) << c.script;
  }
  EXPECT_EQ(ReadBytes(a), "a");
  EXPECT_EQ(ReadBytes(b), "b");
}

// The libraries' functions running out of memory: the script catches the error, and the VM
// works on once what the try held is let go.
TEST(Library, RunningOutOfMemoryIsAScriptError) {
  struct Case {
    const char* what;
    const char* grow;  // runs until memory runs out
    const char* error;
  } cases[] = {
      {"format", "for (local i = 0; ; i++) a.append(format(\"%d and %s %5.2f\", i, \"text\", 0.5));", "not enough memory"},
      {"wide formats", "for (local i = 0; ; i++) a.append(format(\"%99d|%-99s|%99.50f\", i, \"s\", 0.5));", "not enough memory"},
      {"split", "for (local i = 0; ; i++) a.append(split(\"a b c d \" + i, \" \"));", "not enough memory"},
      {"strip", "for (local i = 0; ; i++) a.append(strip(\"  x\" + i + \"  \"));", "not enough memory"},
      {"regexps", "for (local i = 0; ; i++) a.append(regexp(\"(a|b)+c[0-9]*\" + i));", "not enough memory"},
      {"captures", "local r = regexp(\"(a)(b+)(c)\"); for (;;) a.append(r.capture(\"xxabbbc\"));", "not enough memory"},
      {"blobs", "for (;;) a.append(blob(4096));", "cannot create blob"},
      {"blob writes", "local b = blob(), c = blob(4096); for (;;) b.writeblob(c);", "not enough memory"},
      {"blob clones", "local b = blob(1000); for (;;) a.append(clone b);", "not enough memory"},
  };
  for (const auto& c : cases) {
    sqtest::ScriptHost host;
    // The slot is made beforehand because a plain assignment such as ::result = e fails on a slot
    // that does not exist.
    ASSERT_TRUE(host.Run("result <- null;"));
    size_t refused = 0;
    // The array a is declared outside the try, so it is still held when the catch runs with memory
    // short. The catch therefore just stores the error and leaves printing for later. 2 << 20 is
    // 2097152 bytes, 2 MiB.
    EXPECT_TRUE(SQ_SUCCEEDED(sqtest::CallCapped(
        host.Vm(), std::string("local a = [];\ntry {\n") + c.grow + "\n} catch (e) { ::result = e; }", 2 << 20, &refused)))
        << c.what << ": " << host.LastError();
    // Without this check a script that failed for some other reason could pass as one that ran out
    // of memory.
    EXPECT_GT(refused, 0u) << c.what;
    host.ClearOutput();
    // Runs after the capped call, when the array is no longer held: split gives 2 parts and match
    // gives true, which makes the 2true after the stored error.
    EXPECT_TRUE(host.Run("print(result + \" \" + format(\"%d\", split(\"a b\", \" \").len()) + regexp(\"b+\").match(\"bb\"));"));
    EXPECT_EQ(host.Output(), std::string(c.error) + " 2true") << c.what;
  }
}

}  // namespace
