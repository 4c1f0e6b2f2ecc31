/*
 * Provides file access in two layers: C-style sqstd_f functions over a CrtFile handle, and an
 * SQFile stream that exposes such a handle to scripts as a file instance. On top of these it
 * loads, runs and saves scripts. Loading reads the whole file into memory, then either restores a
 * compiled closure or decodes the text and compiles it. sqstd_register_iolib must run before
 * sqstd_createfile can find its class, and it also publishes the three standard streams, which
 * closing only flushes.
 */
#include "squirrel/stdlib/sqstdio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "squirrel/stdlib/sqstdstream.h"

namespace {

// An open file in the runtime's terms. Text mode is done here rather than by the C library,
// which never translates on this platform: CR-LF reads as LF, a lone CR stays, Ctrl-Z ends
// reading, and LF is written as CR-LF. Positions are byte offsets in the file either way.
struct CrtFile {
  FILE* fp = nullptr;
  // Files from sqstd_fopen are opened as binary in the C library whatever this says; it chooses
  // between ReadText/WriteText and the plain calls.
  bool text = false;
  bool ctrlZ = false;   // reading stopped at a Ctrl-Z
  bool standard = false;  // stdin/stdout/stderr: never closed
};

CrtFile* AsFile(SQFILE f) { return static_cast<CrtFile*>(f); }

// Text stays false, so standard streams pass bytes through unchanged.
CrtFile* StandardFile(FILE* fp) {
  auto* f = new CrtFile;
  f->fp = fp;
  f->standard = true;
  return f;
}

// Here n counts bytes after translation: the four bytes a CR LF b fill only three. A short count
// means end of file, an error or a Ctrl-Z.
size_t ReadText(CrtFile* f, unsigned char* dst, size_t n) {
  size_t got = 0;
  while (got < n && !f->ctrlZ) {
    int c = std::fgetc(f->fp);
    if (c == EOF) break;
    if (c == 0x1A) {
      // Putting the byte back keeps the reported position at the Ctrl-Z, not after it. The flag
      // then blocks further reads until a seek clears it.
      std::ungetc(c, f->fp);
      f->ctrlZ = true;
      break;
    }
    if (c == '\r') {
      int next = std::fgetc(f->fp);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        // The byte looked at goes back to be judged on its own, so CR CR LF reads as CR LF.
        std::ungetc(next, f->fp);
      }
    }
    dst[got++] = static_cast<unsigned char>(c);
  }
  return got;
}

// Counts source bytes, not bytes put in the file: writing "a" and LF returns 2 though three bytes
// go out. On failure it returns the index of the byte that was not completed.
size_t WriteText(CrtFile* f, const unsigned char* src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (src[i] == '\n' && std::fputc('\r', f->fp) == EOF) return i;
    if (std::fputc(src[i], f->fp) == EOF) return i;
  }
  return n;
}

}  // namespace

SQFILE sqstd_fopen(const SQChar* filename, const SQChar* mode) {
  if (!filename || !mode) return nullptr;
  // The runtime's modes: one of r/w/a, then any of '+', 'b', 't' (text is the default).
  char kind = mode[0];
  if (kind != 'r' && kind != 'w' && kind != 'a') return nullptr;
  bool update = false, binary = false;
  // The last of 'b' and 't' wins, and other letters are ignored.
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == '+') update = true;
    else if (*m == 'b') binary = true;
    else if (*m == 't') binary = false;
  }
  // The mode is rebuilt in a fixed order and always binary, so "rt+" opens as "r+b" and
  // translation is left to CrtFile.
  std::string native(1, kind);
  if (update) native += '+';
  native += 'b';
  std::string path = sqstd::LocalPath(filename);
  FILE* fp = std::fopen(path.c_str(), native.c_str());
  if (!fp) return nullptr;
  // Folders are not files (the C library here would open one for reading).
  struct stat st;
  if (::fstat(::fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(fp);
    return nullptr;
  }
  // Opened with "a+" in text mode, a Ctrl-Z ending the file is removed, so that what is
  // appended stays readable.
  if (kind == 'a' && update && !binary && std::fseek(fp, -1, SEEK_END) == 0) {
    // On an empty file the seek above fails and this block is skipped. Having read the last byte,
    // the position equals the file length, so cutting to size - 1 removes just that byte: 10 bytes
    // become 9.
    int last = std::fgetc(fp);
    long size = std::ftell(fp);
    if (last == 0x1A && size > 0) {
      std::fflush(fp);
      if (::ftruncate(::fileno(fp), size - 1) != 0) {
        std::fclose(fp);
        return nullptr;
      }
    }
    // C requires a reposition between reading and writing on an update stream, so this must follow
    // the fgetc even when nothing was cut.
    std::fseek(fp, 0, SEEK_END);
  }
  auto* f = new CrtFile;
  f->fp = fp;
  f->text = !binary;
  return f;
}

