// The VM's value operations outside the execution loop: error reporting and printing,
// arithmetic and comparison through metamethods, and slot access (get, set, new slot, delete,
// clone) with their delegate fallbacks.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "squirrel/sqvm.h"

#include "squirrel/proto/sqcrt.h"
#include "squirrel/proto/sqopcodes.h"

using namespace sqproto;

// Carries out operations on script values by switching on the operand's type and combining
// built-in behaviour with metamethods and delegates. Each metamethod call works the same way: the
// operands are pushed on the VM stack, the receiving object first, and CallMetaMethod gets the
// number pushed. Failure travels as a false return. Most operations have set _lasterror by then
// through Raise_Error, but a plain missing key in Get just returns false and leaves the error to
// the caller. Get and Set walk delegate chains by recursion and share _delegatedepth to bound it.
#define STK(a) _stack[_stackbase + (a)]

// ---------------------------------------------------------------------------------------------
// Errors and printing

bool SQVM::Raise_Error(const SQChar* fmt, ...) {
  // vsnprintf cuts longer messages to 1023 characters and a terminator. The arguments are
  // formatted before _lasterror changes, so a message may quote text that the old error owns.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return Raise_Error(SQObjectPtr(SQStr(this, buf)));
}

// The other raising functions end here. An error may be any script value, not just a string, and
// the constant false result lets callers write `return Raise_Error(...)`.
bool SQVM::Raise_Error(const SQObjectPtr& desc) {
  _lasterror = desc;
  _notifiedErrors = 0;
  // A new error: its position is that of the loop that first sees it, never an earlier one's.
  _errorposnoted = false;
  _lasterrorsource.Null();
  _lasterrorline = -1;
  return false;
}

void FormatFloatG(SQChar* buf, size_t size, SQFloat f) {
  // The temporary string lives until the end of this statement, so its c_str() stays valid while
  // snprintf copies it. Text longer than size - 1 is cut.
  snprintf(buf, size, "%s", sqcrt::FormatFloatG(f).c_str());
}

void FormatFloatErr(SQChar* buf, size_t size, SQFloat f) {
  snprintf(buf, size, "%s", sqcrt::FormatFloat14G(f).c_str());
}

// Text of a value for error messages. It runs no metamethod, so reporting an error cannot call
// script code: integer 42 gives "42", while a table gives just its type name. Callers put the
// result in an SQObjectPtr so that a reference holds it while they format.
SQString* SQVM::PrintObjVal(const SQObject& o) {
  char buf[64];
  switch (o._type) {
    case OT_STRING: return _string(o);
    case OT_INTEGER: snprintf(buf, sizeof buf, "%d", _integer(o)); return SQStr(this, buf);
    case OT_FLOAT: FormatFloatErr(buf, sizeof buf, _float(o)); return SQStr(this, buf);
    default: return SQStr(this, GetTypeName(o));
  }
}

bool SQVM::Raise_IdxError(const SQObject& o) {
  SQObjectPtr s = PrintObjVal(o);
  // The key is limited to 50 characters, so a huge string key cannot crowd out the rest of the
  // message.
  return Raise_Error("the index '%.50s' does not exist", _stringval(s));
}

// A closure loaded from a stream has no values for the free variables it was written with.
bool SQVM::Raise_MissingOuter(SQInteger idx) {
  // Needs a current call frame that runs a script closure, and an idx within that function's
  // _outervalues.
  const SQFunctionProto* f = _closure(ci->_closure)->Proto();
  const SQObjectPtr& name = f->_outervalues[idx]._name;
  return Raise_Error("the free variable '%s' has no value (the closure was loaded without it)",
                     sqtype(name) == OT_STRING ? _stringval(name) : "?");
}

bool SQVM::Raise_CompareError(const SQObject& o1, const SQObject& o2) {
  SQObjectPtr a = PrintObjVal(o1), b = PrintObjVal(o2);
  return Raise_Error("comparsion between '%.50s' and '%.50s'", _stringval(a), _stringval(b));
}

bool SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type) {
  std::string exptypes;
  bool first = true;
  // Each type is one bit of the mask, from bit 0 to bit 16. A mask of 6 matches at i = 1 and i = 2
  // and lists those two type names with "|" between them; higher bits are ignored.
  for (SQInteger i = 0; i < 17; i++) {
    SQInteger mask = SQInteger(1) << i;
    if (typemask & mask) {
      if (!first) exptypes += "|";
      first = false;
      exptypes += IdType2Name(static_cast<SQObjectType>(mask));
    }
  }
  return Raise_Error("parameter %d has an invalid type '%s' ; expected: '%s'", nparam,
                     IdType2Name(static_cast<SQObjectType>(type)), exptypes.c_str());
}

