// The base library (root-table functions) and the default delegates of every type.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "squirrel/sqvm.h"


// Provides the functions that scripts see without importing anything: the root-table functions,
// and the method tables used as default delegates for the built-in value types. The usual
// convention is that a function reads its arguments from the VM stack, where slot 1 holds `this`,
// and returns 1 when its result is on top, 0 for no result, or SQ_ERROR once an error is set. The
// SQRegFunction arrays bind script names to these functions along with an argument count and a
// type mask. RegisterFuncs copies one such array into the root table, while MakeDelegate turns the
// others into delegate tables. Many bodies cast their arguments without testing them, so an array
// entry and its function must be changed together.
static bool StrToNum(const SQChar* s, SQObjectPtr& res) {
  const SQChar* end = nullptr;
  // A '.' anywhere selects strtod and a float result; otherwise the text is read as a base-10
  // integer.
  if (std::strchr(s, '.')) {
    char* e;
    double d = std::strtod(s, &e);
    end = e;
    // The end pointer stays at the start only when nothing could be parsed. Trailing text is
    // accepted, so "1.5kg" gives 1.5.
    if (end == s) return false;
    res = static_cast<SQFloat>(d);
  } else {
    char* e;
    errno = 0;
    long long l = std::strtoll(s, &e, 10);
    end = e;
    if (end == s) return false;
    // Clamps to the 32-bit range instead of wrapping, so "3000000000" becomes 2147483647. Text too
    // long even for long long is already saturated by strtoll and ends at the same limits.
    if (l > INT32_MAX) l = INT32_MAX;
    if (l < INT32_MIN) l = INT32_MIN;
    res = static_cast<SQInteger>(l);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Root table functions

static SQInteger base_dummy(HSQUIRRELVM) { return 0; }

static SQInteger base_collectgarbage(HSQUIRRELVM v) {
  sq_pushinteger(v, sq_collectgarbage(v));
  return 1;
}

static SQInteger base_getroottable(HSQUIRRELVM v) { v->Push(v->_roottable); return 1; }
static SQInteger base_getconsttable(HSQUIRRELVM v) { v->Push(v->_sharedstate->_consts); return 1; }

static SQInteger base_setroottable(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 2);
  if (SQ_FAILED(sq_setroottable(v))) return SQ_ERROR;
  (void)o;
  return 0;
}

static SQInteger base_setconsttable(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_setconsttable(v))) return SQ_ERROR;
  return 0;
}

// The API takes the handler from the top of the stack. That is the script's argument because the
// registration demands exactly two values, `this` included.
static SQInteger base_seterrorhandler(HSQUIRRELVM v) { sq_seterrorhandler(v); return 0; }
static SQInteger base_setdebughook(HSQUIRRELVM v) { sq_setdebughook(v); return 0; }

static SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
  // The test is on the type and not on the value: null turns debug info off, and a value of
  // another type turns it on.
  sq_enabledebuginfo(v, sqtype(StackGet(v, 2)) != OT_NULL ? SQTrue : SQFalse);
  return 0;
}

// Builds a table with the slots func, src, line and locals for one call level. A level that does
// not exist gives no result, so the script receives null and can use that to end a walk up the
// stack.
static SQInteger base_getstackinfos(HSQUIRRELVM v) {
  SQInteger level;
  SQStackInfos si;
  sq_getinteger(v, -1, &level);
  if (SQ_SUCCEEDED(sq_stackinfos(v, level, &si))) {
    const SQChar* fn = si.funcname ? si.funcname : "unknown";
    const SQChar* src = si.source ? si.source : "unknown";
    sq_newtable(v);
    sq_pushstring(v, "func", -1);
    sq_pushstring(v, fn, -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "src", -1);
    sq_pushstring(v, src, -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "line", -1);
    sq_pushinteger(v, si.line);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "locals", -1);
    // From here the stack holds the result table, the key "locals" and this new table. The key
    // waits underneath until the closing sq_newslot joins the two.
    sq_newtable(v);
    SQInteger seq = 0;
    const SQChar* name;
    // On success sq_getlocal pushes the local's value and returns its name; a null name ends the
    // walk with nothing pushed.
    while ((name = sq_getlocal(v, static_cast<SQUnsignedInteger>(level), static_cast<SQUnsignedInteger>(seq)))) {
      sq_pushstring(v, name, -1);
      // A slot needs the key below the value, but the value was pushed first, so it is copied
      // above the name. The stack is then locals, value, name, value, which puts the locals table
      // at -4.
      sq_push(v, -2);
      sq_newslot(v, -4, SQFalse);
      // sq_newslot consumed the name and the copy; this drops the original value so that the
      // locals table is on top again for the next round.
      sq_pop(v, 1);
      seq++;
    }
    sq_newslot(v, -3, SQFalse);
    return 1;
  }
  return 0;
}

static SQInteger base_assert(HSQUIRRELVM v) {
  SQBool b;
  // Goes by the truth value, so the argument does not have to be a bool.
  sq_tobool(v, 2, &b);
  if (!b) return sq_throwerror(v, "assertion failed");
  return 0;
}

static SQInteger base_print(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 2), s;
  // Converting to a string can run a script's _tostring metamethod, which is why printing can
  // fail.
  if (!v->ToString(o, s)) return SQ_ERROR;
  // The text is passed as an argument to "%s", so percent signs in it are printed and not read as
  // format codes. The print function is optional, and without one the output is dropped.
  if (v->_sharedstate->_printfunc) v->_sharedstate->_printfunc(v, "%s", _stringval(s));
  return 0;
}