// Returns whole items, as C's fread does. In text mode 10 bytes read with an item size of 4 count
// as 2, though all 10 have been consumed.
SQInteger sqstd_fread(SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
  CrtFile* f = AsFile(file);
  if (!f || size <= 0 || count <= 0) return 0;
  if (!f->text) return static_cast<SQInteger>(std::fread(buffer, size, count, f->fp));
  size_t bytes = ReadText(f, static_cast<unsigned char*>(buffer), size_t(size) * size_t(count));
  return static_cast<SQInteger>(bytes / size_t(size));
}

SQInteger sqstd_fwrite(const SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
  CrtFile* f = AsFile(file);
  if (!f || size <= 0 || count <= 0) return 0;
  if (!f->text) return static_cast<SQInteger>(std::fwrite(buffer, size, count, f->fp));
  // WriteText leaves added CRs out of its count, so the caller sees the number of items it passed.
  size_t bytes = WriteText(f, static_cast<const unsigned char*>(buffer), size_t(size) * size_t(count));
  return static_cast<SQInteger>(bytes / size_t(size));
}

SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin) {
  CrtFile* f = AsFile(file);
  if (!f) return -1;
  int whence;
  switch (origin) {
    case SQ_SEEK_SET: whence = SEEK_SET; break;
    case SQ_SEEK_CUR: whence = SEEK_CUR; break;
    case SQ_SEEK_END: whence = SEEK_END; break;
    default: return -1;
  }
  // Without this, a file that had stopped at a Ctrl-Z would keep returning nothing after seeking
  // back to the start.
  f->ctrlZ = false;
  return std::fseek(f->fp, offset, whence) == 0 ? 0 : -1;
}

SQInteger sqstd_ftell(SQFILE file) {
  CrtFile* f = AsFile(file);
  return f ? static_cast<SQInteger>(std::ftell(f->fp)) : -1;
}

SQInteger sqstd_fflush(SQFILE file) {
  CrtFile* f = AsFile(file);
  return f ? std::fflush(f->fp) : EOF;
}

SQInteger sqstd_fclose(SQFILE file) {
  CrtFile* f = AsFile(file);
  if (!f) return EOF;
  // The CrtFile is kept, so a standard handle can still be used after this call. Any other handle
  // is deleted even if fclose reports an error.
  if (f->standard) return std::fflush(f->fp);
  int r = std::fclose(f->fp);
  delete f;
  return r;
}

SQInteger sqstd_feof(SQFILE file) {
  CrtFile* f = AsFile(file);
  return f && (f->ctrlZ || std::feof(f->fp)) ? 1 : 0;
}

namespace {

// The stream behind a file instance.
class SQFile : public SQStream {
 public:
  SQFile(SQFILE file, bool owns) : handle_(file), owns_(owns) {}
  ~SQFile() override { Close(); }

