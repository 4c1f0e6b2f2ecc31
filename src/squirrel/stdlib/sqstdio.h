#pragma once
// The io library: streams, files (with the game runtime's text-mode translation), and the
// script loaders that tell bytecode from source by the 0xFAFA tag.
#include <string>

#include "squirrel/squirrel.h"

#define SQSTD_STREAM_TYPE_TAG 0x80000000

// A byte stream as the stream class's methods see it; blobs and files implement it.
struct SQStream {
  virtual ~SQStream() {}
  virtual SQInteger Read(void* buffer, SQInteger size) = 0;
  virtual SQInteger Write(void* buffer, SQInteger size) = 0;
  virtual SQInteger Flush() = 0;
  virtual SQInteger Tell() = 0;
  virtual SQInteger Len() = 0;
  virtual SQInteger Seek(SQInteger offset, SQInteger origin) = 0;
  virtual bool IsValid() = 0;
  virtual bool EOS() = 0;
};

#define SQ_SEEK_CUR 0
#define SQ_SEEK_END 1
#define SQ_SEEK_SET 2

// An open file of the library. Modes are the runtime's: "r", "w", "a", optional "+", and
// "b" for binary; without "b" the file is in text mode (CR-LF pairs read as LF, LF written
// as CR-LF, Ctrl-Z ends reading). Paths may use either separator.
typedef void* SQFILE;

// How the io and system libraries turn a file name that a script passes (either separator,
// any letter case, code page 932) into the name they open. The host installs the rules of its
// game folder; without a hook a name is opened as given, with '\' read as '/'. Process-wide.
typedef std::string (*SQFileNameHook)(const SQChar* name);
void sqstd_setfilenamehook(SQFileNameHook hook);

SQFILE sqstd_fopen(const SQChar* filename, const SQChar* mode);
SQInteger sqstd_fread(SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file);
SQInteger sqstd_fwrite(const SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file);
SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin);
SQInteger sqstd_ftell(SQFILE file);
SQInteger sqstd_fflush(SQFILE file);
SQInteger sqstd_fclose(SQFILE file);
SQInteger sqstd_feof(SQFILE file);

// Pushes a file instance for `file`; with `own` the instance closes it when released.
SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own);
SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file);

// Pushes the main closure of a script file (bytecode when it starts with 0xFAFA, else source).
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror);
// Loads and calls a script file with the value at the top of the stack as `this`; pushes
// the result if `retval`.
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror);
// Writes the closure at the top of the stack to a bytecode file.
SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename);

// Registers file, stream, stdin/stdout/stderr, loadfile, dofile and writeclosuretofile
// into the table at the top of the stack.
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);