static SQInteger base_compilestring(HSQUIRRELVM v) {
  SQInteger nargs = sq_gettop(v);
  const SQChar* src = nullptr;
  const SQChar* name = "unnamedbuffer";
  sq_getstring(v, 2, &src);
  // The length is passed along with the pointer, so the compiler does not depend on a terminator
  // to find the end of the source.
  SQInteger size = sq_getsize(v, 2);
  if (nargs > 2) sq_getstring(v, 3, &name);
  // On success the compiled function is left on top of the stack and becomes the result; it has
  // not been run yet.
  if (SQ_SUCCEEDED(sq_compilebuffer(v, src, size, name, SQFalse))) return 1;
  return SQ_ERROR;
}

static SQInteger base_newthread(HSQUIRRELVM v) {
  SQObjectPtr func = StackGet(v, 2);
  if (sqtype(func) != OT_CLOSURE) return sq_throwerror(v, "a script function is required to create a thread");
  // Twice the function's own stack need plus 2, with a floor of 12: a need of 10 gives 22, while a
  // need of 3 gives 8 and is raised to 12.
  SQInteger stksize = (_closure(func)->Proto()->_stacksize << 1) + 2;
  if (stksize < 12) stksize = 12;
  HSQUIRRELVM newv = sq_newthread(v, stksize);
  // sq_newthread pushed the new thread, so the function is now at -2. Moving it makes it the first
  // value on the thread's own stack, where thread_call later looks for it.
  sq_move(newv, v, -2);
  return 1;
}

// The value handed to the waker is the top of the stack: the argument, or `this` without one.
static SQInteger base_suspend(HSQUIRRELVM v) { return sq_suspendvm(v); }

static SQInteger base_array(HSQUIRRELVM v) {
  SQInteger size = tointeger(StackGet(v, 2));
  // Both limits are checked before anything is allocated. A size of 0 is valid and gives an empty
  // array.
  if (size < 0) return sq_throwerror(v, "negative size");
  if (size > SQ_MAX_ARRAY_LENGTH) return sq_throwerror(v, "not enough memory");
  SQArray* a = SQArray::Create(v->_sharedstate, size);
  SQObjectPtr ap(a);
  if (sq_gettop(v) > 2) {
    SQObjectPtr fill = StackGet(v, 3);
    // Each slot gets the same value, not a clone: array(3, {}) holds one table three times, and a
    // change through one slot shows in the others.
    for (auto& e : a->_values) e = fill;
  }
  v->Push(ap);
  return 1;
}

static SQInteger base_type(HSQUIRRELVM v) {
  SQObjectPtr& o = StackGet(v, 2);
  v->Push(SQObjectPtr(SQStr(v, GetTypeName(o))));
  return 1;
}

// The count includes `this`: a positive number must match exactly, a negative one is a minimum,
// and 0 turns the check off. The mask has one entry per position, with '.' for any type and '|'
// between alternatives. For example, -2 with ".ss" requires one string and checks a second one if
// it is given. The entry with a null name ends the list.
static const SQRegFunction base_funcs[] = {
    {"seterrorhandler", base_seterrorhandler, 2, nullptr},
    {"setdebughook", base_setdebughook, 2, nullptr},
    {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
    {"getstackinfos", base_getstackinfos, 2, ".n"},
    {"getroottable", base_getroottable, 1, nullptr},
    {"setroottable", base_setroottable, 2, nullptr},
    {"getconsttable", base_getconsttable, 1, nullptr},
    {"setconsttable", base_setconsttable, 2, nullptr},
    {"assert", base_assert, 2, nullptr},
    {"print", base_print, 2, nullptr},
    {"compilestring", base_compilestring, -2, ".ss"},
    {"newthread", base_newthread, 2, ".c"},
    {"suspend", base_suspend, -1, nullptr},
    {"array", base_array, -2, ".n"},
    {"type", base_type, 2, nullptr},
    {"dummy", base_dummy, 0, nullptr},
    {"collectgarbage", base_collectgarbage, 1, "t"},
    {nullptr, nullptr, 0, nullptr}};

// Expects the target table on top of the stack and leaves it there, since each round pushes a name
// and a closure and sq_newslot removes both.
static void RegisterFuncs(HSQUIRRELVM v, const SQRegFunction* funcs) {
  for (SQInteger i = 0; funcs[i].name; i++) {
    sq_pushstring(v, funcs[i].name, -1);
    sq_newclosure(v, funcs[i].f, 0);
    sq_setnativeclosurename(v, -1, funcs[i].name);
    // Applies to the native closure on top of the stack, so it has to come before sq_newslot takes
    // the closure away.
    sq_setparamscheck(v, funcs[i].nparamscheck, funcs[i].typemask);
    sq_newslot(v, -3, SQFalse);
  }
}

// Adds the functions and three constants to the current root table and leaves the stack as it
// found it. The two size constants are in bytes.
void sq_base_register(HSQUIRRELVM v) {
  sq_pushroottable(v);
  RegisterFuncs(v, base_funcs);
  sq_pushstring(v, "_version_", -1);
  sq_pushstring(v, SQUIRREL_VERSION, -1);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "_charsize_", -1);
  sq_pushinteger(v, static_cast<SQInteger>(sizeof(SQChar)));
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "_intsize_", -1);
  sq_pushinteger(v, static_cast<SQInteger>(sizeof(SQInteger)));
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