  // Clearing the handle makes a second Close, or the destructor after it, do nothing. A handle
  // that is not owned is just let go, still open.
  void Close() {
    if (handle_ && owns_) sqstd_fclose(handle_);
    handle_ = nullptr;
    owns_ = false;
  }
  // An item size of 1 makes the result a byte count. After Close the null handle makes reads and
  // writes return 0, and Tell and Len return -1.
  SQInteger Read(void* buffer, SQInteger size) override { return sqstd_fread(buffer, 1, size, handle_); }
  SQInteger Write(void* buffer, SQInteger size) override { return sqstd_fwrite(buffer, 1, size, handle_); }
  SQInteger Flush() override { return sqstd_fflush(handle_); }
  SQInteger Tell() override { return sqstd_ftell(handle_); }
  // Measures by seeking to the end and back, which also clears the Ctrl-Z and end-of-file marks.
  SQInteger Len() override {
    SQInteger prev = Tell();
    Seek(0, SQ_SEEK_END);
    SQInteger size = Tell();
    Seek(prev, SQ_SEEK_SET);
    return size;
  }
  SQInteger Seek(SQInteger offset, SQInteger origin) override { return sqstd_fseek(handle_, offset, origin); }
  bool IsValid() override { return handle_ != nullptr; }
  // At the end when the position is the length (a read need not have failed first).
  bool EOS() override { return sqstd_feof(handle_) || Tell() == Len(); }
  SQFILE Handle() { return handle_; }