// "%d" of a 32-bit integer; returns the length (the buffer needs 12 bytes).
static int FormatInt(SQChar* buf, SQInteger n) {
  // The two digits of a number r below 100 start at offset 2 * r, so one division by 100 yields
  // two characters. For r = 7 the offset is 14, which holds "07".
  static const char kPairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
      "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
  // Digits are written backwards from the end of tmp, without a terminator. The longest text,
  // "-2147483648", takes 11 characters, and 12 with the terminator added in buf.
  char tmp[12];
  char* p = tmp + sizeof tmp;
  // Negating as unsigned also works for the smallest integer, whose positive counterpart does not
  // fit a signed one: -2147483648 becomes 2147483648.
  uint32_t u = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  // For -1234, u starts as 1234; the loop writes "34" and leaves 12, the next step writes "12",
  // then the sign is added and the length returned is 5.
  while (u >= 100) {
    uint32_t r = u % 100;
    u /= 100;
    p -= 2;
    p[0] = kPairs[2 * r];
    p[1] = kPairs[2 * r + 1];
  }
  // The last one or two digits are handled apart from the loop, so that a single digit gets no
  // leading zero and 0 still prints as "0".
  if (u >= 10) {
    p -= 2;
    p[0] = kPairs[2 * u];
    p[1] = kPairs[2 * u + 1];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  if (n < 0) *--p = '-';
  int len = static_cast<int>(tmp + sizeof tmp - p);
  std::memcpy(buf, p, static_cast<size_t>(len));
  buf[len] = 0;
  return len;
}

// Fills t with a pointer and length that stay valid as long as t does. Strings are kept alive by
// t.hold, while integer text lies in t.buf itself, so a copy of t would still point into the first
// one.
bool SQVM::GetConcatText(const SQObjectPtr& o, ConcatText& t) {
  switch (sqtype(o)) {
    case OT_STRING: t.hold = o; break;
    // Returns here because the code after the switch reads t.hold, which stays null for integers.
    case OT_INTEGER: t.len = FormatInt(t.buf, _integer(o)); t.s = t.buf; return true;
    default:
      // May run a script's MT_TOSTRING metamethod, so the caller must expect script code to have
      // run.
      if (!ToString(o, t.hold)) return false;
      break;
  }
  t.s = _stringval(t.hold);
  t.len = _string(t.hold)->_len;
  return true;
}

// Text of a value as scripts see it. Tables, userdata and instances may supply their own through
// MT_TOSTRING; the rest is built in.
bool SQVM::ToString(const SQObjectPtr& o, SQObjectPtr& res) {
  char buf[96];
  switch (sqtype(o)) {
    case OT_STRING: res = o; return true;
    case OT_FLOAT: FormatFloatG(buf, sizeof buf, _float(o)); break;
    case OT_INTEGER: FormatInt(buf, _integer(o)); break;
    case OT_BOOL: snprintf(buf, sizeof buf, "%s", _integer(o) ? "true" : "false"); break;
    case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
      SQObjectPtr mm;
      bool has = sqtype(o) == OT_INSTANCE ? _instance(o)->GetMetaMethod(MT_TOSTRING, mm)
                                            : _delegable(o)->GetMetaMethod(this, MT_TOSTRING, mm);
      if (has) {
        SQObjectPtr self = o;
        Push(self);
        SQObjectPtr r;
        // A metamethod that fails or returns something other than a string is passed over, and the
        // object prints in the default form with type name and address.
        if (CallMetaMethod(mm, 1, r) && sqtype(r) == OT_STRING) { res = r; return true; }
      }
    }
      [[fallthrough]];
    default:
      // Null has no pointer to show and prints 0x00000000. Other values print their pointer in at
      // least eight hex digits.
      snprintf(buf, sizeof buf, "(%s : 0x%08" PRIXPTR ")", GetTypeName(o),
               sqtype(o) == OT_NULL ? static_cast<uintptr_t>(0) : reinterpret_cast<uintptr_t>(_userpointer(o)));
      break;
  }
  res = SQStr(this, buf);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic and comparison


bool SQVM::ArithOpFn(SQInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
  // Two integers give an integer, and one float operand is enough to make the operation float: 7 /
  // 2 is 3, but 7 / 2.0 is 3.5.
  if ((sqtype(o1) & SQOBJECT_NUMERIC) && (sqtype(o2) & SQOBJECT_NUMERIC)) {
    if (sqtype(o1) == OT_INTEGER && sqtype(o2) == OT_INTEGER) {
      // Unsigned copies make overflow wrap, where signed overflow would be undefined: 2147483647 +
      // 1 gives -2147483648.
      uint32_t a = static_cast<uint32_t>(_integer(o1)), b = static_cast<uint32_t>(_integer(o2));
      SQInteger ia = _integer(o1), ib = _integer(o2);
      switch (op) {
        case '+': trg = static_cast<SQInteger>(a + b); return true;
        case '-': trg = static_cast<SQInteger>(a - b); return true;
        case '*': trg = static_cast<SQInteger>(a * b); return true;
        case '/':
          if (ib == 0) return Raise_Error("division by zero");
          // The smallest integer divided by -1 does not fit 32 bits and can trap on the processor,
          // so the wrapped result is given directly.
          trg = (ia == INT32_MIN && ib == -1) ? INT32_MIN : ia / ib;
          return true;
        case '%':
          if (ib == 0) return Raise_Error("modulo by zero");
          // The remainder by -1 is 0 for any number. Answering without the division avoids the
          // same overflow for the smallest integer.
          trg = (ib == -1) ? 0 : ia % ib;
          return true;
        default: break;
      }
    } else {
      SQFloat a = tofloat(o1), b = tofloat(o2);
      // No zero check here: float division by zero gives an infinity or NaN instead of a script
      // error.
      switch (op) {
        case '+': trg = a + b; return true;
        case '-': trg = a - b; return true;
        case '*': trg = a * b; return true;
        case '/': trg = a / b; return true;
        // fmod keeps the sign of the left operand: -7.5 % 2.0 is -1.5.
        case '%': trg = static_cast<SQFloat>(std::fmod(static_cast<double>(a), static_cast<double>(b))); return true;
        default: break;
      }
    }
  } else {
    // Tested before metamethods, so adding a string to an object concatenates even when the object
    // has an MT_ADD metamethod.
    if (op == '+' && (sqtype(o1) == OT_STRING || sqtype(o2) == OT_STRING)) {
      ConcatText a, b;
      if (!GetConcatText(o1, a) || !GetConcatText(o2, b)) return false;
      // Compared by subtraction because a.len + b.len itself could overflow.
      if (a.len > SQ_MAX_STRING_LENGTH - b.len) return Raise_OutOfMemory();
      // The shared scratch buffer is fetched after both texts are ready, since making them may run
      // script code that uses the same buffer.
      SQChar* s = _sharedstate->GetScratchPad(a.len + b.len);
      std::memcpy(s, a.s, static_cast<size_t>(a.len));
      std::memcpy(s + a.len, b.s, static_cast<size_t>(b.len));
      trg = SQStr(this, s, a.len + b.len);
      return true;
    }
    SQMetaMethod mm = MT_ADD;
    switch (op) {
      case '+': mm = MT_ADD; break;
      case '-': mm = MT_SUB; break;
      case '*': mm = MT_MUL; break;
      case '/': mm = MT_DIV; break;
      case '%': mm = MT_MODULO; break;
    }
    SQObjectPtr closure;
    // The left operand alone is asked for a metamethod: with a number on the left and an object on
    // the right, the operation ends in the error below.
    if (is_delegable(o1) && GetMM(this, o1, mm, closure)) {
      // Local copies keep both operands alive, whatever the pushes and the call do to the slots
      // that o1 and o2 may refer to.
      SQObjectPtr a = o1, b = o2;
      Push(a);
      Push(b);
      SQObjectPtr r;
      if (CallMetaMethod(closure, 2, r)) { trg = r; return true; }
    }
  }
  // Also reached when the metamethod call failed, so this message replaces the error that call
  // left in _lasterror.
  return Raise_Error("arith op %c on between '%s' and '%s'", static_cast<int>(op), GetTypeName(o1), GetTypeName(o2));
}

bool SQVM::BW_OP(SQUnsignedInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
  // Integers only: floats are not converted, and no metamethod is looked up.
  if (sqtype(o1) == OT_INTEGER && sqtype(o2) == OT_INTEGER) {
    SQInteger i1 = _integer(o1), i2 = _integer(o2);
    uint32_t u1 = static_cast<uint32_t>(i1);
    switch (op) {
      case BW_AND: trg = i1 & i2; return true;
      case BW_OR: trg = i1 | i2; return true;
      case BW_XOR: trg = i1 ^ i2; return true;
      // Shift counts are taken modulo 32, since a larger count is undefined in C++: 1 << 33 shifts
      // by 1 and gives 2. Shifting the unsigned copy keeps negative operands well defined.
      case BW_SHIFTL: trg = static_cast<SQInteger>(u1 << (i2 & 31)); return true;
      // Copies the sign bit in from the left, so -8 >> 1 is -4. The unsigned shift below brings in
      // zeros and gives 2147483644.
      case BW_SHIFTR: trg = i1 >> (i2 & 31); return true;
      case BW_USHIFTR: trg = static_cast<SQInteger>(u1 >> (i2 & 31)); return true;
      default: return Raise_Error("internal vm error bitwise op failed");
    }
  }
  return Raise_Error("bitwise op between '%s' and '%s'", GetTypeName(o1), GetTypeName(o2));
}

bool SQVM::NEG_OP(SQObjectPtr& trg, const SQObjectPtr& o) {
  switch (sqtype(o)) {
    // Wraps as unsigned, so negating the smallest integer gives that same integer back rather than
    // undefined behaviour.
    case OT_INTEGER: trg = static_cast<SQInteger>(0u - static_cast<uint32_t>(_integer(o))); return true;
    case OT_FLOAT: trg = -_float(o); return true;
    case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
      SQObjectPtr closure;
      if (GetMM(this, o, MT_UNM, closure)) {
        SQObjectPtr self = o;
        Push(self);
        SQObjectPtr r;
        if (CallMetaMethod(closure, 1, r)) { trg = r; return true; }
      }
      break;
    }
    default: break;
  }
  return Raise_Error("attempt to negate a %s", GetTypeName(o));
}

