// sq: runs a script (source or bytecode) or compiles one to bytecode.
//   sq [-d] file [args...]      run; ARGS holds the arguments after the file name
//   sq [-d] -c [-o out] file    compile to bytecode (default out.cnut)
//   sq -v                       version
//   sq [-d]                     read statements from stdin ('=expr' prints a value)
// print goes to stdout; error reports go to stderr; the exit code is 1 after an error.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/files/file.h"
#include "squirrel/squirrel.h"
#include "squirrel/sqvm.h"

#ifdef KN_SQ_HAS_STDLIB
#include "squirrel/stdlib/sqstdaux.h"
#include "squirrel/stdlib/sqstdblob.h"
#include "squirrel/stdlib/sqstdio.h"
#include "squirrel/stdlib/sqstdmath.h"
#include "squirrel/stdlib/sqstdstring.h"
#include "squirrel/stdlib/sqstdsystem.h"
#endif

namespace {

bool g_toStderr = false;
SQCOMPILERERROR g_compileErrorPrinter = nullptr;

// The library's runtime error printer (a native handler) writes through the print function too;
// while it runs, output goes to stderr. A script's own handler prints to stdout like any script.
void PrintFunc(HSQUIRRELVM v, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bool report = v->_errorHandlerActive && sqtype(v->_errorhandler) == OT_NATIVECLOSURE;
  vfprintf(g_toStderr || report ? stderr : stdout, fmt, ap);
  va_end(ap);
}

void CompileErrorToStderr(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  bool old = g_toStderr;
  g_toStderr = true;
  if (g_compileErrorPrinter) g_compileErrorPrinter(v, desc, source, line, column);
  else fprintf(stderr, "%s line = (%d) column = (%d) : error %s\n", source, line, column, desc);
  g_toStderr = old;
}

void InstallErrorPrinters(HSQUIRRELVM v) {
#ifdef KN_SQ_HAS_STDLIB
  sqstd_seterrorhandlers(v);
#endif
  g_compileErrorPrinter = v->_sharedstate->_compilererrorhandler;
  sq_setcompilererrorhandler(v, CompileErrorToStderr);
}

#ifndef KN_SQ_HAS_STDLIB
bool ReadWholeFile(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

struct MemReader {
  const std::string* data;
  size_t pos;
};

SQInteger ReadMem(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  auto* r = static_cast<MemReader*>(up);
  size_t left = r->data->size() - r->pos;
  size_t n = size < 0 ? 0 : static_cast<size_t>(size);
  if (n > left) n = left;
  std::memcpy(buf, r->data->data() + r->pos, n);
  r->pos += n;
  return static_cast<SQInteger>(n);
}

#endif

SQInteger WriteFile(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  return static_cast<SQInteger>(std::fwrite(buf, 1, static_cast<size_t>(size), static_cast<FILE*>(up)));
}

bool LoadFile(HSQUIRRELVM v, const char* path) {
#ifdef KN_SQ_HAS_STDLIB
  return SQ_SUCCEEDED(sqstd_loadfile(v, path, SQTrue));
#else
  std::string text;
  if (!ReadWholeFile(path, text)) return sq_throwerror(v, "cannot open the file"), false;
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFA && static_cast<unsigned char>(text[1]) == 0xFA) {
    MemReader r{&text, 0};
    return SQ_SUCCEEDED(sq_readclosure(v, ReadMem, &r));
  }
  return SQ_SUCCEEDED(sq_compilebuffer(v, text.data(), static_cast<SQInteger>(text.size()), path, SQTrue));
#endif
}

void PrintLastError(HSQUIRRELVM v) {
  sq_getlasterror(v);
  const SQChar* msg = nullptr;
  sq_tostring(v, -1);
  sq_getstring(v, -1, &msg);
  fprintf(stderr, "Error [%s]\n", msg ? msg : "unknown");
  sq_pop(v, 2);
}

// Without a file: reads statements from stdin, running each once its brackets balance; an
// expression line starting with '=' prints its value.
int Interactive(HSQUIRRELVM v) {
  bool tty = isatty(0);
  std::string buffer;
  int depth = 0;
  char line[4096];
  if (tty) printf("%s\n", SQUIRREL_VERSION);
  for (;;) {
    if (tty) {
      printf(depth ? "...> " : "sq> ");
      fflush(stdout);
    }
    if (!std::fgets(line, sizeof line, stdin)) break;
    for (const char* c = line; *c; c++) {
      if (*c == '{' || *c == '(' || *c == '[') depth++;
      if ((*c == '}' || *c == ')' || *c == ']') && depth > 0) depth--;
    }
    buffer += line;
    if (depth > 0) continue;
    std::string src = buffer;
    buffer.clear();
    if (src.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (src[0] == '=') src = "return (" + src.substr(1) + ")";
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "interactive console", SQTrue)))
      continue;
    sq_pushroottable(v);
    if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue))) {
      if (sq_gettype(v, -1) != OT_NULL) {
        sq_tostring(v, -1);
        const SQChar* out = "";
        sq_getstring(v, -1, &out);
        printf("%s\n", out);
        sq_pop(v, 1);
      }
      sq_pop(v, 1);
    }
    sq_pop(v, 1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool compileOnly = false, debugInfo = false;
  std::string outName = "out.cnut";
  int argi = 1;
  for (; argi < argc && argv[argi][0] == '-' && argv[argi][1]; argi++) {
    std::string a = argv[argi];
    if (a == "-v") {
      printf("%s (our own 2.2 implementation)\n", SQUIRREL_VERSION);
      return 0;
    } else if (a == "-d") {
      debugInfo = true;
    } else if (a == "-c") {
      compileOnly = true;
    } else if (a == "-o" && argi + 1 < argc) {
      outName = argv[++argi];
    } else if (a == "-h" || a == "--help") {
      printf("usage: sq [-d] [file [args...]] | sq [-d] -c [-o out] file | sq -v\n");
      return 0;
    } else {
      fprintf(stderr, "unknown option '%s'\n", argv[argi]);
      return 1;
    }
  }
  const char* file = argi < argc ? argv[argi++] : nullptr;
  if (!file && compileOnly) {
    fprintf(stderr, "usage: sq [-d] file [args...] | sq [-d] -c [-o out] file | sq -v\n");
    return 1;
  }

  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, PrintFunc);
  if (debugInfo) sq_enabledebuginfo(v, SQTrue);
  sq_pushroottable(v);