// ---------------------------------------------------------------------------------------------
// Shared delegate methods

static SQInteger default_delegate_len(HSQUIRRELVM v) {
  v->Push(SQObjectPtr(sq_getsize(v, 1)));
  return 1;
}

// tointeger()/tofloat() of numbers, bools and strings (strings parse as the C library does).
static SQInteger ConvertNumber(HSQUIRRELVM v, bool toFloat) {
  SQObjectPtr& o = StackGet(v, 1);
  SQObjectPtr num;
  switch (sqtype(o)) {
    case OT_STRING:
      if (!StrToNum(_stringval(o), num)) return sq_throwerror(v, "cannot convert the string");
      break;
    case OT_INTEGER: case OT_FLOAT: num = o; break;
    // Bools are turned into 1 or 0 first, so that the conversion below deals only with numbers.
    case OT_BOOL: num = static_cast<SQInteger>(_integer(o) ? 1 : 0); break;
    // Other types yield null and not an error.
    default: v->Push(SQObjectPtr()); return 1;
  }
  // The target type is applied after parsing, so the text form does not decide the result type:
  // "7.9".tointeger() parses a float and gives 7, and "7".tofloat() gives 7.0.
  if (toFloat) v->Push(SQObjectPtr(tofloat(num)));
  else v->Push(SQObjectPtr(tointeger(num)));
  return 1;
}
static SQInteger default_delegate_tofloat(HSQUIRRELVM v) { return ConvertNumber(v, true); }
static SQInteger default_delegate_tointeger(HSQUIRRELVM v) { return ConvertNumber(v, false); }

static SQInteger default_delegate_tostring(HSQUIRRELVM v) {
  sq_tostring(v, 1);
  return 1;
}

static SQInteger obj_delegate_weakref(HSQUIRRELVM v) {
  sq_weakref(v, 1);
  return 1;
}

// Index -1 is `this` because the registration allows no further argument. SQ_OK is 0, so success
// also means that no value is returned.
static SQInteger obj_clear(HSQUIRRELVM v) { return sq_clear(v, -1); }

static SQInteger number_delegate_tochar(HSQUIRRELVM v) {
  SQObjectPtr& o = StackGet(v, 1);
  // Keeps just the part of the number that fits a character: 65 gives "A", and so does 321, which
  // is 256 + 65, with 8-bit characters.
  SQChar c = static_cast<SQChar>(tointeger(o));
  // The length is given explicitly because c is a lone character with no terminator after it.
  v->Push(SQObjectPtr(SQStr(v, &c, 1)));
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Table

static SQInteger table_rawdelete(HSQUIRRELVM v) {
  // SQTrue asks for the deleted value to be pushed, and that value is the result.
  if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue))) return SQ_ERROR;
  return 1;
}

// Serves tables, classes and instances alike. With exactly two values on the stack, the key is on
// top and the container is at -2; the lookup bypasses delegates and metamethods. A failed lookup
// is answered with false and not with an error.
static SQInteger container_rawexists(HSQUIRRELVM v) {
  if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
    sq_pushbool(v, SQTrue);
    return 1;
  }
  sq_pushbool(v, SQFalse);
  return 1;
}

// The stack is container, key, value, so the container is at -3. The SQ_OK of a successful store
// doubles as "no result".
static SQInteger table_rawset(HSQUIRRELVM v) { return sq_rawset(v, -3); }

static SQInteger table_rawget(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_rawget(v, -2)) ? 1 : SQ_ERROR; }

static const SQRegFunction table_delegate_funcs[] = {
    {"len", default_delegate_len, 1, "t"},
    {"rawget", table_rawget, 2, "t"},
    {"rawset", table_rawset, 3, "t"},
    {"rawdelete", table_rawdelete, 2, "t"},
    {"rawin", container_rawexists, 2, "t"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {"clear", obj_clear, 1, "."},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------------------------
// Array

static SQInteger array_append(HSQUIRRELVM v) { return sq_arrayappend(v, -2); }

static SQInteger array_extend(HSQUIRRELVM v) {
  SQObjectPtr a = StackGet(v, 1), b = StackGet(v, 2);
  // Compares against the room that is left instead of adding the two sizes, so the test itself
  // cannot overflow.
  if (_array(b)->Size() > SQ_MAX_ARRAY_LENGTH - _array(a)->Size()) return sq_throwerror(v, "not enough memory");
  // The source is copied first because a.extend(a) would otherwise append to the vector being
  // iterated, and growth invalidates its iterators. With the copy, [1, 2] extended by itself
  // becomes [1, 2, 1, 2].
  std::vector<SQObjectPtr> copy = _array(b)->_values;
  for (auto& e : copy) _array(a)->_values.push_back(e);
  return 0;
}

static SQInteger array_reverse(HSQUIRRELVM v) { return sq_arrayreverse(v, -1); }

// SQTrue makes the removed element the result; an empty array is reported as an error.
static SQInteger array_pop(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR; }

static SQInteger array_top(HSQUIRRELVM v) {
  SQObjectPtr& o = StackGet(v, 1);
  if (_array(o)->Size() > 0) {
    v->Push(_array(o)->_values.back());
    return 1;
  }
  return sq_throwerror(v, "top() on a empty array");
}

static SQInteger array_insert(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 1), idx = StackGet(v, 2), val = StackGet(v, 3);
  auto& vals = _array(o)->_values;
  SQInteger i = tointeger(idx);
  // An index equal to the size is allowed and appends: with 3 elements, 0 to 3 are valid.
  // array_remove stops one lower because it needs an existing element.
  if (i < 0 || i > static_cast<SQInteger>(vals.size())) return sq_throwerror(v, "index out of range");
  if (static_cast<SQInteger>(vals.size()) >= SQ_MAX_ARRAY_LENGTH) return sq_throwerror(v, "not enough memory");
  vals.insert(vals.begin() + i, val);
  return 0;
}

static SQInteger array_remove(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 1), idx = StackGet(v, 2);
  if (!(sqtype(idx) & SQOBJECT_NUMERIC)) return sq_throwerror(v, "wrong type");
  auto& vals = _array(o)->_values;
  SQInteger i = tointeger(idx);
  if (i < 0 || i >= static_cast<SQInteger>(vals.size())) return sq_throwerror(v, "idx out of range");
  // Takes its own reference before erase, which shifts the later elements down over this slot.
  SQObjectPtr val = vals[i];
  vals.erase(vals.begin() + i);
  v->Push(val);
  return 1;
}