// Orders two values by the sign of result, which need not be -1 or 1: an integer pair or a
// metamethod can give other sizes. Values of one type compare by that type's rule; across types,
// just numbers and null have an order.
bool SQVM::ObjCmp(const SQObjectPtr& o1, const SQObjectPtr& o2, SQInteger& result) {
  SQObjectType t1 = sqtype(o1), t2 = sqtype(o2);
  if (t1 == t2) {
    // Comes before the metamethod, so an object compared with itself gives 0 without running
    // MT_CMP.
    if (RawEqual(o1, o2)) { result = 0; return true; }
    switch (t1) {
      case OT_STRING: {
        int r = std::strcmp(_stringval(o1), _stringval(o2));
        result = r < 0 ? -1 : (r > 0 ? 1 : 0);
        return true;
      }
      case OT_INTEGER:
        result = static_cast<SQInteger>(static_cast<uint32_t>(_integer(o1)) - static_cast<uint32_t>(_integer(o2)));
        return true;
      case OT_FLOAT: result = _float(o1) < _float(o2) ? -1 : 1; return true;
      case OT_TABLE: case OT_USERDATA: case OT_INSTANCE: {
        SQObjectPtr closure;
        if (GetMM(this, o1, MT_CMP, closure)) {
          SQObjectPtr a = o1, b = o2;
          Push(a);
          Push(b);
          SQObjectPtr res;
          if (CallMetaMethod(closure, 2, res)) {
            // A metamethod that returns a non-integer is an error, whereas one whose call fails
            // falls through to ordering by address.
            if (sqtype(res) != OT_INTEGER) return Raise_CompareError(o1, o2);
            result = _integer(res);
            return true;
          }
        }
      }
        [[fallthrough]];
      default:
        // Objects without a usable metamethod are ordered by address. That order is consistent
        // while they live but says nothing about their contents.
        if (IsRefCounted(t1) || t1 == OT_USERPOINTER)
          result = reinterpret_cast<uintptr_t>(_userpointer(o1)) < reinterpret_cast<uintptr_t>(_userpointer(o2)) ? -1 : 1;
        else
          result = static_cast<uint32_t>(_rawval(o1)) < static_cast<uint32_t>(_rawval(o2)) ? -1 : 1;
        return true;
    }
  }
  if ((t1 & SQOBJECT_NUMERIC) && (t2 & SQOBJECT_NUMERIC)) {
    SQFloat a = tofloat(o1), b = tofloat(o2);
    result = a == b ? 0 : (a < b ? -1 : 1);
    return true;
  }
  // Null sorts below every other value. Two nulls were already found equal above.
  if (t1 == OT_NULL) { result = -1; return true; }
  if (t2 == OT_NULL) { result = 1; return true; }
  return Raise_CompareError(o1, o2);
}

