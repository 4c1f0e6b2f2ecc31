/*
 * Builds the bytecode of one function while its source is being parsed. Stack slots come from one
 * list shared by named locals and unnamed temporaries, and a separate target stack records which
 * slot holds each pending expression value. Instructions pass through a peephole step that may
 * rewrite the previous instruction instead of appending, so an emit call does not always lengthen
 * the list. Names missing here are resolved through the parent state, and BuildProto finally moves
 * the collected tables into the prototype.
 */
#include "squirrel/compiler/sqfuncstate.h"

namespace sqcompiler {
namespace {

constexpr int kMaxStackSize = 0xFF;  // slots are 8-bit operands; 0xFF also means "none"

// The kind byte comes first, so an integer and a float with identical bytes get different keys.
// Floats are keyed by their bits, which keeps 0.0 and -0.0 as separate literals.
std::string LiteralKey(const sqproto::Value& v) {
  std::string key(1, static_cast<char>(v.kind));
  switch (v.kind) {
    case sqproto::Value::Kind::Integer: key.append(reinterpret_cast<const char*>(&v.i), sizeof v.i); break;
    case sqproto::Value::Kind::Float: key.append(reinterpret_cast<const char*>(&v.f), sizeof v.f); break;
    case sqproto::Value::Kind::String: key += v.s; break;
    case sqproto::Value::Kind::Null: break;
  }
  return key;
}

}  // namespace

using sqproto::Instruction;
using sqproto::Opcode;

CFuncState::CFuncState(CFuncState* parentState, const CLexer& lexer) : parent(parentState), lexer_(lexer) {}

// stackSize_ is a high-water mark: it grows with the slot list and stays put when slots are freed,
// so it covers the deepest point of the function.
int CFuncState::AllocStackPos() {
  int pos = static_cast<int>(vlocals_.size());
  vlocals_.push_back(Slot{});
  if (static_cast<int>(vlocals_.size()) > stackSize_) {
    if (stackSize_ > kMaxStackSize) lexer_.Error("internal compiler error: too many locals");
    stackSize_ = static_cast<int>(vlocals_.size());
  }
  return pos;
}

// Passing -1 asks for a fresh temporary. With three slots in use it returns 3, and the matching
// PopTarget frees slot 3 for the next expression.
int CFuncState::PushTarget(int slot) {
  if (slot != -1) {
    targets_.push_back(slot);
    return slot;
  }
  slot = AllocStackPos();
  targets_.push_back(slot);
  return slot;
}

int CFuncState::PopTarget() {
  // Calling back() on an empty vector is undefined, so this depends on Error not returning.
  if (targets_.empty()) lexer_.Error("internal compiler error: expression stack underflow");
  int slot = targets_.back();
  targets_.pop_back();
  // A temporary is freed when its value is used; it is always the top slot.
  if (slot == static_cast<int>(vlocals_.size()) - 1 && !vlocals_.back().named) vlocals_.pop_back();
  return slot;
}

int CFuncState::TopTarget() const {
  if (targets_.empty()) lexer_.Error("internal compiler error: expression stack underflow");
  return targets_.back();
}

int CFuncState::PushLocalVariable(const std::string& localName) {
  int pos = static_cast<int>(vlocals_.size());
  // The variable's debug range starts one past the current position, so the moment of this call
  // decides where the local becomes visible to debug info.
  vlocals_.push_back(Slot{localName, true, GetCurrentPos() + 1});
  if (static_cast<int>(vlocals_.size()) > stackSize_) {
    if (stackSize_ > kMaxStackSize) lexer_.Error("internal compiler error: too many locals");
    stackSize_ = static_cast<int>(vlocals_.size());
  }
  return pos;
}

// Searches from the newest slot down, so an inner declaration shadows an outer one of the same
// name. Temporaries are skipped.
int CFuncState::GetLocalVariable(const std::string& localName) const {
  for (int i = static_cast<int>(vlocals_.size()) - 1; i >= 0; --i)
    if (vlocals_[i].named && vlocals_[i].name == localName) return i;
  return -1;
}

int CFuncState::GetOuterVariable(const std::string& outerName) const {
  for (size_t i = 0; i < outerValues_.size(); ++i)
    if (outerValues_[i].name.s == outerName) return static_cast<int>(i);
  return -1;
}

// Only the direct parent is consulted. A grandparent's local is found only if the parent has
// already captured it; otherwise the name falls through to a Symbol looked up by name. There is no
// duplicate check here, so a repeated call adds a second entry.
void CFuncState::AddOuterValue(const std::string& outerName) {
  sqproto::OuterValue ov;
  ov.name = sqproto::Value::Str(outerName);
  if (parent) {
    int pos = parent->GetLocalVariable(outerName);
    if (pos != -1) {
      ov.kind = sqproto::OuterKind::Local;
      ov.src = sqproto::Value::Int(pos);
      outerValues_.push_back(ov);
      return;
    }
    pos = parent->GetOuterVariable(outerName);
    if (pos != -1) {
      ov.kind = sqproto::OuterKind::Outer;
      ov.src = sqproto::Value::Int(pos);
      outerValues_.push_back(ov);
      return;
    }
  }
  ov.kind = sqproto::OuterKind::Symbol;
  ov.src = ov.name;
  outerValues_.push_back(ov);
}

bool CFuncState::IsLocal(int slot) const {
  return slot >= 0 && slot < static_cast<int>(vlocals_.size()) && vlocals_[slot].named;
}

// Leaves a scope by dropping slots from the top down to `size`. Named slots leave a debug record
// ending at the current position, so call this after the scope's last instruction is emitted.
void CFuncState::SetStackSize(int size) {
  while (static_cast<int>(vlocals_.size()) > size) {
    const Slot& s = vlocals_.back();
    if (s.named) {
      sqproto::LocalVarInfo info;
      info.name = s.name;
      info.pos = static_cast<uint32_t>(vlocals_.size() - 1);
      info.startOp = static_cast<uint32_t>(s.startOp);
      info.endOp = static_cast<uint32_t>(GetCurrentPos());
      localVarInfos_.push_back(info);
    }
    vlocals_.pop_back();
  }
}

void CFuncState::AddParameter(const std::string& paramName) {
  PushLocalVariable(paramName);
  parameters_.push_back(sqproto::Value::Str(paramName));
}

// The candidate index is the list size before insertion: with three literals stored, a new value
// gets 3, while a repeated one gets its earlier index and the list is unchanged.
int CFuncState::GetConstant(const sqproto::Value& value) {
  auto [it, inserted] = literalIndex_.emplace(LiteralKey(value), static_cast<int>(literals_.size()));
  if (inserted) literals_.push_back(value);
  return it->second;
}

void CFuncState::AddInstruction(Opcode op, int arg0, int arg1, int arg2, int arg3) {
  Instruction ins;
  ins.op = op;
  // arg0, arg2 and arg3 keep only their low 8 bits, so -1 becomes 0xFF, the "none" mark. arg1 is
  // stored without this narrowing.
  ins.arg0 = static_cast<uint8_t>(arg0);
  ins.arg1 = arg1;
  ins.arg2 = static_cast<uint8_t>(arg2);
  ins.arg3 = static_cast<uint8_t>(arg3);
  AddInstruction(ins);
}

void CFuncState::AddInstruction(const Instruction& i) {
  const int size = static_cast<int>(instructions_.size());
  if (size > 0 && optimization_) {
    Instruction& pi = instructions_[size - 1];
    switch (i.op) {
      case sqproto::OP_RETURN:
        // A call becomes a tail call only in a nested function, when the return carries a value
        // and the call lies past the position in returnExp.
        if (parent && i.arg0 != kMaxStackSize && pi.op == sqproto::OP_CALL && returnExp < size - 1)
          pi.op = sqproto::OP_TAILCALL;
        break;
      case sqproto::OP_GET:
        // Folds a literal key into the access: LOAD 5,7 then GET 4,2,5 becomes GETK 4,7,2. The
        // load must target a temporary, since a named local could be read again later and would
        // lose its value.
        if (pi.op == sqproto::OP_LOAD && pi.arg0 == i.arg2 && !IsLocal(pi.arg0)) {
          pi.arg2 = static_cast<uint8_t>(i.arg1);
          pi.op = sqproto::OP_GETK;
          pi.arg0 = i.arg0;
          return;
        }
        break;
      case sqproto::OP_PREPCALL:
        if (pi.op == sqproto::OP_LOAD && pi.arg0 == i.arg1 && !IsLocal(pi.arg0)) {
          pi.op = sqproto::OP_PREPCALLK;
          pi.arg0 = i.arg0;
          pi.arg2 = i.arg2;
          pi.arg3 = i.arg3;
          return;
        }
        break;
      case sqproto::OP_APPENDARRAY:
        if (pi.op == sqproto::OP_LOAD && pi.arg0 == i.arg1 && !IsLocal(pi.arg0)) {
          pi.op = sqproto::OP_APPENDARRAY;
          pi.arg0 = i.arg0;
          // arg1 still holds the literal index from the LOAD, not a slot; the unused operands are
          // set to "none".
          pi.arg2 = kMaxStackSize;
          pi.arg3 = kMaxStackSize;
          return;
        }
        break;
      case sqproto::OP_MOVE:
        if ((pi.op == sqproto::OP_GET || pi.op == sqproto::OP_ARITH || pi.op == sqproto::OP_BITW) &&
            pi.arg0 == i.arg1) {
          pi.arg0 = i.arg0;
          // Keeps the next instruction from being folded into this one; the flag is set again once
          // that instruction is appended.
          optimization_ = false;
          return;
        }
        if (pi.op == sqproto::OP_MOVE) {
          pi.op = sqproto::OP_DMOVE;
          pi.arg2 = i.arg0;
          pi.arg3 = static_cast<uint8_t>(i.arg1);
          return;
        }
        break;
      case sqproto::OP_LOAD:
        // The second index moves into 8-bit arg3, hence the limit; the first stays in arg1. LOAD
        // 2,300 then LOAD 3,7 becomes DLOAD 2,300,3,7, but the reverse order is not merged.
        if (pi.op == sqproto::OP_LOAD && i.arg1 < 256) {
          pi.op = sqproto::OP_DLOAD;
          pi.arg2 = i.arg0;
          pi.arg3 = static_cast<uint8_t>(i.arg1);
          return;
        }
        break;
      case sqproto::OP_EQ:
      case sqproto::OP_NE:
        if (pi.op == sqproto::OP_LOAD && pi.arg0 == i.arg1 && !IsLocal(pi.arg0)) {
          pi.op = i.op;
          pi.arg0 = i.arg0;
          pi.arg2 = i.arg2;
          pi.arg3 = kMaxStackSize;
          return;
        }
        break;
      case sqproto::OP_LOADNULLS:
        // Extends a run of adjacent slots: start 3 with count 2 ends before slot 5, so a null load
        // for slot 5 makes the count 3.
        if (pi.op == sqproto::OP_LOADNULLS && pi.arg0 + pi.arg1 == i.arg0) {
          pi.arg1 = pi.arg1 + 1;
          return;
        }
        break;
      case sqproto::OP_LINE:
        // Two LINE instructions in a row mean the first covered no code, so it is dropped with its
        // line record.
        if (pi.op == sqproto::OP_LINE) {
          instructions_.pop_back();
          if (!lineInfos_.empty()) lineInfos_.pop_back();
        }
        break;
      default:
        break;
    }
  }
  optimization_ = true;
  instructions_.push_back(i);
}

void CFuncState::SetInstructionParam(int pos, int arg, int value) {
  if (pos < 0 || pos >= static_cast<int>(instructions_.size())) return;
  Instruction& ins = instructions_[pos];
  switch (arg) {
    case 0: ins.arg0 = static_cast<uint8_t>(value); break;
    case 1: ins.arg1 = value; break;
    case 2: ins.arg2 = static_cast<uint8_t>(value); break;
    case 3: ins.arg3 = static_cast<uint8_t>(value); break;
    default: break;
  }
}

void CFuncState::SetInstructionParams(int pos, int arg0, int arg1, int arg2, int arg3) {
  if (pos < 0 || pos >= static_cast<int>(instructions_.size())) return;
  Instruction& ins = instructions_[pos];
  ins.arg0 = static_cast<uint8_t>(arg0);
  ins.arg1 = arg1;
  ins.arg2 = static_cast<uint8_t>(arg2);
  ins.arg3 = static_cast<uint8_t>(arg3);
}

void CFuncState::AddLineInfos(int line, bool lineOp, bool force) {
  if (lastLine_ == line && !force) return;
  sqproto::LineInfo li;
  li.line = line;
  li.op = GetCurrentPos() + 1;
  // Must run before the push below: folding consecutive LINE instructions removes the last line
  // record, which has to be the previous one, not this one.
  if (lineOp) AddInstruction(sqproto::OP_LINE, 0, line);
  lineInfos_.push_back(li);
  lastLine_ = line;
}

// Moves the tables out, so call it once, after all code is emitted; the state is no longer usable
// for emitting afterwards.
std::unique_ptr<sqproto::FunctionProto> CFuncState::BuildProto() {
  auto proto = std::make_unique<sqproto::FunctionProto>();
  proto->sourceName = sourceName;
  proto->name = name;
  proto->literals = std::move(literals_);
  proto->parameters = std::move(parameters_);
  proto->outerValues = std::move(outerValues_);
  proto->localVarInfos = std::move(localVarInfos_);
  proto->lineInfos = std::move(lineInfos_);
  proto->defaultParams = std::move(defaultParams_);
  proto->instructions = std::move(instructions_);
  proto->functions = std::move(functions);
  proto->stackSize = stackSize_;
  proto->isGenerator = isGenerator;
  proto->hasVarargs = hasVarargs;
  return proto;
}

}  // namespace sqcompiler