static SQInteger array_resize(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 1), nsize = StackGet(v, 2), fill;
  if (!(sqtype(nsize) & SQOBJECT_NUMERIC)) return sq_throwerror(v, "size must be a number");
  // Without a third value, fill keeps its default of null.
  if (sq_gettop(v) > 2) fill = StackGet(v, 3);
  SQInteger n = tointeger(nsize);
  if (n < 0) return sq_throwerror(v, "negative size");
  if (n > SQ_MAX_ARRAY_LENGTH) return sq_throwerror(v, "not enough memory");
  auto& vals = _array(o)->_values;
  // The old size must be read before resizing, so that just the added slots receive the fill
  // value. Going from 2 to 5 fills slots 2 to 4; when shrinking, the loop does not run.
  size_t old = vals.size();
  vals.resize(static_cast<size_t>(n));
  for (size_t i = old; i < vals.size(); i++) vals[i] = fill;
  return 0;
}

// The 2.2 sort: recursive quicksort with the first element as pivot. Equal elements and the
// number of comparator calls come out as they do in the original.
static bool SortCompare(HSQUIRRELVM v, const SQObjectPtr& a, const SQObjectPtr& b, SQInteger func, SQInteger& ret) {
  // A negative func selects the built-in ordering; otherwise it is the stack slot of the script's
  // comparator. The return value tells whether the comparison worked, and the order itself goes
  // into ret.
  if (func < 0) {
    if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER) {
      // ObjCmp of two integers: their wrapped difference.
      ret = static_cast<SQInteger>(static_cast<uint32_t>(_integer(a)) - static_cast<uint32_t>(_integer(b)));
      return true;
    }
    if (!v->ObjCmp(a, b, ret)) return false;
    return true;
  }
  // What sq_call does, with the result read directly instead of pushed.
  SQInteger top = sq_gettop(v);
  // Held in a local so that the closure stays referenced for the whole call.
  SQObjectPtr closure = StackGet(v, func);
  v->Push(closure);
  // The comparator runs with the root table as `this`, which is why two operands make three
  // arguments. The call's base, _top - 3, points at this value.
  v->Push(v->_roottable);
  v->Push(a);
  v->Push(b);
  SQObjectPtr r;
  if (!v->Call(closure, 3, v->_top - 3, r, false)) {
    v->Pop(3);
    // A string error is passed on unchanged; an error of another type is replaced by this message.
    if (sqtype(v->_lasterror) != OT_STRING) v->Raise_Error("compare func failed");
    sq_settop(v, top);
    return false;
  }
  if (!v->_suspended) v->Pop(3);
  // A fractional result is cut to an integer, and a result that is not a number counts as equal.
  if (sqtype(r) & SQOBJECT_NUMERIC) ret = tointeger(r);
  else ret = 0;
  sq_settop(v, top);
  return true;
}