bool SQVM::CMP_OP(uint8_t op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res) {
  SQInteger r;
  if (!ObjCmp(o1, o2, r)) return false;
  switch (op) {
    case CMP_G: res = r > 0; return true;
    case CMP_GE: res = r >= 0; return true;
    case CMP_L: res = r < 0; return true;
    case CMP_LE: res = r <= 0; return true;
  }
  return Raise_Error("invalid compare op");
}

// Equality without metamethods or errors, unlike ObjCmp: 1 equals 1.0, and values of other
// differing types are simply unequal.
bool SQVM::IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2) const {
  if (sqtype(o1) == sqtype(o2)) return RawEqual(o1, o2);
  if ((sqtype(o1) & SQOBJECT_NUMERIC) && (sqtype(o2) & SQOBJECT_NUMERIC)) return tofloat(o1) == tofloat(o2);
  return false;
}

bool SQVM::Typeof(const SQObjectPtr& obj, SQObjectPtr& dest) {
  if (is_delegable(obj)) {
    SQObjectPtr closure;
    if (GetMM(this, obj, MT_TYPEOF, closure)) {
      SQObjectPtr self = obj;
      Push(self);
      // Whatever the metamethod gives is the answer, even a non-string, and a failed call fails
      // the operation. There is no return to the built-in name as in ToString.
      return CallMetaMethod(closure, 1, dest);
    }
  }
  dest = SQStr(this, GetTypeName(obj));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Get / Set / NewSlot / Delete

static inline void DerefWeak(SQObjectPtr& o) {
  // A weak reference stored in a container reads as the object it refers to.
  if (sqtype(o) == OT_WEAKREF) o = _weakref(o)->_obj;
}

// Looks in the object itself, then in its delegates, metamethods and defaults through FallBackGet,
// and last in the root table.
bool SQVM::Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool fetchroot) {
  switch (sqtype(self)) {
    case OT_TABLE:
      if (_table(self)->Get(key, dest)) { DerefWeak(dest); return true; }
      break;
    case OT_ARRAY:
      if (sqtype(key) & SQOBJECT_NUMERIC) {
        if (_array(self)->Get(tointeger(key), dest)) { DerefWeak(dest); return true; }
        // A numeric index the array refuses ends the lookup here; other keys go on to find the
        // array's default methods.
        return false;
      }
      break;
    case OT_INSTANCE:
      if (_instance(self)->Get(key, dest)) return true;
      break;
    default: break;
  }
  if (FallBackGet(self, key, dest, raw)) return true;
  // The root table serves names looked up on the current function's own `this`, which is slot 0 of
  // the frame. The test of ci comes first because without a frame that slot means nothing.
  if (fetchroot && ci && RawEqual(self, STK(0)) && sqtype(_roottable) == OT_TABLE) {
    if (_table(_roottable)->Get(key, dest)) { DerefWeak(dest); return true; }
  }
  return false;
}

