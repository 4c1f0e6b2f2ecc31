/*
 * Script arguments reach these native functions on the VM stack from index 2, index 1 being the
 * object or table they are called on; the return value is the number of results pushed, and 0
 * leaves the script with null. A regexp instance carries a compiled SQRex as its user pointer: the
 * constructor attaches it, the methods fetch it back through RegexpSelf, and the release hook
 * frees it. Searches work on pointers into the script's string, which PushMatch turns into
 * offsets. The format function is a thin wrapper over sqstd_format, which hosts can call too.
 */
#include "squirrel/stdlib/sqstdstring.h"

#include <cctype>
#include <cstring>
#include <string>

#include "squirrel/proto/sqcrt.h"
#include "squirrel/stdlib/sqstdstream.h"

namespace {

constexpr size_t kMaxFormatLen = 20;  // one conversion, '%' to the conversion character
constexpr int kMaxWidthDigits = 2;

// The cast matters because isspace is undefined for negative values. Bytes from 0x80 up never
// count as spaces, whatever the locale, so multi-byte characters are not cut apart.
bool IsSpace(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x80 && std::isspace(u);
}

// Parses one conversion starting after its '%'; `n` ends on the conversion character.
SQRESULT ValidateFormat(HSQUIRRELVM v, const char* fmt, size_t len, size_t& n, std::string& conv) {
  // Reading past the end gives NUL, which ends the loops below without bounds checks of their own.
  auto at = [&](size_t i) { return i < len ? fmt[i] : '\0'; };
  size_t start = n;
  conv = "%";
  while (std::strchr("-+ #0", at(n)) && at(n) != '\0') conv += at(n++);
  int digits = 0;
  while (std::isdigit(static_cast<unsigned char>(at(n)))) {
    conv += at(n++);
    // The third digit fails: "%99d" passes and "%100d" does not.
    if (++digits > kMaxWidthDigits) return sq_throwerror(v, "width format too long");
  }
  if (at(n) == '.') {
    conv += at(n++);
    digits = 0;
    while (std::isdigit(static_cast<unsigned char>(at(n)))) {
      conv += at(n++);
      if (++digits > kMaxWidthDigits) return sq_throwerror(v, "precision format too long");
    }
  }
  // Width and precision take at most 5 characters with the dot, so only a long run of flags gets
  // here: 20 flags make 21.
  if (n - start + 1 > kMaxFormatLen) return sq_throwerror(v, "format too long");
  // This adds a NUL when the format stops short; the caller tests for that before it parses the
  // spec.
  conv += at(n);
  return SQ_OK;
}

// The text lies in the VM's scratch pad, so it is pushed at once, before another call can reuse
// the pad.
SQInteger StringFormat(HSQUIRRELVM v) {
  SQChar* out = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sqstd_format(v, 2, &len, &out))) return SQ_ERROR;
  sq_pushstring(v, out, len);
  return 1;
}

void StripLeft(const char* s, const char** start) {
  while (*s && IsSpace(*s)) ++s;
  *start = s;
}

// Trailing spaces, except that the first character always stays.
void StripRight(const char* s, SQInteger len, const char** end) {
  // Without this return, s + len - 1 would point before the start of the text.
  if (len == 0) {
    *end = s;
    return;
  }
  const char* t = s + len - 1;
  while (t != s && IsSpace(*t)) --t;
  *end = t + 1;
}

// For "  ab " the left end moves by 2, leaving 3 characters, of which StripRight keeps 2. A text
// of spaces alone leaves length 0 and gives an empty string.
SQInteger StringStrip(HSQUIRRELVM v) {
  const SQChar* str = nullptr;
  sq_getstring(v, 2, &str);
  SQInteger len = sq_getsize(v, 2);
  const char* start;
  const char* end;
  StripLeft(str, &start);
  StripRight(start, len - (start - str), &end);
  sq_pushstring(v, start, end - start);
  return 1;
}

SQInteger StringLStrip(HSQUIRRELVM v) {
  const SQChar* str = nullptr;
  sq_getstring(v, 2, &str);
  const char* start;
  StripLeft(str, &start);
  sq_pushstring(v, start, sq_getsize(v, 2) - (start - str));
  return 1;
}

// Unlike strip, a text of spaces alone comes back as its first space, since nothing was removed
// from the left beforehand.
SQInteger StringRStrip(HSQUIRRELVM v) {
  const SQChar* str = nullptr;
  sq_getstring(v, 2, &str);
  const char* end;
  StripRight(str, sq_getsize(v, 2), &end);
  sq_pushstring(v, str, end - str);
  return 1;
}