// Ranges still to sort are kept on an explicit stack, left part first, so that the comparator
// sees the calls of the recursive algorithm without the native stack growing with the array.
static bool QSort(HSQUIRRELVM v, SQObjectPtr& arr, SQInteger l0, SQInteger r0, SQInteger func) {
  std::vector<std::pair<SQInteger, SQInteger>> pending;
  pending.emplace_back(l0, r0);
  SQArray* a = _array(arr);
  while (!pending.empty()) {
    auto [l, r] = pending.back();
    pending.pop_back();
    // Ranges of zero or one element are done. Empty ones arise when the pivot ends up at an edge,
    // for example j == l giving (l, l - 1).
    if (l >= r) continue;
    SQInteger i = l, j = r + 1;
    SQInteger ret;
    // The comparator is script code and can resize the array between steps, so the size is read
    // again here and not remembered from the start.
    if (l >= a->Size() || r >= a->Size()) return v->Raise_Error("array resized during sort");
    // A copy and not a reference into the vector, because the comparator may cause the elements to
    // be reallocated.
    SQObjectPtr pivot = a->_values[l];
    // i moves right over elements not greater than the pivot, and j moves left over greater ones.
    // For [3, 1, 4, 2] the pivot is 3: i stops at the 4 and j at the 2, which are swapped to [3,
    // 1, 2, 4]. Then i stops at index 3 and j at index 2, so they have crossed. Swapping slot 0
    // with slot 2 gives [2, 1, 3, 4], and the ranges (3, 3) and (0, 1) remain.
    for (;;) {
      do {
        ++i;
        // Leaves the scan when no element in the range is greater than the pivot; the loop
        // condition is not evaluated in that case.
        if (i > r) break;
        if (i >= a->Size()) return v->Raise_Error("array resized during sort");
        SQObjectPtr ai = a->_values[i];
        if (!SortCompare(v, ai, pivot, func, ret)) return false;
      } while (ret <= 0);
      do {
        --j;
        // With a consistent comparator, j stops at l at the latest, since the pivot there equals
        // itself. One that calls an element greater than itself would let j run off the front.
        if (j < 0) return v->Raise_Error("Invalid qsort, probably compare function defect");
        if (j >= a->Size()) return v->Raise_Error("array resized during sort");
        SQObjectPtr aj = a->_values[j];
        if (!SortCompare(v, aj, pivot, func, ret)) return false;
      } while (ret > 0);
      if (i >= j) break;
      std::swap(a->_values[i], a->_values[j]);
    }
    if (j >= a->Size()) return v->Raise_Error("array resized during sort");
    // j is now on the last element that is not greater than the pivot, so this swap puts the pivot
    // in its final place. Both remaining ranges leave it out.
    std::swap(a->_values[l], a->_values[j]);
    // The right part is pushed first because the stack hands back the latest entry first.
    pending.emplace_back(j + 1, r);
    pending.emplace_back(l, j - 1);
  }
  return true;
}

static SQInteger array_sort(HSQUIRRELVM v) {
  SQInteger func = -1;
  SQObjectPtr o = StackGet(v, 1);
  // With fewer than two elements there is nothing to compare, and the comparator is not called.
  if (_array(o)->Size() > 1) {
    if (sq_gettop(v) == 2 && (sqtype(StackGet(v, 2)) == OT_CLOSURE || sqtype(StackGet(v, 2)) == OT_NATIVECLOSURE))
      func = 2;
    // QSort takes an inclusive right bound, hence Size() - 1.
    if (!QSort(v, o, 0, _array(o)->Size() - 1, func)) return SQ_ERROR;
  }
  return 0;
}

// The [start, end) range of slice(start [, end]) on a sequence of `len` elements; negative
// positions count from the end. A start still negative after that is out of range.
static bool SliceRange(HSQUIRRELVM v, SQInteger len, SQInteger& sidx, SQInteger& eidx) {
  sidx = 0;
  eidx = len;
  // The stack count includes `this`, so more than 1 means that a start was given and more than 2
  // that an end was given too.
  if (sq_gettop(v) > 1) sidx = tointeger(StackGet(v, 2));
  if (sq_gettop(v) > 2) eidx = tointeger(StackGet(v, 3));
  // With 5 elements, slice(1, -1) turns the end into 4 and covers elements 1 to 3; slice(-3) turns
  // the start into 2 and runs to the end.
  if (sidx < 0) sidx = len + sidx;
  if (eidx < 0) eidx = len + eidx;
  // Equal positions pass and give an empty slice. The comma expression sets the error and then
  // yields false.
  if (eidx < sidx) return sq_throwerror(v, "wrong indexes"), false;
  // Together with the previous check this gives 0 <= sidx <= eidx <= len, which both slice
  // functions rely on when they index without further tests.
  if (eidx > len || sidx < 0) return sq_throwerror(v, "slice out of range"), false;
  return true;
}

static SQInteger array_slice(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 1);
  SQInteger sidx, eidx;
  if (!SliceRange(v, _array(o)->Size(), sidx, eidx)) return SQ_ERROR;
  SQArray* arr = SQArray::Create(v->_sharedstate, eidx - sidx);
  SQObjectPtr ap(arr);
  // The copy is shallow: elements that are tables or arrays are shared between the two arrays.
  for (SQInteger i = sidx; i < eidx; i++) arr->_values[i - sidx] = _array(o)->_values[i];
  v->Push(ap);
  return 1;
}

// The masks also cover optional arguments, which are checked when present: sort accepts no
// comparator, but one that is given must be a closure.
static const SQRegFunction array_delegate_funcs[] = {
    {"len", default_delegate_len, 1, "a"},
    {"append", array_append, 2, "a"},
    {"extend", array_extend, 2, "aa"},
    {"push", array_append, 2, "a"},
    {"pop", array_pop, 1, "a"},
    {"top", array_top, 1, "a"},
    {"insert", array_insert, 3, "an"},
    {"remove", array_remove, 2, "an"},
    {"resize", array_resize, -2, "an"},
    {"reverse", array_reverse, 1, "a"},
    {"sort", array_sort, -1, "ac"},
    {"slice", array_slice, -1, "ann"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {"clear", obj_clear, 1, "."},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------------------------
// String

static SQInteger string_slice(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 1);
  SQInteger sidx, eidx;
  if (!SliceRange(v, _string(o)->_len, sidx, eidx)) return SQ_ERROR;
  // The length is passed because a slice that ends before the string does has no terminator of its
  // own.
  v->Push(SQObjectPtr(SQStr(v, _stringval(o) + sidx, eidx - sidx)));
  return 1;
}

static SQInteger string_find(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v), start_idx = 0;
  const SQChar* str;
  const SQChar* substr;
  if (top > 1 && SQ_SUCCEEDED(sq_getstring(v, 1, &str)) && SQ_SUCCEEDED(sq_getstring(v, 2, &substr))) {
    if (top > 2) sq_getinteger(v, 3, &start_idx);
    SQInteger len = sq_getsize(v, 1);
    // A start outside the string gives null just like a failed search, not an error. A start equal
    // to the length is outside too, so searching an empty string always gives null.
    if (len > start_idx && start_idx >= 0) {
      const SQChar* ret = std::strstr(&str[start_idx], substr);
      if (ret) {
        // The position counts from the beginning of the string and not from the start index:
        // "banana".find("an", 2) gives 3.
        sq_pushinteger(v, static_cast<SQInteger>(ret - str));
        return 1;
      }
    }
    return 0;
  }
  return sq_throwerror(v, "invalid param");
}