// The raw flag turns off metamethods and default delegates, but the delegate chain, class members
// and string indexing still work.
bool SQVM::FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw) {
  SQSharedState* ss = _sharedstate;
  switch (sqtype(self)) {
    case OT_CLASS: return _class(self)->Get(key, dest);
    case OT_TABLE: case OT_USERDATA: {
      SQTable* del = _delegable(self)->_delegate;
      if (del) {
        // Holds the delegate while metamethods run, since script code could replace it and drop
        // the last other reference.
        SQObjectPtr delp(del);
        // Also ends a chain that loops back on itself, which would otherwise recurse until the C
        // stack ran out.
        if (_delegatedepth >= MAX_DELEGATE_DEPTH) return false;
        _delegatedepth++;
        // fetchroot is false so that the root table is tried by the outermost Get alone, after the
        // whole chain has failed.
        bool found = Get(delp, key, dest, raw, false);
        _delegatedepth--;
        if (found) return true;
        if (!raw) {
          SQObjectPtr closure;
          // Each level runs the MT_GET of its direct delegate. With A delegating to B and B to C,
          // the recursion first tries C's metamethod with B as the object, and then this step
          // tries B's with A.
          if (del->Get(ss->_metamethodnames[MT_GET], closure)) {
            SQObjectPtr s = self, k = key;
            Push(s);
            Push(k);
            if (CallMetaMethod(closure, 2, dest)) return true;
          }
        }
      }
      // Default methods come last, so a delegate can override them. Userdata has no default
      // delegate here.
      if (sqtype(self) == OT_TABLE && !raw) return _table(ss->_table_default_delegate)->Get(key, dest);
      return false;
    }
    case OT_ARRAY: return !raw && _table(ss->_array_default_delegate)->Get(key, dest);
    case OT_STRING:
      if (sqtype(key) & SQOBJECT_NUMERIC) {
        SQInteger n = tointeger(key);
        if (n >= 0 && n < _string(self)->_len) {
          // Indexing a string gives the byte as a signed number, so byte 200 reads as -56.
          // Negative indexes and those from the length on are missing keys.
          dest = static_cast<SQInteger>(static_cast<signed char>(_stringval(self)[n]));
          return true;
        }
        return false;
      }
      return !raw && _table(ss->_string_default_delegate)->Get(key, dest);
    case OT_INSTANCE: {
      if (raw) return false;
      SQObjectPtr closure;
      if (_instance(self)->GetMetaMethod(MT_GET, closure)) {
        SQObjectPtr s = self, k = key;
        Push(s);
        Push(k);
        if (CallMetaMethod(closure, 2, dest)) return true;
      }
      return _table(ss->_instance_default_delegate)->Get(key, dest);
    }
    case OT_INTEGER: case OT_FLOAT: case OT_BOOL:
      return !raw && _table(ss->_number_default_delegate)->Get(key, dest);
    case OT_GENERATOR: return !raw && _table(ss->_generator_default_delegate)->Get(key, dest);
    case OT_CLOSURE: case OT_NATIVECLOSURE: return !raw && _table(ss->_closure_default_delegate)->Get(key, dest);
    case OT_THREAD: return !raw && _table(ss->_thread_default_delegate)->Get(key, dest);
    case OT_WEAKREF: return !raw && _table(ss->_weakref_default_delegate)->Get(key, dest);
    default: return false;
  }
}

