#pragma once
// The string library: format, strip/lstrip/rstrip, split and the regexp class, with the
// small non-backtracking regular expression engine underneath.
#include "squirrel/squirrel.h"

struct SQRex;

struct SQRexMatch {
  const SQChar* begin;
  SQInteger len;
};

// Compiles a pattern; on failure returns null and points `error` at the message.
SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error);
void sqstd_rex_free(SQRex* exp);
// True if the whole text matches.
SQBool sqstd_rex_match(SQRex* exp, const SQChar* text);
// The first match at or after each start position in turn, within [text_begin, text_end).
SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin, const SQChar** out_end);
SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin, const SQChar* text_end,
                             const SQChar** out_begin, const SQChar** out_end);
// Capture slots, the whole match being slot 0.
SQInteger sqstd_rex_getsubexpcount(SQRex* exp);
SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp);

// Formats the arguments following the format string at `nformatstringidx` as the string
// library's format() does; the result lives in the VM's scratch pad.
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output);

SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);