static SQInteger string_case(HSQUIRRELVM v, bool upper) {
  SQObjectPtr o = StackGet(v, 1);
  SQInteger len = _string(o)->_len;
  // The scratch pad is a buffer belonging to the shared state, so the result must be turned into a
  // string before something else uses the pad.
  SQChar* s = v->_sharedstate->GetScratchPad(len);
  for (SQInteger i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(_stringval(o)[i]);
    // Changes the ASCII letters and leaves other bytes as they are, whatever the locale.
    if (upper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    s[i] = static_cast<SQChar>(c);
  }
  v->Push(SQObjectPtr(SQStr(v, s, len)));
  return 1;
}
static SQInteger string_tolower(HSQUIRRELVM v) { return string_case(v, false); }
static SQInteger string_toupper(HSQUIRRELVM v) { return string_case(v, true); }

static const SQRegFunction string_delegate_funcs[] = {
    {"len", default_delegate_len, 1, "s"},
    {"tointeger", default_delegate_tointeger, 1, "s"},
    {"tofloat", default_delegate_tofloat, 1, "s"},
    {"tostring", default_delegate_tostring, 1, "."},
    {"slice", string_slice, -1, " s n  n"},
    {"find", string_find, -2, "s s n "},
    {"tolower", string_tolower, 1, "s"},
    {"toupper", string_toupper, 1, "s"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// The masks accept bools as well as numbers, in line with the cases ConvertNumber handles.
static const SQRegFunction number_delegate_funcs[] = {
    {"tointeger", default_delegate_tointeger, 1, "n|b"},
    {"tofloat", default_delegate_tofloat, 1, "n|b"},
    {"tostring", default_delegate_tostring, 1, "."},
    {"tochar", number_delegate_tochar, 1, "n|b"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------------------------
// Closures

static SQInteger closure_pcall(HSQUIRRELVM v) {
  // The closure is in slot 1 and the rest are its arguments, starting with the `this` to use. For
  // f.pcall(env, 1, 2) the stack holds 4 values and 3 are passed. The final SQFalse keeps the
  // error handler from being called, which is the difference from closure_call.
  return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQFalse)) ? 1 : SQ_ERROR;
}

static SQInteger closure_call(HSQUIRRELVM v) {
  return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQTrue)) ? 1 : SQ_ERROR;
}

static SQInteger closure_acall_impl(HSQUIRRELVM v, SQBool raiseerror) {
  // The array carries the whole argument list including `this`, so [env, 1, 2] makes the same call
  // as f.call(env, 1, 2).
  SQObjectPtr arr = StackGet(v, 2);
  SQInteger nparams = _array(arr)->Size();
  // The value stack never moves; an argument list that would not fit is refused.
  if (v->_top + nparams + 2 * MIN_STACK_OVERHEAD > MAX_STACK_SLOTS - 4096) return sq_throwerror(v, "too many arguments");
  // sq_call expects the closure directly below its arguments, so it is pushed again ahead of the
  // unpacked elements.
  v->Push(StackGet(v, 1));
  for (SQInteger i = 0; i < nparams; i++) v->Push(_array(arr)->_values[i]);
  return SQ_SUCCEEDED(sq_call(v, nparams, SQTrue, raiseerror)) ? 1 : SQ_ERROR;
}
static SQInteger closure_acall(HSQUIRRELVM v) { return closure_acall_impl(v, SQTrue); }
static SQInteger closure_pacall(HSQUIRRELVM v) { return closure_acall_impl(v, SQFalse); }

static SQInteger closure_bindenv(HSQUIRRELVM v) {
  // sq_bindenv takes the environment from the stack and pushes a new closure bound to it; the
  // original closure keeps its own environment.
  if (SQ_FAILED(sq_bindenv(v, 1))) return SQ_ERROR;
  return 1;
}

// Writes into the table on top of the stack and leaves it there, so callers must not leave other
// values above it between calls.
static void NewSlotStr(HSQUIRRELVM v, const char* key, const SQObjectPtr& val) {
  SQObjectPtr t = v->Top();
  _table(t)->NewSlot(SQObjectPtr(SQStr(v, key)), val);
}

static SQInteger closure_getinfos(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 1);
  SQObjectPtr res(SQTable::Create(v->_sharedstate, 4));
  // Pushed before it is filled, because NewSlotStr finds its target there and because it is also
  // the return value.
  v->Push(res);
  if (sqtype(o) == OT_CLOSURE) {
    SQFunctionProto* f = _closure(o)->Proto();
    // Varargs take one extra entry: two stored names plus varargs give an array of 3 with "..." in
    // its last slot.
    SQInteger nparams = static_cast<SQInteger>(f->_parameters.size()) + (f->_varparams ? 1 : 0);
    SQObjectPtr params(SQArray::Create(v->_sharedstate, nparams));
    for (size_t n = 0; n < f->_parameters.size(); n++) _array(params)->_values[n] = f->_parameters[n];
    if (f->_varparams) _array(params)->_values[nparams - 1] = SQObjectPtr(SQStr(v, "...", -1));
    NewSlotStr(v, "native", SQObjectPtr(false));
    NewSlotStr(v, "name", f->_name);
    NewSlotStr(v, "src", f->_sourcename);
    NewSlotStr(v, "parameters", params);
    NewSlotStr(v, "varargs", SQObjectPtr(f->_varparams));
  } else {
    SQNativeClosure* nc = _nativeclosure(o);
    NewSlotStr(v, "native", SQObjectPtr(true));
    NewSlotStr(v, "name", nc->_name);
    NewSlotStr(v, "paramscheck", SQObjectPtr(nc->_nparamscheck));
    // Stays null when the native closure has no type mask; otherwise it becomes an array with one
    // mask per checked position.
    SQObjectPtr typecheck;
    if (!nc->_typecheck.empty()) {
      typecheck = SQArray::Create(v->_sharedstate, static_cast<SQInteger>(nc->_typecheck.size()));
      for (size_t n = 0; n < nc->_typecheck.size(); n++) _array(typecheck)->_values[n] = SQObjectPtr(nc->_typecheck[n]);
    }
    NewSlotStr(v, "typecheck", typecheck);
  }
  return 1;
}