#ifdef KN_SQ_HAS_STDLIB
  // Scripts name files as the game's scripts do.
  sqstd_setfilenamehook(&platform::ScriptFileNameToDisk);
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
  sqstd_register_systemlib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
#endif
  InstallErrorPrinters(v);

  int rc = 0;
  if (!file) {
    rc = Interactive(v);
  } else if (compileOnly) {
    if (!LoadFile(v, file)) {
      PrintLastError(v);
      rc = 1;
    } else {
      FILE* f = std::fopen(outName.c_str(), "wb");
      if (!f) {
        fprintf(stderr, "cannot open '%s'\n", outName.c_str());
        rc = 1;
      } else {
        if (SQ_FAILED(sq_writeclosure(v, WriteFile, f))) {
          PrintLastError(v);
          rc = 1;
        }
        std::fclose(f);
      }
    }
  } else {
    // ARGS: the arguments after the script name, also passed to the script as varargs.
    sq_pushstring(v, "ARGS", -1);
    sq_newarray(v, 0);
    for (int i = argi; i < argc; i++) {
      sq_pushstring(v, argv[i], -1);
      sq_arrayappend(v, -2);
    }
    sq_newslot(v, -3, SQFalse);
    if (!LoadFile(v, file)) {
      PrintLastError(v);
      rc = 1;
    } else {
      sq_pushroottable(v);
      for (int i = argi; i < argc; i++) sq_pushstring(v, argv[i], -1);
      // The error handler has printed the error where it could; the message also goes to
      // stderr, so that an error it could not report is never silent.
      if (SQ_FAILED(sq_call(v, 1 + (argc - argi), SQFalse, SQTrue))) {
        PrintLastError(v);
        rc = 1;
      }
    }
  }
  fflush(stdout);
  sq_close(v);
  return rc;
}