// strtok: any separator splits, runs of separators give no empty tokens, a NUL ends the text.
SQInteger StringSplit(HSQUIRRELVM v) {
  const SQChar* str = nullptr;
  const SQChar* seps = nullptr;
  sq_getstring(v, 2, &str);
  sq_getstring(v, 3, &seps);
  // The second test catches a separator string that begins with a NUL: its size is not 0, but
  // strspn would see it as empty.
  if (sq_getsize(v, 3) == 0 || !*seps) return sq_throwerror(v, "empty separators string");
  sq_newarray(v, 0);
  const char* p = str;
  for (;;) {
    // For ",a,,b" split at "," this skips 1 character, then 2 after the "a", and the loop ends at
    // the NUL after the "b".
    p += std::strspn(p, seps);
    if (!*p) break;
    size_t n = std::strcspn(p, seps);
    sq_pushstring(v, p, static_cast<SQInteger>(n));
    sq_arrayappend(v, -2);
    p += n;
  }
  return 1;
}

// The regexp class's type tag, so that its methods refuse instances of other classes.
const int kRegexpTag = 0;

// The tag is compared by address, so the value of kRegexpTag plays no part. Callers must test for
// null, which means a failed tag check or an instance with no pattern attached.
SQRex* RegexpSelf(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, const_cast<int*>(&kRegexpTag)))) return nullptr;
  return static_cast<SQRex*>(p);
}

// Offsets count from the start of the whole text and `end` is exclusive: "ab" found in "xxab"
// gives begin 2, end 4. The new table stays on top of the stack for the caller.
void PushMatch(HSQUIRRELVM v, const char* str, const char* begin, const char* end) {
  sq_newtable(v);
  sq_pushstring(v, "begin", -1);
  sq_pushinteger(v, static_cast<SQInteger>(begin - str));
  sq_rawset(v, -3);
  sq_pushstring(v, "end", -1);
  sq_pushinteger(v, static_cast<SQInteger>(end - str));
  sq_rawset(v, -3);
}

// The text and the start offset of search() and capture(); false if the start is outside it.
bool SearchArgs(HSQUIRRELVM v, const char*& str, SQInteger& start) {
  sq_getstring(v, 2, &str);
  start = 0;
  if (sq_gettop(v) > 2) sq_getinteger(v, 3, &start);
  SQInteger len = static_cast<SQInteger>(std::strlen(str));
  // A start equal to the length is allowed and searches the empty rest, which a pattern that
  // matches nothing can still match.
  return start >= 0 && start <= len;
}

// Runs search() and capture()'s search: the text, the start offset, and the match.
bool RegexpFind(HSQUIRRELVM v, SQRex* self, const char*& str, const char*& begin, const char*& end) {
  SQInteger start;
  if (!SearchArgs(v, str, start)) return false;
  // The search begins at str + start but its results point into the same buffer, so callers
  // measure them from `str`: a match 2 characters past a start of 3 begins at 5.
  return sqstd_rex_search(self, str + start, &begin, &end);
}

// A start outside the text gives null, just as a search without a match does.
SQInteger RegexpSearch(HSQUIRRELVM v) {
  SQRex* self = RegexpSelf(v);
  if (!self) return sq_throwerror(v, "invalid regexp");
  const char* str;
  const char* begin;
  const char* end;
  if (!RegexpFind(v, self, str, begin, end)) return 0;
  PushMatch(v, str, begin, end);
  return 1;
}