static const SQRegFunction closure_delegate_funcs[] = {
    {"call", closure_call, -1, "c"},
    {"pcall", closure_pcall, -1, "c"},
    {"acall", closure_acall, 2, "ca"},
    {"pacall", closure_pacall, 2, "ca"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {"bindenv", closure_bindenv, 2, "c x|y|t"},
    {"getinfos", closure_getinfos, 1, "c"},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------------------------
// Generators and threads

static SQInteger generator_getstatus(HSQUIRRELVM v) {
  SQObjectPtr& o = StackGet(v, 1);
  switch (_generator(o)->_state) {
    case SQGenerator::eSuspended: v->Push(SQObjectPtr(SQStr(v, "suspended"))); break;
    case SQGenerator::eRunning: v->Push(SQObjectPtr(SQStr(v, "running"))); break;
    case SQGenerator::eDead: v->Push(SQObjectPtr(SQStr(v, "dead"))); break;
  }
  return 1;
}

static const SQRegFunction generator_delegate_funcs[] = {
    {"getstatus", generator_getstatus, 1, "g"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr}};

// Hands the value a thread returned or suspended with to the caller, or its error; a thread
// that finished keeps only its function.
static SQInteger ThreadResult(HSQUIRRELVM v, HSQUIRRELVM th, SQRESULT result) {
  if (SQ_SUCCEEDED(result)) {
    sq_move(v, th, -1);
    // The value now lives on the caller's stack, so the thread's copy is removed.
    sq_pop(th, 1);
    // An idle thread has finished, and cutting its stack back to the function lets it be called
    // again. A suspended thread must keep its stack, since wakeup continues from it.
    if (sq_getvmstate(th) == SQ_VMSTATE_IDLE) sq_settop(th, 1);
    return 1;
  }
  // The thread's error, with the position where the thread raised it.
  v->_lasterror = th->_lasterror;
  v->_lasterrorsource = th->_lasterrorsource;
  v->_lasterrorline = th->_lasterrorline;
  v->_errorposnoted = sqtype(th->_lasterrorsource) == OT_STRING;
  // A failed thread is also cut back to its function, dropping whatever the aborted call left
  // behind.
  sq_settop(th, 1);
  return SQ_ERROR;
}

static SQInteger thread_call(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 1);
  if (sqtype(o) != OT_THREAD) return sq_throwerror(v, "wrong parameter");
  // This counts the thread object in slot 1, whose place is taken by the root table pushed as
  // `this`. For th.call(7, 8) the count is 3, and the thread receives the root table, 7 and 8.
  SQInteger nparams = sq_gettop(v);
  HSQUIRRELVM th = _thread(o);
  // Suspended threads are refused as well; they have to be continued through wakeup.
  if (sq_getvmstate(th) != SQ_VMSTATE_IDLE) return sq_throwerror(v, "cannot call a running thread");
  // The thread's own closure is the first value on its stack.
  if (sq_gettop(th) < 1) return sq_throwerror(v, "the thread has no function");
  // Pushes a copy of the function, so that the original stays in slot 1 for a later call.
  sq_push(th, 1);
  sq_pushroottable(th);
  for (SQInteger i = 2; i < nparams + 1; i++) sq_move(th, v, i);
  // The thread's error handler is not called; ThreadResult passes the error on to the calling VM
  // instead.
  return ThreadResult(v, th, sq_call(th, nparams, SQTrue, SQFalse));
}

static SQInteger thread_wakeup(HSQUIRRELVM v) {
  SQObjectPtr o = StackGet(v, 1);
  if (sqtype(o) != OT_THREAD) return sq_throwerror(v, "wrong parameter");
  HSQUIRRELVM th = _thread(o);
  SQInteger state = sq_getvmstate(th);
  if (state != SQ_VMSTATE_SUSPENDED) {
    if (state == SQ_VMSTATE_IDLE) return sq_throwerror(v, "cannot wakeup a idle thread");
    return sq_throwerror(v, "cannot wakeup a running thread");
  }
  // The value is optional, and arguments after the first are not passed on. It becomes the result
  // of the suspend() call at which the thread stopped.
  SQInteger wakeupret = sq_gettop(v) > 1 ? 1 : 0;
  if (wakeupret) sq_move(th, v, 2);
  return ThreadResult(v, th, sq_wakeupvm(th, wakeupret, SQTrue, SQFalse));
}

static SQInteger thread_getstatus(HSQUIRRELVM v) {
  SQObjectPtr& o = StackGet(v, 1);
  switch (sq_getvmstate(_thread(o))) {
    // Idle covers a thread that has not been started as well as one that has finished.
    case SQ_VMSTATE_IDLE: sq_pushstring(v, "idle", -1); break;
    case SQ_VMSTATE_RUNNING: sq_pushstring(v, "running", -1); break;
    case SQ_VMSTATE_SUSPENDED: sq_pushstring(v, "suspended", -1); break;
    default: return sq_throwerror(v, "internal VM error");
  }
  return 1;
}

static const SQRegFunction thread_delegate_funcs[] = {
    {"call", thread_call, -1, "v"},
    {"wakeup", thread_wakeup, -1, "v"},
    {"getstatus", thread_getstatus, 1, "v"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------------------------
// Classes, instances, weak references

static SQInteger class_getattributes(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getattributes(v, -2)) ? 1 : SQ_ERROR; }
// The stack is class, member key, new attributes, so the class is at -3; class_getattributes has
// one value fewer and uses -2.
static SQInteger class_setattributes(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_setattributes(v, -3)) ? 1 : SQ_ERROR; }
// Creates the instance without running the class constructor.
static SQInteger class_instance(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_createinstance(v, -1)) ? 1 : SQ_ERROR; }

