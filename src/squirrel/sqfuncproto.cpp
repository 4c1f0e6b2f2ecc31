/*
 * Converts function prototypes both ways between the plain-data form and the runtime
 * SQFunctionProto, and checks the plain form before it can become a closure. MakeMainClosure first
 * runs Checker over the whole tree of nested functions; BuildProto starts after that has passed,
 * because it copies operands, indices and sizes without testing them. ProtoToPlain goes the other
 * way, field by field and without checks. Both directions recurse through nested functions in
 * order, so the child index in an OP_CLOSURE instruction stays valid.
 */
#include "squirrel/sqfuncproto.h"

#include <cstring>

#include "squirrel/proto/sqopcodes.h"
#include "squirrel/sqvm.h"

using namespace sqproto;

// The string length is passed explicitly, so zero bytes inside a literal do not cut it short. A
// kind without its own case becomes a null object.
SQObjectPtr FromProtoValue(HSQUIRRELVM v, const Value& val) {
  switch (val.kind) {
    case Value::Kind::Integer: return SQObjectPtr(static_cast<SQInteger>(val.i));
    case Value::Kind::Float: return SQObjectPtr(static_cast<SQFloat>(val.f));
    case Value::Kind::String: return SQObjectPtr(SQStr(v, val.s.data(), static_cast<SQInteger>(val.s.size())));
    default: return SQObjectPtr();
  }
}

// Takes the length from _len and not from a terminator, for the same reason. Types with no case
// here, such as bool or table, turn into Null, so their value does not survive the conversion.
static Value ToProtoValue(const SQObject& o) {
  switch (o._type) {
    case OT_INTEGER: return Value::Int(_integer(o));
    case OT_FLOAT: return Value::Float(_float(o));
    case OT_STRING: return Value::Str(std::string(_stringval(o), static_cast<size_t>(_string(o)->_len)));
    default: return Value::Null();
  }
}

namespace {

// One Checker covers one prototype. Nested prototypes get their own, sharing the same error
// string, so the message of the first failure reaches the outermost caller.
struct Checker {
  const FunctionProto& p;
  // Null for the main function. Indices that refer to the enclosing function then have only their
  // lower bound and kind checked.
  const FunctionProto* parent;
  std::string& error;

  bool Fail(const char* what) {
    error = std::string("invalid bytecode: ") + what;
    return false;
  }
  bool Slot(int64_t s) const { return s >= 0 && s < p.stackSize; }
  bool Lit(int64_t l) const { return l >= 0 && l < static_cast<int64_t>(p.literals.size()); }
  // Offsets count from the instruction after pc: at pc 10 an offset of -3 leads to 8. The target
  // must be an existing instruction; the position just past the end is refused.
  bool Jump(size_t pc, int64_t off) const {
    int64_t t = static_cast<int64_t>(pc) + 1 + off;
    return t >= 0 && t < static_cast<int64_t>(p.instructions.size());
  }

  bool Run() {
    // Comes first because Slot() measures against stackSize. The upper limit also means that a
    // valid slot number fits the 16-bit halves that OP_COMPARITH packs into one operand.
    if (p.stackSize < 1 || p.stackSize > 0xFFFF) return Fail("stack size");
    if (p.parameters.empty() || static_cast<int64_t>(p.parameters.size()) > p.stackSize) return Fail("parameters");
    // With a return as the last instruction, code that runs straight on cannot leave the
    // instruction array.
    if (p.instructions.empty() || p.instructions.back().op != OP_RETURN) return Fail("function end");
    // The main function of a stream (a closure written with its free variables or default
    // parameters) loads without their values; the VM refuses to read the missing ones.
    for (const auto& ov : p.outerValues) {
      // The kind decides what src means: Local is a stack slot of the parent, Outer is an index
      // into the parent's own outer values, and Symbol is a name and so must be a string.
      switch (ov.kind) {
        case OuterKind::Local:
          if (ov.src.kind != Value::Kind::Integer || ov.src.i < 0 || (parent && ov.src.i >= parent->stackSize))
            return Fail("outer value");
          break;
        case OuterKind::Symbol:
          if (ov.src.kind != Value::Kind::String) return Fail("outer value");
          break;
        case OuterKind::Outer:
          if (ov.src.kind != Value::Kind::Integer || ov.src.i < 0 ||
              (parent && ov.src.i >= static_cast<int32_t>(parent->outerValues.size())))
            return Fail("outer value");
          break;
        default: return Fail("outer value");
      }
    }
    // Defaults are named by slots of the parent's frame, where the closure is created, hence the
    // parent's stackSize as the limit.
    for (int32_t d : p.defaultParams)
      if (d < 0 || (parent && d >= parent->stackSize)) return Fail("default parameter");
    // At least one parameter must be left without a default: three parameters allow two defaults
    // at most.
    if (p.defaultParams.size() >= p.parameters.size() && !p.defaultParams.empty()) return Fail("default parameters");
    for (const auto& lv : p.localVarInfos)
      if (static_cast<int64_t>(lv.pos) >= p.stackSize) return Fail("local variable");
    for (size_t pc = 0; pc < p.instructions.size(); pc++)
      if (!Instr(pc, p.instructions[pc])) return false;
    for (const auto& f : p.functions) {
      Checker c{*f, &p, error};
      if (!c.Run()) return false;
    }
    return true;
  }