// The capture slots are kept in the SQRex by the search just run, so they must be read before the
// same object searches again.
SQInteger RegexpCapture(HSQUIRRELVM v) {
  SQRex* self = RegexpSelf(v);
  if (!self) return sq_throwerror(v, "invalid regexp");
  const char* str;
  const char* begin;
  const char* end;
  if (!RegexpFind(v, self, str, begin, end)) return 0;
  SQInteger n = sqstd_rex_getsubexpcount(self);
  sq_newarray(v, 0);
  for (SQInteger i = 0; i < n; ++i) {
    // Zeroed first, so that a slot the engine does not fill in takes the 0-0 branch.
    SQRexMatch m{nullptr, 0};
    sqstd_rex_getsubexp(self, i, &m);
    // Empty and unmatched captures both read as 0-0.
    if (m.len > 0)
      PushMatch(v, str, m.begin, m.begin + m.len);
    else
      PushMatch(v, str, str, str);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger RegexpMatch(HSQUIRRELVM v) {
  SQRex* self = RegexpSelf(v);
  if (!self) return sq_throwerror(v, "invalid regexp");
  const char* str = nullptr;
  sq_getstring(v, 2, &str);
  sq_pushbool(v, sqstd_rex_match(self, str));
  return 1;
}

SQInteger RegexpReleaseHook(SQUserPointer p, SQInteger) {
  sqstd_rex_free(static_cast<SQRex*>(p));
  return 1;
}

// A pattern that does not compile throws the engine's own message, and nothing is attached to the
// instance.
SQInteger RegexpConstructor(HSQUIRRELVM v) {
  const SQChar* pattern = nullptr;
  const SQChar* error = nullptr;
  sq_getstring(v, 2, &pattern);
  SQRex* rex = sqstd_rex_compile(pattern, &error);
  if (!rex) return sq_throwerror(v, error);
  // Until this succeeds the compiled pattern belongs to this function, which has to free it;
  // afterwards the release hook does.
  if (SQ_FAILED(sq_setinstanceup(v, 1, rex))) {
    sqstd_rex_free(rex);
    return sq_throwerror(v, "cannot create regexp");
  }
  sq_setreleasehook(v, 1, RegexpReleaseHook);
  return 0;
}

SQInteger RegexpSubExpCount(HSQUIRRELVM v) {
  SQRex* self = RegexpSelf(v);
  if (!self) return sq_throwerror(v, "invalid regexp");
  sq_pushinteger(v, sqstd_rex_getsubexpcount(self));
  return 1;
}

SQInteger RegexpTypeOf(HSQUIRRELVM v) {
  sq_pushstring(v, "regexp", -1);
  return 1;
}

// The number is the exact argument count including `this`, or the minimum when negative; in the
// masks x is an instance, s a string, n a number and a dot anything. The methods rely on these
// checks and so ignore the result of sq_getstring.
const SQRegFunction kRegexpMethods[] = {
    {"constructor", RegexpConstructor, 2, ".s"},
    {"search", RegexpSearch, -2, "xsn"},
    {"match", RegexpMatch, 2, "xs"},
    {"capture", RegexpCapture, -2, "xsn"},
    {"subexpcount", RegexpSubExpCount, 1, "x"},
    {"_typeof", RegexpTypeOf, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// The mask of format covers only the format string; the arguments after it are checked conversion
// by conversion in sqstd_format.
const SQRegFunction kStringFunctions[] = {
    {"format", StringFormat, -2, ".s"},
    {"strip", StringStrip, 2, ".s"},
    {"lstrip", StringLStrip, 2, ".s"},
    {"rstrip", StringRStrip, 2, ".s"},
    {"split", StringSplit, 3, ".ss"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output) {
  const SQChar* fmt = nullptr;
  if (SQ_FAILED(sq_getstring(v, nformatstringidx, &fmt))) return SQ_ERROR;
  // The format is a C string: a NUL in it ends it.
  size_t len = std::strlen(fmt);
  // Moves on only after a real conversion, so "%%" uses up no argument, and surplus arguments are
  // ignored.
  SQInteger nparam = nformatstringidx + 1;
  std::string result;
  size_t n = 0;
  while (n < len) {
    if (fmt[n] != '%') {
      result += fmt[n++];
      continue;
    }
    if (n + 1 < len && fmt[n + 1] == '%') {
      result += '%';
      n += 2;
      continue;
    }
    ++n;
    // Tested before the conversion is parsed, so a missing argument is reported even if the
    // conversion is malformed too.
    if (nparam > sq_gettop(v)) return sq_throwerror(v, "not enough paramters for the given format string");
    std::string specText;
    if (SQ_FAILED(ValidateFormat(v, fmt, len, n, specText))) return SQ_ERROR;
    char conversion = n < len ? fmt[n] : '\0';
    sqcrt::FormatSpec conv;
    bool parsed = conversion != '\0' && sqcrt::ParseSpec(specText, conv);
    // A truncated or unparsable conversion becomes NUL here, so that every bad format ends in the
    // default case.
    switch (parsed ? conversion : '\0') {
      case 's': {
        const SQChar* s = nullptr;
        if (SQ_FAILED(sq_getstring(v, nparam, &s))) return sq_throwerror(v, "string expected for the specified format");
        result += sqcrt::FormatString(conv, std::string_view(s, sq_getsize(v, nparam)));
        break;
      }
      case 'd': case 'i': case 'c': case 'o': case 'u': case 'x': case 'X': {
        SQInteger i = 0;
        if (SQ_FAILED(sq_getinteger(v, nparam, &i))) return sq_throwerror(v, "integer expected for the specified format");
        result += sqcrt::FormatInteger(conv, i);
        break;
      }
      case 'f': case 'g': case 'G': case 'e': case 'E': {
        SQFloat f = 0;
        if (SQ_FAILED(sq_getfloat(v, nparam, &f))) return sq_throwerror(v, "float expected for the specified format");
        result += sqcrt::FormatDouble(conv, f);
        break;
      }
      default: return sq_throwerror(v, "invalid format");
    }
    ++n;
    ++nparam;
    // Checked after each conversion to stop growth early; the check after the loop covers literal
    // text at the end.
    if (result.size() > static_cast<size_t>(SQ_MAX_STRING_LENGTH)) return sq_throwerror(v, "not enough memory");
  }
  if (result.size() > static_cast<size_t>(SQ_MAX_STRING_LENGTH)) return sq_throwerror(v, "not enough memory");
  *outlen = static_cast<SQInteger>(result.size());
  *output = sq_getscratchpad(v, *outlen + 1);
  std::memcpy(*output, result.data(), result.size());
  (*output)[result.size()] = '\0';
  return SQ_OK;
}

// The target table must be on top of the stack. The class name is pushed before the class, because
// sq_newslot expects key and value in that order above the table at -3; the settop then restores
// the stack for the plain functions.
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  sq_pushstring(v, "regexp", -1);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, const_cast<int*>(&kRegexpTag));
  sqstd::RegisterFunctions(v, kRegexpMethods);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
  sqstd::RegisterFunctions(v, kStringFunctions);
  return 1;  // unlike the other libraries' SQ_OK; hosts test it with SQ_SUCCEEDED
}