static const SQRegFunction class_delegate_funcs[] = {
    {"getattributes", class_getattributes, 2, "y."},
    {"setattributes", class_setattributes, 3, "y.."},
    {"rawin", container_rawexists, 2, "y"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {"instance", class_instance, 1, "y"},
    {nullptr, nullptr, 0, nullptr}};

static SQInteger instance_getclass(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getclass(v, 1)) ? 1 : SQ_ERROR; }

static const SQRegFunction instance_delegate_funcs[] = {
    {"getclass", instance_getclass, 1, "x"},
    {"rawin", container_rawexists, 2, "x"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr}};

// Gives the object referred to, or null once that object has been destroyed.
static SQInteger weakref_ref(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getweakrefval(v, 1)) ? 1 : SQ_ERROR; }

static const SQRegFunction weakref_delegate_funcs[] = {
    {"ref", weakref_ref, 1, "r"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr}};

// Does the job of RegisterFuncs for a table that is not on the stack: it creates the objects
// directly from the shared state and returns the finished table to be stored there.
static SQObjectPtr MakeDelegate(SQSharedState* ss, HSQUIRRELVM v, const SQRegFunction* funcs) {
  SQObjectPtr t(SQTable::Create(ss, 0));
  for (SQInteger i = 0; funcs[i].name; i++) {
    SQNativeClosure* nc = SQNativeClosure::Create(ss, funcs[i].f);
    SQObjectPtr ncp(nc);
    nc->_name = SQObjectPtr(SQString::Create(ss, funcs[i].name));
    // The closure is on the stack only because sq_setparamscheck works on the top value; ncp keeps
    // it alive after the pop.
    v->Push(ncp);
    sq_setparamscheck(v, funcs[i].nparamscheck, funcs[i].typemask);
    v->Pop();
    _table(t)->NewSlot(SQObjectPtr(SQString::Create(ss, funcs[i].name)), ncp);
  }
  return t;
}

// Fills one delegate slot of the shared state per value type. The VM passed in lends its stack for
// the registration, and the resulting tables belong to the shared state.
void sq_init_default_delegates(SQSharedState* ss, HSQUIRRELVM v) {
  // The VM's stack is not set up yet: give it room for the registration pushes.
  v->GrowStack(32);
  ss->_table_default_delegate = MakeDelegate(ss, v, table_delegate_funcs);
  ss->_array_default_delegate = MakeDelegate(ss, v, array_delegate_funcs);
  ss->_string_default_delegate = MakeDelegate(ss, v, string_delegate_funcs);
  ss->_number_default_delegate = MakeDelegate(ss, v, number_delegate_funcs);
  ss->_closure_default_delegate = MakeDelegate(ss, v, closure_delegate_funcs);
  ss->_generator_default_delegate = MakeDelegate(ss, v, generator_delegate_funcs);
  ss->_thread_default_delegate = MakeDelegate(ss, v, thread_delegate_funcs);
  ss->_class_default_delegate = MakeDelegate(ss, v, class_delegate_funcs);
  ss->_instance_default_delegate = MakeDelegate(ss, v, instance_delegate_funcs);
  ss->_weakref_default_delegate = MakeDelegate(ss, v, weakref_delegate_funcs);
}