// Assigns to a slot that the object, a delegate or the root table accepts, or else hands the value
// to MT_SET. Unlike Get, it raises the error itself when nothing takes the value.
bool SQVM::Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool fetchroot) {
  switch (sqtype(self)) {
    case OT_TABLE:
      if (_table(self)->Set(key, val)) return true;
      if (_table(self)->_delegate && _delegatedepth < MAX_DELEGATE_DEPTH) {
        SQObjectPtr del(_table(self)->_delegate);
        _delegatedepth++;
        // A failed attempt on the delegate has already set _lasterror, although a later step may
        // still succeed. Callers must go by the return value and not by _lasterror.
        bool done = Set(del, key, val, false);
        _delegatedepth--;
        if (done) return true;
      }
      [[fallthrough]];
    case OT_USERDATA:
      if (_delegable(self)->_delegate) {
        SQObjectPtr closure;
        if (_delegable(self)->GetMetaMethod(this, MT_SET, closure)) {
          SQObjectPtr s = self, k = key, v = val, r;
          Push(s); Push(k); Push(v);
          if (CallMetaMethod(closure, 3, r)) return true;
        }
      }
      break;
    case OT_INSTANCE: {
      if (_instance(self)->Set(key, val)) return true;
      SQObjectPtr closure;
      if (_instance(self)->GetMetaMethod(MT_SET, closure)) {
        SQObjectPtr s = self, k = key, v = val, r;
        Push(s); Push(k); Push(v);
        if (CallMetaMethod(closure, 3, r)) return true;
      }
      break;
    }
    case OT_ARRAY:
      if (!(sqtype(key) & SQOBJECT_NUMERIC)) return Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
      if (_array(self)->Set(tointeger(key), val)) return true;
      // An index the array refuses is an error at once, with no metamethod or root table tried.
      return Raise_IdxError(key);
    default:
      return Raise_Error("trying to set '%s'", GetTypeName(self));
  }
  if (fetchroot && ci && RawEqual(self, STK(0)) && sqtype(_roottable) == OT_TABLE) {
    if (_table(_roottable)->Set(key, val)) return true;
  }
  return Raise_IdxError(key);
}