  bool Instr(size_t pc, const Instruction& i) {
    // Widened to 64 bits so that sums such as a2 + a3 cannot overflow and slip under the limit.
    const int64_t a0 = i.arg0, a1 = i.arg1, a2 = i.arg2, a3 = i.arg3;
    bool ok = true;
    switch (i.op) {
      case OP_LINE: case OP_POPTRAP: break;
      case OP_LOAD: ok = Slot(a0) && Lit(a1); break;
      case OP_LOADINT: case OP_LOADFLOAT: case OP_LOADROOTTABLE: case OP_LOADBOOL: case OP_VARGC:
      case OP_NEWTABLE: case OP_NEWARRAY: case OP_THROW:
        ok = Slot(a0); break;
      case OP_DLOAD: ok = Slot(a0) && Lit(a1) && Slot(a2) && Lit(a3); break;
      // The arguments are a run of a3 slots starting at a2. With a stack size of 10, a2 = 7 and a3
      // = 3 pass (slots 7 to 9), while a3 = 4 fails.
      case OP_TAILCALL: case OP_CALL:
        ok = Slot(a0) && Slot(a1) && a3 >= 1 && Slot(a2) && a2 + a3 <= p.stackSize; break;
      case OP_PREPCALL: ok = Slot(a0) && Slot(a1) && Slot(a2) && Slot(a3); break;
      case OP_PREPCALLK: ok = Slot(a0) && Lit(a1) && Slot(a2) && Slot(a3); break;
      case OP_GETK: ok = Slot(a0) && Lit(a1) && Slot(a2); break;
      case OP_MOVE: case OP_NEG: case OP_NOT: case OP_BWNOT: case OP_CLONE: case OP_TYPEOF:
      case OP_GETPARENT: case OP_RESUME: case OP_GETVARGV:
        ok = Slot(a0) && Slot(a1); break;
      case OP_NEWSLOT: case OP_SET: case OP_DMOVE: ok = Slot(a0) && Slot(a1) && Slot(a2) && Slot(a3); break;
      case OP_DELETE: case OP_GET: case OP_ARITH: case OP_BITW: case OP_CMP: case OP_EXISTS:
      case OP_INSTANCEOF: case OP_DELEGATE: case OP_COMPARITHL:
        ok = Slot(a0) && Slot(a1) && Slot(a2); break;
      case OP_INC: case OP_PINC: ok = Slot(a0) && Slot(a1) && Slot(a2); break;
      case OP_INCL: case OP_PINCL: ok = Slot(a0) && Slot(a1); break;
      // A nonzero a3 makes a1 a literal index instead of a slot, so the two need different limits.
      // OP_APPENDARRAY does the same.
      case OP_EQ: case OP_NE: ok = Slot(a0) && Slot(a2) && (a3 ? Lit(a1) : Slot(a1)); break;
      // 0xFF in a0 marks a return or yield whose a1 is not checked as a slot.
      case OP_RETURN: case OP_YIELD: ok = a0 == 0xFF || Slot(a1); break;
      // Here a1 is a count, so a0 + a1 may equal the stack size, and a count of zero passes.
      case OP_LOADNULLS: ok = Slot(a0) && a1 >= 0 && a0 + a1 <= p.stackSize; break;
      case OP_JMP: ok = Jump(pc, a1); break;
      case OP_JNZ: case OP_JZ: ok = Slot(a0) && Jump(pc, a1); break;
      case OP_AND: case OP_OR: ok = Slot(a0) && Slot(a2) && Jump(pc, a1); break;
      case OP_LOADFREEVAR: ok = Slot(a0) && a1 >= 0 && a1 < static_cast<int64_t>(p.outerValues.size()); break;
      case OP_APPENDARRAY: ok = Slot(a0) && (a3 ? Lit(a1) : Slot(a1)); break;
      // Two slots share arg1: 0x00050003 stands for slots 5 and 3. The unsigned cast keeps the
      // upper half from being sign-extended.
      case OP_COMPARITH:
        ok = Slot(a0) && Slot((static_cast<uint32_t>(i.arg1) >> 16)) && Slot(a1 & 0xFFFF) && Slot(a2); break;
      case OP_CLOSURE: ok = Slot(a0) && a1 >= 0 && a1 < static_cast<int64_t>(p.functions.size()); break;
      // Three neighbouring slots from a2 are needed, and the instruction two places on must exist
      // besides the jump target.
      case OP_FOREACH: ok = Slot(a0) && Slot(a2) && a2 + 3 <= p.stackSize && Jump(pc, a1) && Jump(pc, 1); break;
      case OP_POSTFOREACH: ok = Slot(a0) && Jump(pc, a1 - 1); break;
      case OP_PUSHTRAP: ok = Slot(a0) && Jump(pc, a1); break;
      case OP_CLASS: ok = Slot(a0) && (a1 == -1 || Slot(a1)) && (a2 == 0xFF || Slot(a2)); break;
      // With the attributes flag set, the slot just below a2 is an operand as well.
      case OP_NEWSLOTA:
        ok = Slot(a1) && Slot(a2) && Slot(a3) && (!(a0 & NEWSLOTA_ATTRIBUTES) || Slot(a2 - 1)); break;
      // An opcode missing from this switch is rejected, so a new one needs its operand rule here
      // before code using it can load.
      default: return Fail("unknown opcode");
    }
    if (!ok) return Fail("instruction operand out of range");
    return true;
  }
};

}  // namespace

