/*
 * Turns script failures into text for the VM's print function. sqstd_seterrorhandlers installs a
 * handler for compile errors, which prints one line, and one for runtime errors, which prints the
 * error and then calls sqstd_printcallstack for the calls and locals. Without a print function the
 * reports are dropped.
 */
#include "squirrel/stdlib/sqstdaux.h"

#include <string>

#include "squirrel/proto/sqcrt.h"

namespace {

// The print function is printf-like; everything is formatted here and passed through "%s"
// so that floats print as the game's runtime prints them.
void Print(HSQUIRRELVM v, SQPRINTFUNCTION pf, const std::string& text) { pf(v, "%s", text.c_str()); }

// Formats the value on top of the stack and leaves it there for the caller to pop. Strings are
// quoted, which tells the text "5" from the integer 5.
std::string LocalValue(HSQUIRRELVM v) {
  switch (sq_gettype(v, -1)) {
    case OT_NULL: return "NULL";
    case OT_INTEGER: {
      SQInteger i = 0;
      sq_getinteger(v, -1, &i);
      return std::to_string(i);
    }
    case OT_FLOAT: {
      SQFloat f = 0;
      sq_getfloat(v, -1, &f);
      return sqcrt::FormatFloat14G(f);
    }
    case OT_STRING: {
      const SQChar* s = "";
      sq_getstring(v, -1, &s);
      return std::string("\"") + s + "\"";
    }
    case OT_BOOL: {
      SQBool b = SQFalse;
      sq_getbool(v, -1, &b);
      return b ? "true" : "false";
    }
    case OT_USERPOINTER: return "USERPOINTER";
    case OT_TABLE: return "TABLE";
    case OT_ARRAY: return "ARRAY";
    case OT_CLOSURE: return "CLOSURE";
    case OT_NATIVECLOSURE: return "NATIVECLOSURE";
    case OT_GENERATOR: return "GENERATOR";
    case OT_USERDATA: return "USERDATA";
    case OT_THREAD: return "THREAD";
    case OT_CLASS: return "CLASS";
    case OT_INSTANCE: return "INSTANCE";
    case OT_WEAKREF: return "WEAKREF";
    default: return "UNKNOWN";
  }
}

SQInteger PrintError(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_getprintfunc(v);
  if (pf && sq_gettop(v) >= 1) {
    const SQChar* error = nullptr;
    // sq_getstring fails when the thrown value is not a string, so throwing a table prints
    // [unknown].
    if (SQ_SUCCEEDED(sq_getstring(v, 2, &error)))
      Print(v, pf, std::string("\nAN ERROR HAS OCCURED [") + error + "]\n");
    else
      Print(v, pf, "\nAN ERROR HAS OCCURED [unknown]\n");
    sqstd_printcallstack(v);
  }
  return 0;
}

void CompilerError(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  SQPRINTFUNCTION pf = sq_getprintfunc(v);
  if (!pf) return;
  // Null names become empty text because std::string cannot be built from a null pointer.
  Print(v, pf, std::string(source ? source : "") + " line = (" + std::to_string(line) + ") column = (" +
                   std::to_string(column) + ") : error " + (desc ? desc : "") + "\n");
}

}  // namespace

void sqstd_printcallstack(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_getprintfunc(v);
  if (!pf) return;
  std::string out = "\nCALLSTACK\n";
  SQStackInfos si;
  // Level 0 is the function now running, the handler itself when an error is being reported, so
  // the listing begins at its caller.
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
    out += std::string("*FUNCTION [") + (si.funcname ? si.funcname : "unknown") + "()] " +
           (si.source ? si.source : "unknown") + " line [" + std::to_string(si.line) + "]\n";
  }
  out += "\nLOCALS\n";
  for (SQUnsignedInteger level = 0; level < 10; ++level) {
    for (SQUnsignedInteger seq = 0;; ++seq) {
      // A returned name comes with its value pushed, hence the pop below. Null ends this level
      // only; the outer loop goes on to the next.
      const SQChar* name = sq_getlocal(v, level, seq);
      if (!name) break;
      out += std::string("[") + name + "] " + LocalValue(v) + "\n";
      sq_pop(v, 1);
    }
  }
  Print(v, pf, out);
}

void sqstd_seterrorhandlers(HSQUIRRELVM v) {
  sq_setcompilererrorhandler(v, CompilerError);
  // sq_seterrorhandler pops this closure, so the stack height is unchanged.
  sq_newclosure(v, PrintError, 0);
  sq_seterrorhandler(v);
}