 private:
  SQFILE handle_;
  bool owns_;
};

SQInteger FileReleaseHook(SQUserPointer p, SQInteger) {
  delete static_cast<SQFile*>(p);
  return 1;
}

// Accepts either a file name and mode, or a raw handle and an ownership marker where null means
// not owned. sqstd_createfile uses the second form.
SQInteger FileConstructor(HSQUIRRELVM v) {
  SQFILE handle = nullptr;
  bool owns = true;
  if (sq_gettype(v, 2) == OT_STRING && sq_gettype(v, 3) == OT_STRING) {
    const SQChar* filename = nullptr;
    const SQChar* mode = nullptr;
    sq_getstring(v, 2, &filename);
    sq_getstring(v, 3, &mode);
    handle = sqstd_fopen(filename, mode);
    if (!handle) return sq_throwerror(v, "cannot open file");
  } else if (sq_gettype(v, 2) == OT_USERPOINTER) {
    owns = sq_gettype(v, 3) != OT_NULL;
    SQUserPointer p = nullptr;
    sq_getuserpointer(v, 2, &p);
    handle = p;
  } else {
    return sq_throwerror(v, "wrong parameter");
  }
  auto* f = new SQFile(handle, owns);
  if (SQ_FAILED(sq_setinstanceup(v, 1, f))) {
    // The destructor also closes the handle if it is owned.
    delete f;
    return sq_throwerror(v, "cannot create file instance");
  }
  sq_setreleasehook(v, 1, FileReleaseHook);
  return 0;
}

SQInteger FileTypeOf(HSQUIRRELVM v) {
  sq_pushstring(v, "file", -1);
  return 1;
}

// The mask checks only this, because the two other arguments differ in type between the
// constructor's forms.
const SQRegFunction kFileMethods[] = {
    {"constructor", FileConstructor, 3, "x"},
    {"_typeof", FileTypeOf, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// Reads a whole file into memory; false if it cannot be opened or read.
bool ReadWholeFile(const SQChar* filename, std::vector<unsigned char>& out) {
  SQFILE file = sqstd_fopen(filename, "rb");
  if (!file) return false;
  out.clear();
  unsigned char chunk[16384];
  for (;;) {
    // A short chunk does not end the loop, only an empty one does: 20000 bytes arrive as 16384,
    // 3616 and then 0.
    SQInteger got = sqstd_fread(chunk, 1, sizeof chunk, file);
    if (got <= 0) break;
    out.insert(out.end(), chunk, chunk + got);
  }
  // Tells a read error from a normal end, and must come before sqstd_fclose, which deletes the
  // CrtFile.
  bool ok = !std::ferror(AsFile(file)->fp);
  sqstd_fclose(file);
  return ok;
}

// Borrows the bytes, which must outlive it; pos never passes size.
struct MemoryReader {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

// Near the end it returns fewer bytes than asked for, and then 0.
SQInteger ReadMemory(SQUserPointer up, SQUserPointer buffer, SQInteger size) {
  auto* r = static_cast<MemoryReader*>(up);
  if (size <= 0) return 0;
  size_t n = r->size - r->pos;
  if (size_t(size) < n) n = size_t(size);
  std::memcpy(buffer, r->data + r->pos, n);
  r->pos += n;
  return static_cast<SQInteger>(n);
}

SQInteger WriteMemory(SQUserPointer up, SQUserPointer buffer, SQInteger size) {
  auto* out = static_cast<std::vector<unsigned char>*>(up);
  if (size > 0) out->insert(out->end(), static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + size);
  return size;
}

// Source text as the compiler takes it: UCS-2 units truncated to bytes, UTF-8 decoded to
// Latin-1 bytes, anything else as is; a NUL ends the text. False for an unusable encoding.
bool DecodeSource(const std::vector<unsigned char>& file, std::string& text, const char*& error) {
  size_t n = file.size();
  text.clear();
  if (n >= 2 && file[0] == 0xFF && file[1] == 0xFE) {
    // The low byte comes first here, so 41 00 gives 'A'; the high byte is dropped, and so is an
    // odd byte at the end. The next branch takes the second byte of each pair instead.
    for (size_t i = 2; i + 1 < n; i += 2) text.push_back(static_cast<char>(file[i]));
  } else if (n >= 2 && file[0] == 0xFE && file[1] == 0xFF) {
    for (size_t i = 2; i + 1 < n; i += 2) text.push_back(static_cast<char>(file[i + 1]));
  } else if (n >= 2 && file[0] == 0xEF && file[1] == 0xBB) {
    if (n < 3 || file[2] != 0xBF) {
      error = "Unrecognozed ecoding";
      return false;
    }
    // Builds one code point per pass: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9. The value 0x100
    // marks a malformed sequence, so that it fails the same range check as a character outside
    // Latin-1.
    for (size_t i = 3; i < n;) {
      unsigned char c = file[i];
      uint32_t cp;
      size_t len;
      if (c < 0x80) { cp = c; len = 1; }
      else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
      else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
      else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
      else { cp = 0x100; len = 1; }
      for (size_t k = 1; k < len; ++k) {
        // Past the end a 0 stands in, which is not a continuation byte, so a sequence cut off by
        // the end of the file is rejected.
        unsigned char cc = i + k < n ? file[i + k] : 0;
        if ((cc & 0xC0) != 0x80) { cp = 0x100; len = k; break; }
        cp = (cp << 6) | (cc & 0x3F);
      }
      if (cp > 0xFF) {
        error = "Invalid character";
        return false;
      }
      text.push_back(static_cast<char>(cp));
      i += len;
    }
  } else {
    text.assign(file.begin(), file.end());
  }
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return true;
}

SQInteger IoLoadFile(HSQUIRRELVM v) {
  const SQChar* filename = nullptr;
  SQBool printerror = SQFalse;
  sq_getstring(v, 2, &filename);
  if (sq_gettop(v) >= 3) sq_getbool(v, 3, &printerror);
  if (SQ_SUCCEEDED(sqstd_loadfile(v, filename, printerror))) return 1;
  return SQ_ERROR;
}

// With exactly three parameters the closure is on top of the stack, where sq_writeclosure takes it
// from.
SQInteger IoWriteClosureToFile(HSQUIRRELVM v) {
  const SQChar* filename = nullptr;
  sq_getstring(v, 2, &filename);
  if (SQ_SUCCEEDED(sqstd_writeclosuretofile(v, filename))) return 1;
  return SQ_ERROR;
}

SQInteger IoDoFile(HSQUIRRELVM v) {
  const SQChar* filename = nullptr;
  SQBool printerror = SQFalse;
  sq_getstring(v, 2, &filename);
  if (sq_gettop(v) >= 3) sq_getbool(v, 3, &printerror);
  // sqstd_dofile expects the this for the script on top of the stack.
  sq_push(v, 1);  // the caller's this
  if (SQ_SUCCEEDED(sqstd_dofile(v, filename, SQTrue, printerror))) return 1;
  return SQ_ERROR;
}

const SQRegFunction kIoGlobals[] = {
    {"loadfile", IoLoadFile, -2, ".sb"},
    {"dofile", IoDoFile, -2, ".sb"},
    {"writeclosuretofile", IoWriteClosureToFile, 3, ".sc"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own) {
  SQInteger top = sq_gettop(v);
  if (!sqstd::PushRegistryClass(v, "std_file")) return sq_throwerror(v, "the io library is not registered");
  sq_pushroottable(v);
  sq_pushuserpointer(v, file);
  // FileConstructor tests this argument only for null, so the 1 is just a marker of ownership.
  if (own)
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  if (SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse))) {
    sq_remove(v, -2);  // the class
    return SQ_OK;
  }
  sq_settop(v, top);
  return SQ_ERROR;
}

// The handle stays with the instance, which closes it on release if it owns it.
SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file) {
  SQUserPointer p = nullptr;
  if (SQ_SUCCEEDED(sq_getinstanceup(v, idx, &p, sqstd::Tag(SQSTD_FILE_TYPE_TAG))) && p) {
    *file = static_cast<SQFile*>(p)->Handle();
    return SQ_OK;
  }
  return sq_throwerror(v, "not a file");
}

SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
  std::vector<unsigned char> data;
  if (!ReadWholeFile(filename, data)) return sq_throwerror(v, "cannot open the file");
  if (data.size() >= 2 && data[0] == 0xFA && data[1] == 0xFA) {
    // Reading starts at position 0, so sq_readclosure sees the two leading bytes as well. The
    // reader and data live until the call returns.
    MemoryReader reader{data.data(), data.size(), 0};
    return sq_readclosure(v, ReadMemory, &reader);
  }
  std::string text;
  const char* error = nullptr;
  if (!DecodeSource(data, text, error)) return sq_throwerror(v, error);
  return sq_compilebuffer(v, text.data(), static_cast<SQInteger>(text.size()), filename, printerror);
}

SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror) {
  if (SQ_SUCCEEDED(sqstd_loadfile(v, filename, printerror))) {
    // Index -2 is the caller's this, just below the closure that was loaded. It stays on the stack
    // afterwards, with the result above it if one was asked for.
    sq_push(v, -2);  // this
    if (SQ_SUCCEEDED(sq_call(v, 1, retval, SQTrue))) {
      sq_remove(v, retval ? -2 : -1);  // the closure
      return 1;
    }
    sq_pop(v, 1);  // the closure
  }
  return SQ_ERROR;
}

SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename) {
  // The stream is made in memory first, so that a closure that cannot be written leaves an
  // existing file as it was.
  std::vector<unsigned char> bytes;
  if (SQ_FAILED(sq_writeclosure(v, WriteMemory, &bytes))) return SQ_ERROR;
  SQFILE file = sqstd_fopen(filename, "wb+");
  if (!file) return sq_throwerror(v, "cannot open the file");
  bool written = bytes.empty() || sqstd_fwrite(bytes.data(), 1, SQInteger(bytes.size()), file) == SQInteger(bytes.size());
  // The close comes first in the condition so that the file is closed even after a short write. It
  // also reports errors that show up only when buffered bytes are flushed.
  if (sqstd_fclose(file) != 0 || !written) return sq_throwerror(v, "io error");
  return SQ_OK;
}

SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sqstd::DeclareStream(v, "file", sqstd::Tag(SQSTD_FILE_TYPE_TAG), "std_file", kFileMethods,
                                     kIoGlobals)))
    return SQ_ERROR;
  // Made once per process and shared by all VMs that register the library.
  static SQFILE stdOut = StandardFile(stdout);
  static SQFILE stdIn = StandardFile(stdin);
  static SQFILE stdErr = StandardFile(stderr);
  const struct { const char* name; SQFILE file; } standard[] = {
      {"stdout", stdOut}, {"stdin", stdIn}, {"stderr", stdErr}};
  for (const auto& s : standard) {
    sq_pushstring(v, s.name, -1);
    if (SQ_FAILED(sqstd_createfile(v, s.file, SQFalse))) {
      sq_settop(v, top);
      return SQ_ERROR;
    }
    // Takes the name and the new instance off the stack and stores them in the table. The absolute
    // index top still finds that table under the pushed values.
    sq_newslot(v, top, SQFalse);
  }
  sq_settop(v, top);
  return SQ_OK;
}