bool SQVM::NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  // Checked before the object's type, so a null key is refused for every kind of object, ahead of
  // any metamethod.
  if (sqtype(key) == OT_NULL) return Raise_Error("null cannot be used as index");
  switch (sqtype(self)) {
    case OT_TABLE: {
      bool rawcall = true;
      // MT_NEWSLOT is consulted for keys the table lacks; an existing key is simply overwritten.
      if (_table(self)->_delegate && !_table(self)->Exists(key)) {
        SQObjectPtr closure;
        if (_table(self)->GetMetaMethod(this, MT_NEWSLOT, closure)) {
          SQObjectPtr s = self, k = key, v = val, r;
          Push(s); Push(k); Push(v);
          // The plain insertion below is skipped when the call succeeds. After a failed call the
          // slot is still created.
          if (CallMetaMethod(closure, 3, r)) rawcall = false;
        }
      }
      if (rawcall) {
        // A refused key and a failed allocation both become the same script error, so bad_alloc
        // does not unwind through the interpreter.
        if (_table(self)->RefusesNewKey(key)) return Raise_OutOfMemory();
        try {
          _table(self)->NewSlot(key, val);
        } catch (const std::bad_alloc&) {
          return Raise_OutOfMemory();
        }
      }
      return true;
    }
    case OT_INSTANCE: {
      SQObjectPtr closure;
      if (_instance(self)->GetMetaMethod(MT_NEWSLOT, closure)) {
        SQObjectPtr s = self, k = key, v = val, r;
        Push(s); Push(k); Push(v);
        if (CallMetaMethod(closure, 3, r)) return true;
      }
      // An instance takes new slots through its metamethod alone. If that call failed, this error
      // replaces its own.
      return Raise_Error("class instances do not support the new slot operator");
    }
    case OT_CLASS:
      if (!_class(self)->NewSlot(_sharedstate, key, val, bstatic)) {
        // NewSlot gives one false for both causes, so the lock is tested to choose the message;
        // otherwise the key is reported as a duplicate.
        if (_class(self)->_locked) return Raise_Error("trying to modify a class that has already been instantiated");
        SQObjectPtr s = PrintObjVal(key);
        return Raise_Error("the property '%s' already exists", _stringval(s));
      }
      return true;
    default:
      return Raise_Error("indexing %s with %s", GetTypeName(self), GetTypeName(key));
  }
}

bool SQVM::DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res) {
  switch (sqtype(self)) {
    case OT_TABLE: case OT_INSTANCE: case OT_USERDATA: {
      SQObjectPtr t, closure;
      bool handled = false;
      // The metamethod goes first, even when a table holds the key itself. If its call fails, a
      // table falls back to plain removal, while instances and userdata raise an error.
      if (GetMM(this, self, MT_DELSLOT, closure)) {
        SQObjectPtr s = self, k = key;
        Push(s); Push(k);
        handled = CallMetaMethod(closure, 2, t);
      }
      if (!handled) {
        if (sqtype(self) == OT_TABLE) {
          // The value is read before removal, so t keeps it alive and it can be handed back in
          // res.
          if (_table(self)->Get(key, t)) _table(self)->Remove(key);
          else return Raise_IdxError(key);
        } else {
          return Raise_Error("cannot delete a slot from %s", GetTypeName(self));
        }
      }
      res = t;
      return true;
    }
    default:
      return Raise_Error("attempt to delete a slot from a %s", GetTypeName(self));
  }
}

bool SQVM::Clone(const SQObjectPtr& self, SQObjectPtr& target) {
  SQObjectPtr newobj;
  switch (sqtype(self)) {
    case OT_TABLE: newobj = _table(self)->Clone(); break;
    case OT_INSTANCE: newobj = _instance(self)->Clone(_sharedstate); break;
    // Arrays return here because they have no metamethod to notify.
    case OT_ARRAY: target = _array(self)->Clone(); return true;
    default: return Raise_Error("cloning a %s", GetTypeName(self));
  }
  SQObjectPtr closure;
  if (GetMM(this, newobj, MT_CLONED, closure)) {
    SQObjectPtr s = self, r;
    // The new object goes first and the original second, so the metamethod runs on the clone and
    // can adjust it.
    Push(newobj);
    Push(s);
    // The result is ignored on purpose of the flow here: the clone is delivered even when the
    // metamethod fails.
    CallMetaMethod(closure, 2, r);
  }
  target = newobj;
  return true;
}