// Returns a bare pointer; both callers wrap it in an SQObjectPtr at once, which then holds the
// reference.
static SQFunctionProto* BuildProto(HSQUIRRELVM v, const FunctionProto& p) {
  SQFunctionProto* f = new SQFunctionProto();
  f->_sourcename = FromProtoValue(v, p.sourceName);
  f->_name = FromProtoValue(v, p.name);
  for (const auto& l : p.literals) f->_literals.push_back(FromProtoValue(v, l));
  for (const auto& pa : p.parameters) f->_parameters.push_back(FromProtoValue(v, pa));
  for (const auto& ov : p.outerValues) {
    SQOuterVar o;
    o._type = static_cast<uint32_t>(ov.kind);
    o._src = FromProtoValue(v, ov.src);
    o._name = FromProtoValue(v, ov.name);
    f->_outervalues.push_back(o);
  }
  for (const auto& lv : p.localVarInfos) {
    SQLocalVarInfo l;
    l._name = SQObjectPtr(SQStr(v, lv.name.data(), static_cast<SQInteger>(lv.name.size())));
    l._pos = lv.pos;
    l._start_op = lv.startOp;
    l._end_op = lv.endOp;
    f->_localvarinfos.push_back(l);
  }
  for (const auto& li : p.lineInfos) f->_lineinfos.push_back({li.line, li.op});
  for (int32_t d : p.defaultParams) f->_defaultparams.push_back(d);
  f->_instructions.reserve(p.instructions.size());
  // The braces fill SQInstruction by position, with arg1 first. Reordering that struct's fields
  // would mix up operands without a compile error.
  for (const auto& i : p.instructions) f->_instructions.push_back({i.arg1, i.op, i.arg0, i.arg2, i.arg3});
  for (const auto& nf : p.functions) f->_functions.push_back(SQObjectPtr(BuildProto(v, *nf)));
  f->_stacksize = p.stackSize;
  f->_bgenerator = p.isGenerator;
  f->_varparams = p.hasVarargs;
  return f;
}

// On failure closure is left as it was and error holds the reason.
bool MakeMainClosure(HSQUIRRELVM v, const FunctionProto& proto, SQObjectPtr& closure, std::string& error) {
  Checker c{proto, nullptr, error};
  if (!c.Run()) return false;
  // Holds the new prototype while the closure is being created, which could itself fail for lack
  // of memory.
  SQObjectPtr fp(BuildProto(v, proto));
  SQClosure* cl = SQClosure::Create(v->_sharedstate, _funcproto(fp));
  closure = cl;
  return true;
}

// Appends to the vectors of p without clearing them, so p has to start out empty; the recursion
// passes a new FunctionProto each time.
void ProtoToPlain(const SQFunctionProto* f, FunctionProto& p) {
  p.sourceName = ToProtoValue(f->_sourcename);
  p.name = ToProtoValue(f->_name);
  for (const auto& l : f->_literals) p.literals.push_back(ToProtoValue(l));
  for (const auto& pa : f->_parameters) p.parameters.push_back(ToProtoValue(pa));
  for (const auto& ov : f->_outervalues) {
    OuterValue o;
    o.kind = static_cast<OuterKind>(ov._type);
    o.src = ToProtoValue(ov._src);
    o.name = ToProtoValue(ov._name);
    p.outerValues.push_back(o);
  }
  for (const auto& lv : f->_localvarinfos) {
    LocalVarInfo l;
    // Read as a string without a type test. BuildProto stores a string here even when the name is
    // empty.
    l.name = std::string(_stringval(lv._name), static_cast<size_t>(_string(lv._name)->_len));
    l.pos = lv._pos;
    l.startOp = lv._start_op;
    l.endOp = lv._end_op;
    p.localVarInfos.push_back(l);
  }
  for (const auto& li : f->_lineinfos) p.lineInfos.push_back({li._line, li._op});
  for (SQInteger d : f->_defaultparams) p.defaultParams.push_back(d);
  for (const auto& i : f->_instructions) p.instructions.push_back({i._arg1, i.op, i._arg0, i._arg2, i._arg3});
  for (const auto& nf : f->_functions) {
    auto sub = std::make_unique<FunctionProto>();
    ProtoToPlain(_funcproto(nf), *sub);
    p.functions.push_back(std::move(sub));
  }
  p.stackSize = f->_stacksize;
  p.isGenerator = f->_bgenerator;
  p.hasVarargs = f->_varparams;
}
