/*
 * Compiles script text into a function prototype in a single pass, emitting instructions while it
 * reads tokens and building no syntax tree. Statements are dispatched by their first token, and
 * expressions descend one precedence level per method down to Factor. Operands travel on the
 * target stack of the current function state: each parser pushes the slot of its result and the
 * operator pops it. Forward jumps are emitted with an empty offset and patched once their
 * destination is known. A nested function is compiled into its own state, which replaces the
 * current one until its body ends. Errors are thrown, and the outer Compile turns them into a
 * false result.
 */
#include "squirrel/compiler/sqcompiler.h"

#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "squirrel/compiler/sqfuncstate.h"
#include "squirrel/compiler/sqlexer.h"

namespace sqcompiler {
namespace {

using sqproto::Value;

// What the expression being compiled refers to: no slot, a field (object and key targets
// on the stack), or a local's slot (>= 0).
constexpr int kDerefNone = -1;
constexpr int kDerefField = -2;

// Nesting budget of the recursive descent (statements, expressions, functions). Scripts
// nested deeper than this get a compile error instead of exhausting the native stack.
constexpr int kMaxDepth = 1000;

// The recursive paths go through Statement, Expression and Factor; keeping the handlers
// out of line keeps the frames on those paths small.
#define KN_NOINLINE __attribute__((noinline))

// Describes the expression being parsed, so that the operator after it knows whether it can
// assign, and how. Nested expressions get a fresh state and restore the outer one when they end.
struct ExpState {
  int deref = kDerefNone;
  // Set for captured outer variables and for named constants; `=` and the new-slot operator refuse
  // both.
  bool freeVar = false;
  // Makes NeedGet leave the last field of a path unread for the operator.
  bool classOrDelete = false;
  bool funcArg = false;
};

// Constants for one compilation when the host keeps none.
class CLocalConstTable : public sqproto::IConstTable {
 public:
  bool Lookup(const std::string& name, sqproto::ConstValue& out) override {
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    out = it->second;
    return true;
  }
  // Gives the scalar and the enum flag without copying the member list, which the compiler does
  // not need for a name lookup.
  bool LookupHead(const std::string& name, sqproto::ConstValue& out) override {
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    out.scalar = it->second.scalar;
    out.isEnum = it->second.isEnum;
    out.members.clear();
    return true;
  }
  bool LookupMember(const std::string& name, const std::string& member, Value& out) override {
    auto it = members_.find(name);
    if (it == members_.end()) return false;
    auto m = it->second.find(member);
    if (m == it->second.end()) return false;
    out = m->second;
    return true;
  }
  // A redefinition replaces the old value, and clearing the index keeps members of an earlier enum
  // of that name from being found. For a repeated member the last value wins.
  void Define(const std::string& name, const sqproto::ConstValue& value) override {
    values_[name] = value;
    auto& index = members_[name];
    index.clear();
    for (const auto& m : value.members) index[m.first] = m.second;
  }

 private:
  std::map<std::string, sqproto::ConstValue> values_;
  std::map<std::string, std::unordered_map<std::string, Value>> members_;
};

// Between calls token_ is the next token not yet consumed: a parser method starts on it and stops
// at the first token that is not its own. The constant table is borrowed and must outlive the
// compiler.
class CCompiler {
 public:
  CCompiler(const char* text, size_t size, const std::string& sourceName, bool debugInfo,
            sqproto::IConstTable* consts)
      : lex_(text, size), sourceName_(sourceName), lineInfo_(debugInfo), consts_(consts) {}

  std::unique_ptr<sqproto::FunctionProto> Compile();

 private:
  class DepthGuard {
   public:
    explicit DepthGuard(CCompiler& c) : c_(c) {
      // Statement, Expression, LogicalOrExp, LogicalAndExp and Factor each count one level. A pair
      // of parentheses therefore costs four, and 248 nested pairs fit in a top-level expression
      // statement (1 + 4 * 249 = 997).
      if (++c_.depth_ > kMaxDepth) c_.Error("script too deeply nested");
    }
    ~DepthGuard() { --c_.depth_; }

   private:
    CCompiler& c_;
  };

  [[noreturn]] void Error(const std::string& message) const { lex_.Error(message); }
  void Lex() { token_ = lex_.Lex(); }
  Value Expect(int32_t token);
  // prevToken is '\n' when a line break stood before the current token, so a new line ends a
  // statement just as ';' does.
  bool IsEndOfStatement() const {
    return lex_.prevToken == '\n' || token_ == TK_EOB || token_ == '}' || token_ == ';';
  }
  void OptionalSemicolon() {
    if (token_ == ';') {
      Lex();
      return;
    }
    if (!IsEndOfStatement()) Error("end of statement expected (; or lf)");
  }
  bool BranchEnded() const { return lex_.prevToken == '}' || lex_.prevToken == ';'; }
  // Drops locals that a nested statement declared without braces of its own, such as `if (a) local
  // b = 1`.
  void CleanStack(int stackSize) {
    if (fs_->GetStackSize() != stackSize) fs_->SetStackSize(stackSize);
  }
  // Must be paired with PopExpState, which hands back the inner state; UnreadOperand passes it on
  // so that its caller learns what kind of operand was parsed.
  void PushExpState() { expStates_.push_back(exst_); exst_ = ExpState{}; }
  ExpState PopExpState() {
    ExpState ret = exst_;
    exst_ = expStates_.back();
    expStates_.pop_back();
    return ret;
  }

  // Loops and switches: breaks and continues are patched when the block ends.
  struct BreakableBlock {
    // List sizes at the start of the loop; only the jumps added after them belong to this loop,
    // earlier ones to an enclosing one.
    size_t breaks;
    size_t continues;
  };
  // The zeros pushed here count the try blocks open inside this loop; TryCatchStatement raises and
  // lowers them.
  BreakableBlock BeginBreakableBlock() {
    BreakableBlock b{fs_->unresolvedBreaks.size(), fs_->unresolvedContinues.size()};
    fs_->breakTargets.push_back(0);
    fs_->continueTargets.push_back(0);
    return b;
  }
  void EndBreakableBlock(const BreakableBlock& b, int continueTarget);
  void ResolveBreaks(size_t count);
  void ResolveContinues(size_t count, int target);

  void Statements();
  void Statement();
  KN_NOINLINE void ReturnStatement();
  KN_NOINLINE void ConstStatement();
  KN_NOINLINE void IfStatement();
  KN_NOINLINE void WhileStatement();
  KN_NOINLINE void DoWhileStatement();
  KN_NOINLINE void ForStatement();
  KN_NOINLINE void ForEachStatement();
  KN_NOINLINE void SwitchStatement();
  KN_NOINLINE void LocalDeclStatement();
  KN_NOINLINE void FunctionStatement();
  KN_NOINLINE void ClassStatement();
  KN_NOINLINE void EnumStatement();
  KN_NOINLINE void TryCatchStatement();
  Value ExpectScalar();

  void CommaExpr();
  void Expression(bool funcArg = false);
  void EmitDerefOp(sqproto::Opcode op);
  void Emit2ArgsOP(sqproto::Opcode op, int p3 = 0);
  void EmitCompoundArith(int32_t token, bool deref);
  void BinExp(sqproto::Opcode op, void (CCompiler::*operand)(), int op3 = 0);
  void ShortCircuit(sqproto::Opcode op, void (CCompiler::*rhs)());
  ExpState UnreadOperand();
  void LogicalOrExp();
  void LogicalAndExp();
  void BitwiseOrExp();
  void BitwiseXorExp();
  void BitwiseAndExp();
  void CompExp();
  void ShiftExp();
  void PlusExp();
  void MultExp();
  void PrefixedExpr();
  int Factor();
  bool NeedGet() const;
  KN_NOINLINE void UnaryOP(sqproto::Opcode op);
  KN_NOINLINE void PrefixIncDec(int32_t token);
  KN_NOINLINE void DeleteExpr();
  KN_NOINLINE void DelegateExpr();
  KN_NOINLINE void FunctionCallArgs();
  void MoveIfCurrentTargetIsLocal();
  KN_NOINLINE void ParseTableOrClass(int32_t separator, int32_t terminator = '}');
  KN_NOINLINE void ClassExp();
  void FunctionExp();
  KN_NOINLINE void CreateFunction(const Value& name);
  void EmitConstant(const Value& value, int target);

  CLexer lex_;
  std::string sourceName_;
  bool lineInfo_;
  sqproto::IConstTable* consts_;
  int32_t token_ = 0;
  // Not owned: points at the state inside Compile or at the one CreateFunction is filling.
  CFuncState* fs_ = nullptr;
  ExpState exst_;
  std::vector<ExpState> expStates_;
  int depth_ = 0;
};

// Checks the current token, returns its value if it carries one, and moves on. Codes up to 255 are
// single characters, which the message can show directly; larger ones are looked up by name.
Value CCompiler::Expect(int32_t token) {
  if (token_ != token) {
    if (!(token_ == TK_CONSTRUCTOR && token == TK_IDENTIFIER)) {
      if (token > 255) {
        const char* name;
        switch (token) {
          case TK_IDENTIFIER: name = "IDENTIFIER"; break;
          case TK_STRING_LITERAL: name = "STRING_LITERAL"; break;
          case TK_INTEGER: name = "INTEGER"; break;
          case TK_FLOAT: name = "FLOAT"; break;
          default: name = CLexer::TokenToString(token); break;
        }
        Error(std::string("expected '") + (name ? name : "(null)") + "'");
      }
      Error(std::string("expected '") + static_cast<char>(token) + "'");
    }
  }
  // The value is taken before Lex, which moves the lexer on to the next token and its value.
  Value ret;
  switch (token) {
    case TK_IDENTIFIER:
    case TK_STRING_LITERAL: ret = Value::Str(lex_.sValue); break;
    case TK_INTEGER: ret = Value::Int(lex_.nValue); break;
    case TK_FLOAT: ret = Value::Float(lex_.fValue); break;
    default: break;
  }
  Lex();
  return ret;
}

std::unique_ptr<sqproto::FunctionProto> CCompiler::Compile() {
  CFuncState main(nullptr, lex_);
  fs_ = &main;
  main.name = Value::Str("main");
  // Added first so that it gets slot 0; unqualified names, calls without an object and function
  // statements all use slot 0 as `this`.
  main.AddParameter("this");
  main.sourceName = Value::Str(sourceName_);
  int stackSize = main.GetStackSize();
  Lex();
  while (token_ > 0) {
    Statement();
    // Unlike a block, the top level does not take a ';' as the end of a statement: after
    // `{}` or `const` a ';' must end its line (scripts' compilestring results rely on it).
    if (lex_.prevToken != '}') OptionalSemicolon();
  }
  CleanStack(stackSize);
  main.AddLineInfos(lex_.currentLine, lineInfo_, true);
  // 0xFF as the first operand is the form for a return without a value, as in ReturnStatement.
  main.AddInstruction(sqproto::OP_RETURN, 0xFF);
  main.SetStackSize(0);
  return main.BuildProto();
}

// Stops at '}' as well as at `case` and `default`, so it serves both blocks and switch sections.
// At the end of the text Factor raises an error, so an unclosed block cannot loop forever.
void CCompiler::Statements() {
  while (token_ != '}' && token_ != TK_DEFAULT && token_ != TK_CASE) {
    Statement();
    if (lex_.prevToken != '}' && lex_.prevToken != ';') OptionalSemicolon();
  }
}

void CCompiler::Statement() {
  DepthGuard guard(*this);
  // Recorded before the statement's first instruction, so that its code is tied to the line it
  // starts on.
  fs_->AddLineInfos(lex_.currentLine, lineInfo_, false);
  switch (token_) {
    case ';': Lex(); break;
    case TK_IF: IfStatement(); break;
    case TK_WHILE: WhileStatement(); break;
    case TK_DO: DoWhileStatement(); break;
    case TK_FOR: ForStatement(); break;
    case TK_FOREACH: ForEachStatement(); break;
    case TK_SWITCH: SwitchStatement(); break;
    case TK_LOCAL: LocalDeclStatement(); break;
    case TK_RETURN:
    case TK_YIELD: ReturnStatement(); break;
    case TK_BREAK:
      if (fs_->breakTargets.empty()) Error("'break' has to be in a loop block");
      // Jumping out skips the POPTRAP at the end of each try, so the traps opened inside the loop
      // are removed here: a break within two nested try blocks emits POPTRAP 2.
      if (fs_->breakTargets.back() > 0) fs_->AddInstruction(sqproto::OP_POPTRAP, fs_->breakTargets.back(), 0);
      // The offset is only a placeholder; ResolveBreaks overwrites it when the loop or switch
      // ends.
      fs_->AddInstruction(sqproto::OP_JMP, 0, -1234);
      fs_->unresolvedBreaks.push_back(fs_->GetCurrentPos());
      Lex();
      break;
    case TK_CONTINUE:
      if (fs_->continueTargets.empty()) Error("'continue' has to be in a loop block");
      // A switch pushes no entry of its own here, so `continue` inside one counts the traps of the
      // enclosing loop and jumps within that loop.
      if (fs_->continueTargets.back() > 0)
        fs_->AddInstruction(sqproto::OP_POPTRAP, fs_->continueTargets.back(), 0);
      fs_->AddInstruction(sqproto::OP_JMP, 0, -1234);
      fs_->unresolvedContinues.push_back(fs_->GetCurrentPos());
      Lex();
      break;
    case TK_FUNCTION: FunctionStatement(); break;
    case TK_CLASS: ClassStatement(); break;
    case TK_ENUM: EnumStatement(); break;
    case '{': {
      int stackSize = fs_->GetStackSize();
      Lex();
      Statements();
      Expect('}');
      // Locals declared inside the braces end with the block.
      fs_->SetStackSize(stackSize);
      break;
    }
    case TK_TRY: TryCatchStatement(); break;
    case TK_THROW:
      Lex();
      CommaExpr();
      fs_->AddInstruction(sqproto::OP_THROW, fs_->PopTarget());
      break;
    case TK_CONST: ConstStatement(); break;
    default:
      CommaExpr();
      // An expression statement has no use for its result, but the slot must be popped or the
      // target stack would grow.
      fs_->PopTarget();
      break;
  }
  // Keeps the peephole from merging the last instruction of this statement with the first of the
  // next.
  fs_->SnoozeOpt();
}

// Handles `return` and `yield`, which differ in the opcode, the generator mark and the treatment
// of open traps.
void CCompiler::ReturnStatement() {
  sqproto::Opcode op = sqproto::OP_RETURN;
  if (token_ == TK_YIELD) {
    op = sqproto::OP_YIELD;
    fs_->isGenerator = true;
  }
  Lex();
  if (!IsEndOfStatement()) {
    int retExp = fs_->GetCurrentPos() + 1;
    CommaExpr();
    // Comes after the expression, so an exception raised while evaluating it is still caught by
    // the enclosing try. A yield keeps its traps because the function goes on later.
    if (op == sqproto::OP_RETURN && fs_->traps > 0) fs_->AddInstruction(sqproto::OP_POPTRAP, fs_->traps, 0);
    fs_->returnExp = retExp;
    fs_->AddInstruction(op, 1, fs_->PopTarget());
  } else {
    if (op == sqproto::OP_RETURN && fs_->traps > 0) fs_->AddInstruction(sqproto::OP_POPTRAP, fs_->traps, 0);
    fs_->returnExp = -1;
    fs_->AddInstruction(op, 0xFF);
  }
}

// Emits no code: the name is put in the constant table and Factor replaces it by its value from
// here on. A table supplied by the host receives the definition directly.
void CCompiler::ConstStatement() {
  Lex();
  Value id = Expect(TK_IDENTIFIER);
  Expect('=');
  sqproto::ConstValue cv;
  cv.scalar = ExpectScalar();
  OptionalSemicolon();
  consts_->Define(id.s, cv);
}

// Patches only the jumps added since BeginBreakableBlock. Breaks land after the last instruction
// emitted so far, so this has to be called once the whole loop is in place.
void CCompiler::EndBreakableBlock(const BreakableBlock& b, int continueTarget) {
  size_t breaks = fs_->unresolvedBreaks.size() - b.breaks;
  size_t continues = fs_->unresolvedContinues.size() - b.continues;
  if (continues > 0) ResolveContinues(continues, continueTarget);
  if (breaks > 0) ResolveBreaks(breaks);
  fs_->breakTargets.pop_back();
  fs_->continueTargets.pop_back();
}

void CCompiler::ResolveBreaks(size_t count) {
  while (count-- > 0) {
    int pos = fs_->unresolvedBreaks.back();
    fs_->unresolvedBreaks.pop_back();
    // GetCurrentPos is the index of the last instruction, and offsets count from the instruction
    // after the jump: a break at 7 in a loop ending at 12 gets 5 and goes on at 13.
    fs_->SetInstructionParams(pos, 0, fs_->GetCurrentPos() - pos, 0, 0);
  }
}

// The target is the index just before the instruction to run next, the same convention as
// GetCurrentPos. It can therefore be -1 for a loop at the very start of a function.
void CCompiler::ResolveContinues(size_t count, int target) {
  while (count-- > 0) {
    int pos = fs_->unresolvedContinues.back();
    fs_->unresolvedContinues.pop_back();
    fs_->SetInstructionParams(pos, 0, target - pos, 0, 0);
  }
}

// The condition's JZ skips the branch. Its offset is filled in last, because an else adds one more
// instruction to jump over.
void CCompiler::IfStatement() {
  bool hasElse = false;
  Lex();
  Expect('(');
  CommaExpr();
  Expect(')');
  fs_->AddInstruction(sqproto::OP_JZ, fs_->PopTarget());
  int jnePos = fs_->GetCurrentPos();
  int stackSize = fs_->GetStackSize();
  Statement();
  // A branch that ends in '}', or in a ';' its own statement took (a nested if), needs no
  // separator before what follows on its line; a ';' after it still belongs to the if.
  if (token_ == ';' || (token_ != '}' && token_ != TK_ELSE && !BranchEnded())) OptionalSemicolon();
  CleanStack(stackSize);
  int endIfBlock = fs_->GetCurrentPos();
  if (token_ == TK_ELSE) {
    hasElse = true;
    stackSize = fs_->GetStackSize();
    fs_->AddInstruction(sqproto::OP_JMP);
    int jmpPos = fs_->GetCurrentPos();
    Lex();
    Statement();
    if (token_ == ';' || !BranchEnded()) OptionalSemicolon();
    CleanStack(stackSize);
    fs_->SetInstructionParam(jmpPos, 1, fs_->GetCurrentPos() - jmpPos);
  }
  // With JZ at 4 and the branch ending at 8, the offset is 4 and execution goes on at 9. With an
  // else, a JMP sits at 9, so the offset is 5 and the else part starts at 10.
  fs_->SetInstructionParam(jnePos, 1, endIfBlock - jnePos + (hasElse ? 1 : 0));
}

void CCompiler::WhileStatement() {
  // Taken before the condition, so that the jump at the end and every `continue` test the
  // condition again.
  int jmpPos = fs_->GetCurrentPos();
  Lex();
  Expect('(');
  CommaExpr();
  Expect(')');
  BreakableBlock block = BeginBreakableBlock();
  fs_->AddInstruction(sqproto::OP_JZ, fs_->PopTarget());
  int jzPos = fs_->GetCurrentPos();
  int stackSize = fs_->GetStackSize();
  Statement();
  CleanStack(stackSize);
  // The JMP itself will occupy the next position, hence the extra -1: with jmpPos 3 and the body
  // ending at 9, the JMP at 10 gets -7 and goes to 4.
  fs_->AddInstruction(sqproto::OP_JMP, 0, jmpPos - fs_->GetCurrentPos() - 1);
  fs_->SetInstructionParam(jzPos, 1, fs_->GetCurrentPos() - jzPos);
  EndBreakableBlock(block, jmpPos);
}

void CCompiler::DoWhileStatement() {
  Lex();
  int jzPos = fs_->GetCurrentPos();
  int stackSize = fs_->GetStackSize();
  BreakableBlock block = BeginBreakableBlock();
  Statement();
  CleanStack(stackSize);
  Expect(TK_WHILE);
  // Taken after the body and before the condition, so `continue` goes to the test instead of to
  // the top of the body.
  int continueTarget = fs_->GetCurrentPos();
  Expect('(');
  CommaExpr();
  Expect(')');
  fs_->AddInstruction(sqproto::OP_JNZ, fs_->PopTarget(), jzPos - fs_->GetCurrentPos() - 1);
  EndBreakableBlock(block, continueTarget);
}

// The text order is init, condition, step, body, but the step must run after the body. Its
// instructions are cut out after being compiled and appended again behind the body, followed by
// the jump back to the condition.
void CCompiler::ForStatement() {
  Lex();
  int stackSize = fs_->GetStackSize();
  Expect('(');
  if (token_ == TK_LOCAL) {
    LocalDeclStatement();
  } else if (token_ != ';') {
    CommaExpr();
    fs_->PopTarget();
  }
  Expect(';');
  // The next instruction is where the loop jumps back to, so it must not be merged into the
  // initializer.
  fs_->SnoozeOpt();
  int jmpPos = fs_->GetCurrentPos();
  // Stays -1 when there is no condition; such a loop is left only from inside its body.
  int jzPos = -1;
  if (token_ != ';') {
    CommaExpr();
    fs_->AddInstruction(sqproto::OP_JZ, fs_->PopTarget());
    jzPos = fs_->GetCurrentPos();
  }
  Expect(';');
  fs_->SnoozeOpt();
  // Index of the first step instruction. A step at 6 to 8 gives 6 and 8, size 3; an empty one
  // gives 6 and 5, size 0.
  int expStart = fs_->GetCurrentPos() + 1;
  if (token_ != ')') {
    CommaExpr();
    fs_->PopTarget();
  }
  Expect(')');
  fs_->SnoozeOpt();
  int expEnd = fs_->GetCurrentPos();
  int expSize = expEnd - expStart + 1;
  // The step is compiled here but placed after the body.
  std::vector<sqproto::Instruction> step;
  if (expSize > 0) {
    for (int i = 0; i < expSize; ++i) step.push_back(fs_->GetInstruction(expStart + i));
    // Jump offsets are relative, so a step that contains jumps remains correct after it has been
    // moved.
    fs_->PopInstructions(expSize);
  }
  BreakableBlock block = BeginBreakableBlock();
  Statement();
  // `continue` lands on the first step instruction, so the step is still carried out.
  int continueTarget = fs_->GetCurrentPos();
  // The step goes back exactly as it was compiled: merging it again with the peephole
  // would join instructions across the jump targets inside it (`?:`, `&&`, `||`).
  for (const sqproto::Instruction& ins : step) {
    fs_->SnoozeOpt();
    fs_->AddInstruction(ins);
  }
  fs_->AddInstruction(sqproto::OP_JMP, 0, jmpPos - fs_->GetCurrentPos() - 1, 0);
  // Patched even when the condition's jump is the function's first instruction (position
  // 0); skipping it there would leave a loop that never ends on its condition.
  if (jzPos >= 0) fs_->SetInstructionParam(jzPos, 1, fs_->GetCurrentPos() - jzPos);
  CleanStack(stackSize);
  EndBreakableBlock(block, continueTarget);
}

void CCompiler::ForEachStatement() {
  Lex();
  Expect('(');
  Value valName = Expect(TK_IDENTIFIER);
  Value idxName;
  // With two names the first is the index and the second the value; with one name it is the value,
  // and the index gets a hidden local.
  if (token_ == ',') {
    idxName = valName;
    Lex();
    valName = Expect(TK_IDENTIFIER);
  } else {
    idxName = Value::Str("@INDEX@");
  }
  Expect(TK_IN);
  int stackSize = fs_->GetStackSize();
  Expression();
  Expect(')');
  // The container's slot stays on the target stack for the whole loop, as each FOREACH reads it
  // again; the final PopTarget releases it.
  int container = fs_->TopTarget();
  // Index, value and iterator are pushed one after the other because FOREACH is given only the
  // first slot. Their order and adjacency must be kept.
  int indexPos = fs_->PushLocalVariable(idxName.s);
  fs_->AddInstruction(sqproto::OP_LOADNULLS, indexPos, 1);
  int valuePos = fs_->PushLocalVariable(valName.s);
  fs_->AddInstruction(sqproto::OP_LOADNULLS, valuePos, 1);
  int itrPos = fs_->PushLocalVariable("@ITERATOR@");
  fs_->AddInstruction(sqproto::OP_LOADNULLS, itrPos, 1);
  int jmpPos = fs_->GetCurrentPos();
  fs_->AddInstruction(sqproto::OP_FOREACH, container, 0, indexPos);
  int foreachPos = fs_->GetCurrentPos();
  fs_->AddInstruction(sqproto::OP_POSTFOREACH, container, 0, indexPos);
  BreakableBlock block = BeginBreakableBlock();
  Statement();
  fs_->AddInstruction(sqproto::OP_JMP, 0, jmpPos - fs_->GetCurrentPos() - 1);
  fs_->SetInstructionParam(foreachPos, 1, fs_->GetCurrentPos() - foreachPos);
  fs_->SetInstructionParam(foreachPos + 1, 1, fs_->GetCurrentPos() - foreachPos);
  // One before FOREACH, so that `continue` runs it again and advances to the next element.
  EndBreakableBlock(block, foreachPos - 1);
  CleanStack(stackSize);
  fs_->PopTarget();
}

// Compiles to a chain of tests, each followed by its body. The switched value stays on top of the
// target stack until the end, as each test compares with it.
void CCompiler::SwitchStatement() {
  Lex();
  Expect('(');
  CommaExpr();
  Expect(')');
  Expect('{');
  int expr = fs_->TopTarget();
  bool first = true;
  // Position of the JZ of the latest test, to be patched when the next test or the end of the
  // cases is reached.
  int toNextCondJmp = -1;
  int skipCondJmp = -1;
  size_t breaks = fs_->unresolvedBreaks.size();
  // Only a break entry is pushed, since a switch is a target for `break` but not for `continue`.
  fs_->breakTargets.push_back(0);
  while (token_ == TK_CASE) {
    if (!first) {
      // Lets a body without `break` fall through: this jump passes over the next test straight
      // into the next body.
      fs_->AddInstruction(sqproto::OP_JMP, 0, 0);
      skipCondJmp = fs_->GetCurrentPos();
      // A failed test goes to the instruction after that jump: with JZ at 5 and JMP at 9 the
      // offset is 4, and the next test starts at 10.
      fs_->SetInstructionParam(toNextCondJmp, 1, fs_->GetCurrentPos() - toNextCondJmp);
    }
    Lex();
    Expression();
    Expect(':');
    int trg = fs_->PopTarget();
    // The test's result goes into the case value's slot; when that slot is a named local
    // (`case x:`) it goes into a temporary instead, so that the local keeps its value.
    bool localValue = fs_->IsLocal(trg);
    int eqTarget = localValue ? fs_->PushTarget() : trg;
    fs_->AddInstruction(sqproto::OP_EQ, eqTarget, trg, expr);
    fs_->AddInstruction(sqproto::OP_JZ, eqTarget, 0);
    if (localValue) fs_->PopTarget();
    if (skipCondJmp != -1) fs_->SetInstructionParam(skipCondJmp, 1, fs_->GetCurrentPos() - skipCondJmp);
    toNextCondJmp = fs_->GetCurrentPos();
    int stackSize = fs_->GetStackSize();
    Statements();
    fs_->SetStackSize(stackSize);
    first = false;
  }
  // When the last test fails, execution goes on with the default section or, without one, after
  // the switch. A `default` has to stand last, because only '}' is accepted after it.
  if (toNextCondJmp != -1) fs_->SetInstructionParam(toNextCondJmp, 1, fs_->GetCurrentPos() - toNextCondJmp);
  if (token_ == TK_DEFAULT) {
    Lex();
    Expect(':');
    int stackSize = fs_->GetStackSize();
    Statements();
    fs_->SetStackSize(stackSize);
  }
  Expect('}');
  fs_->PopTarget();
  breaks = fs_->unresolvedBreaks.size() - breaks;
  if (breaks > 0) ResolveBreaks(breaks);
  fs_->breakTargets.pop_back();
}

void CCompiler::LocalDeclStatement() {
  do {
    Lex();
    // The name becomes a local only after its initializer has been compiled, so in `local x = x`
    // the right side still means the outer x.
    Value varName = Expect(TK_IDENTIFIER);
    if (token_ == '=') {
      Lex();
      Expression();
      int src = fs_->PopTarget();
      int dest = fs_->PushTarget();
      // A temporary result already sits in the slot the new local will get. In `local b = a` the
      // source is the slot of a itself, so the value has to be copied.
      if (dest != src) {
        if (fs_->IsLocal(src)) fs_->SnoozeOpt();
        fs_->AddInstruction(sqproto::OP_MOVE, dest, src);
      }
    } else {
      fs_->AddInstruction(sqproto::OP_LOADNULLS, fs_->PushTarget(), 1);
    }
    // The slot is given up as a temporary and taken again at once, this time as the named local.
    fs_->PopTarget();
    fs_->PushLocalVariable(varName.s);
  } while (token_ == ',');
}

// In `function a::b::c()` each name but the last is read with GET, leaving the object on the
// stack. The last is kept as a key, and NEWSLOT stores the closure under it.
void CCompiler::FunctionStatement() {
  Lex();
  Value id = Expect(TK_IDENTIFIER);
  // Slot 0 is `this`, the object on which the first name is looked up or created.
  fs_->PushTarget(0);
  fs_->AddInstruction(sqproto::OP_LOAD, fs_->PushTarget(), fs_->GetConstant(id));
  if (token_ == TK_DOUBLE_COLON) Emit2ArgsOP(sqproto::OP_GET);
  while (token_ == TK_DOUBLE_COLON) {
    Lex();
    id = Expect(TK_IDENTIFIER);
    fs_->AddInstruction(sqproto::OP_LOAD, fs_->PushTarget(), fs_->GetConstant(id));
    if (token_ == TK_DOUBLE_COLON) Emit2ArgsOP(sqproto::OP_GET);
  }
  Expect('(');
  CreateFunction(id);
  // CreateFunction has just appended the prototype, so the last index is the one to make the
  // closure from.
  fs_->AddInstruction(sqproto::OP_CLOSURE, fs_->PushTarget(), static_cast<int>(fs_->functions.size()) - 1, 0);
  EmitDerefOp(sqproto::OP_NEWSLOT);
  fs_->PopTarget();
}

// The operand of `class`, prefix `++`/`--` and `delete`: a field is left unread (object
// and key on the target stack) so that the operator can write or remove it.
ExpState CCompiler::UnreadOperand() {
  Lex();
  PushExpState();
  exst_.classOrDelete = true;
  exst_.funcArg = false;
  PrefixedExpr();
  return PopExpState();
}

// `class a.b {}` leaves a and the key "b" on the target stack; ClassExp pushes the new class above
// them and NEWSLOT stores it.
void CCompiler::ClassStatement() {
  ExpState es = UnreadOperand();
  if (es.deref == kDerefNone) Error("invalid class name");
  if (es.deref == kDerefField) {
    ClassExp();
    EmitDerefOp(sqproto::OP_NEWSLOT);
    fs_->PopTarget();
  } else {
    Error("cannot create a class in a local with the syntax(class <local>)");
  }
}

// Takes a single literal token, so an expression such as 1 + 2 is not evaluated for a constant.
Value CCompiler::ExpectScalar() {
  Value val;
  switch (token_) {
    case TK_INTEGER: val = Value::Int(lex_.nValue); break;
    case TK_FLOAT: val = Value::Float(lex_.fValue); break;
    case TK_STRING_LITERAL: val = Value::Str(lex_.sValue); break;
    default: Error("scalar expected : integer,float or string");
  }
  Lex();
  return val;
}

// Members without a value are numbered by their own counter, which explicit values do not move:
// {a, b = 10, c} gives 0, 10 and 1. No instructions are emitted.
void CCompiler::EnumStatement() {
  Lex();
  Value id = Expect(TK_IDENTIFIER);
  Expect('{');
  sqproto::ConstValue table;
  table.isEnum = true;
  std::unordered_map<std::string, size_t> index;  // member name -> position in table.members
  int32_t next = 0;
  while (token_ != '}') {
    Value key = Expect(TK_IDENTIFIER);
    Value val;
    if (token_ == '=') {
      Lex();
      val = ExpectScalar();
    } else {
      val = Value::Int(next++);
    }
    // A repeated member overwrites the earlier one, keeping its place.
    auto [it, added] = index.emplace(key.s, table.members.size());
    if (added) table.members.emplace_back(key.s, val);
    else table.members[it->second].second = val;
    // The comma between members is optional.
    if (token_ == ',') Lex();
  }
  consts_->Define(id.s, table);
  Lex();
}

void CCompiler::TryCatchStatement() {
  Lex();
  // Both operands are filled in later: the handler's offset once the protected part ends, and the
  // slot for the exception once its name has been read.
  fs_->AddInstruction(sqproto::OP_PUSHTRAP, 0, 0);
  fs_->traps++;
  // Counts the trap for the innermost loop or switch, so that a `break` from inside knows how many
  // to remove.
  if (!fs_->breakTargets.empty()) fs_->breakTargets.back()++;
  if (!fs_->continueTargets.empty()) fs_->continueTargets.back()++;
  int trapPos = fs_->GetCurrentPos();
  Statement();
  // Lowered before the catch part is compiled, because the trap no longer exists while the handler
  // runs.
  fs_->traps--;
  fs_->AddInstruction(sqproto::OP_POPTRAP, 1, 0);
  if (!fs_->breakTargets.empty()) fs_->breakTargets.back()--;
  if (!fs_->continueTargets.empty()) fs_->continueTargets.back()--;
  // Without an exception, this jump skips the catch part.
  fs_->AddInstruction(sqproto::OP_JMP, 0, 0);
  int jmpPos = fs_->GetCurrentPos();
  // With PUSHTRAP at 3 and the JMP at 8 the offset is 5, so the handler starts at 9.
  fs_->SetInstructionParam(trapPos, 1, fs_->GetCurrentPos() - trapPos);
  Expect(TK_CATCH);
  Expect('(');
  Value exId = Expect(TK_IDENTIFIER);
  Expect(')');
  int stackSize = fs_->GetStackSize();
  int exTarget = fs_->PushLocalVariable(exId.s);
  fs_->SetInstructionParam(trapPos, 0, exTarget);
  Statement();
  fs_->SetInstructionParams(jmpPos, 0, fs_->GetCurrentPos() - jmpPos, 0, 0);
  fs_->SetStackSize(stackSize);
}

// Drops each result but the last, leaving exactly one target for the caller to pop.
void CCompiler::CommaExpr() {
  for (Expression(); token_ == ','; ) {
    fs_->PopTarget();
    Lex();
    Expression();
  }
}

// Parses the left side first and looks at the operator afterwards. A field followed by an
// assignment operator is then still unread, with object and key on the target stack, while a local
// is its own slot. The right side is again an Expression, so `a = b = c` groups from the right.
void CCompiler::Expression(bool funcArg) {
  DepthGuard guard(*this);
  PushExpState();
  exst_.classOrDelete = false;
  exst_.funcArg = funcArg;
  LogicalOrExp();
  switch (token_) {
    case '=':
    case TK_NEWSLOT:
    case TK_MINUSEQ:
    case TK_PLUSEQ:
    case TK_MULEQ:
    case TK_DIVEQ:
    case TK_MODEQ: {
      int32_t op = token_;
      int ds = exst_.deref;
      bool freeVar = exst_.freeVar;
      if (ds == kDerefNone) Error("can't assign expression");
      Lex();
      Expression();
      switch (op) {
        case TK_NEWSLOT:
          if (freeVar) Error("free variables cannot be modified");
          if (ds == kDerefField)
            EmitDerefOp(sqproto::OP_NEWSLOT);
          else
            Error("can't 'create' a local slot");
          break;
        case '=':
          if (freeVar) Error("free variables cannot be modified");
          if (ds == kDerefField) {
            EmitDerefOp(sqproto::OP_SET);
          } else {
            // The local's slot stays on the target stack and so is also the value of the whole
            // assignment.
            int src = fs_->PopTarget();
            int dst = fs_->TopTarget();
            fs_->AddInstruction(sqproto::OP_MOVE, dst, src);
          }
          break;
        default:
          EmitCompoundArith(op, ds == kDerefField);
          break;
      }
      break;
    }
    case '?': {
      Lex();
      fs_->AddInstruction(sqproto::OP_JZ, fs_->PopTarget());
      int jzPos = fs_->GetCurrentPos();
      // Both branches must leave their result in this one slot, so a result that landed elsewhere
      // is moved here.
      int trg = fs_->PushTarget();
      Expression();
      int firstExp = fs_->PopTarget();
      if (trg != firstExp) fs_->AddInstruction(sqproto::OP_MOVE, trg, firstExp);
      int endFirstExp = fs_->GetCurrentPos();
      fs_->AddInstruction(sqproto::OP_JMP, 0, 0);
      Expect(':');
      int jmpPos = fs_->GetCurrentPos();
      Expression();
      int secondExp = fs_->PopTarget();
      if (trg != secondExp) fs_->AddInstruction(sqproto::OP_MOVE, trg, secondExp);
      fs_->SetInstructionParam(jmpPos, 1, fs_->GetCurrentPos() - jmpPos);
      // The extra 1 steps over the JMP after the first branch: with JZ at 4 and the branch ending
      // at 6, the offset is 3 and the second branch starts at 8.
      fs_->SetInstructionParam(jzPos, 1, endFirstExp - jzPos + 1);
      fs_->SnoozeOpt();
      break;
    }
    default:
      break;
  }
  PopExpState();
}

// Pops in the reverse of the order in which the operands were pushed: object, key, value. The
// result takes a fresh target.
void CCompiler::EmitDerefOp(sqproto::Opcode op) {
  int val = fs_->PopTarget();
  int key = fs_->PopTarget();
  int src = fs_->PopTarget();
  fs_->AddInstruction(op, fs_->PushTarget(), src, key, val);
}

void CCompiler::Emit2ArgsOP(sqproto::Opcode op, int p3) {
  int p2 = fs_->PopTarget();
  int p1 = fs_->PopTarget();
  fs_->AddInstruction(op, fs_->PushTarget(), p1, p2, p3);
}

// The operator travels in the instruction as its character code, so all five forms share two
// opcodes.
void CCompiler::EmitCompoundArith(int32_t token, bool deref) {
  int oper;
  switch (token) {
    case TK_MINUSEQ: oper = '-'; break;
    case TK_PLUSEQ: oper = '+'; break;
    case TK_MULEQ: oper = '*'; break;
    case TK_DIVEQ: oper = '/'; break;
    default: oper = '%'; break;
  }
  if (deref) {
    int val = fs_->PopTarget();
    int key = fs_->PopTarget();
    int src = fs_->PopTarget();
    // There are more operands than fields, so object and value share one: the object slot in the
    // high 16 bits, the value slot in the low ones. Slots 2 and 5 give 131077. The value slot must
    // stay below 65536.
    fs_->AddInstruction(sqproto::OP_COMPARITH, fs_->PushTarget(), (src << 16) | val, key, oper);
  } else {
    int val = fs_->PopTarget();
    int local = fs_->PopTarget();
    fs_->AddInstruction(sqproto::OP_COMPARITHL, fs_->PushTarget(), local, val, oper);
  }
}

// Called with the left operand on the target stack and token_ on the operator. The callers loop
// around it, so `a - b - c` is (a - b) - c.
void CCompiler::BinExp(sqproto::Opcode op, void (CCompiler::*operand)(), int op3) {
  Lex();
  (this->*operand)();
  // The right operand is on top, so op1 is the right side and op2 the left; swapping them would
  // reverse `-` and `/`.
  int op1 = fs_->PopTarget();
  int op2 = fs_->PopTarget();
  fs_->AddInstruction(op, fs_->PushTarget(), op1, op2, op3);
}

// `a || b`, `a && b`: the jump keeps the left value when it decides; otherwise the right
// operand (parsed by `rhs`, right-associatively) lands in the same target.
void CCompiler::ShortCircuit(sqproto::Opcode op, void (CCompiler::*rhs)()) {
  int firstExp = fs_->PopTarget();
  int trg = fs_->PushTarget();
  fs_->AddInstruction(op, trg, 0, firstExp, 0);
  int jPos = fs_->GetCurrentPos();
  if (trg != firstExp) fs_->AddInstruction(sqproto::OP_MOVE, trg, firstExp);
  Lex();
  (this->*rhs)();
  fs_->SnoozeOpt();
  int secondExp = fs_->PopTarget();
  if (trg != secondExp) fs_->AddInstruction(sqproto::OP_MOVE, trg, secondExp);
  // The jump lands on the next instruction, which must not be merged with the one before it.
  fs_->SnoozeOpt();
  fs_->SetInstructionParam(jPos, 1, fs_->GetCurrentPos() - jPos);
}

void CCompiler::LogicalOrExp() {
  // A chain such as `a || b || c` recurses once per operator, so its length counts against the
  // nesting budget.
  DepthGuard guard(*this);
  LogicalAndExp();
  if (token_ == TK_OR) ShortCircuit(sqproto::OP_OR, &CCompiler::LogicalOrExp);
}

// `in` and `instanceof` share the level of `&&` but take a tighter operand, so `k in a | b` tests
// k against (a | b).
void CCompiler::LogicalAndExp() {
  DepthGuard guard(*this);
  BitwiseOrExp();
  for (;;) {
    switch (token_) {
      case TK_AND: ShortCircuit(sqproto::OP_AND, &CCompiler::LogicalAndExp); break;
      case TK_IN: BinExp(sqproto::OP_EXISTS, &CCompiler::BitwiseOrExp); break;
      case TK_INSTANCEOF: BinExp(sqproto::OP_INSTANCEOF, &CCompiler::BitwiseOrExp); break;
      default: return;
    }
  }
}

// The bitwise operators share one opcode; the last argument tells which of them is meant.
void CCompiler::BitwiseOrExp() {
  BitwiseXorExp();
  while (token_ == '|') BinExp(sqproto::OP_BITW, &CCompiler::BitwiseXorExp, sqproto::BW_OR);
}

void CCompiler::BitwiseXorExp() {
  BitwiseAndExp();
  while (token_ == '^') BinExp(sqproto::OP_BITW, &CCompiler::BitwiseAndExp, sqproto::BW_XOR);
}

void CCompiler::BitwiseAndExp() {
  CompExp();
  while (token_ == '&') BinExp(sqproto::OP_BITW, &CCompiler::CompExp, sqproto::BW_AND);
}

// Equality and ordering are one level, read from the left: `a == b < c` means (a == b) < c, unlike
// in C.
void CCompiler::CompExp() {
  ShiftExp();
  for (;;) {
    switch (token_) {
      case TK_EQ: BinExp(sqproto::OP_EQ, &CCompiler::ShiftExp); break;
      case '>': BinExp(sqproto::OP_CMP, &CCompiler::ShiftExp, sqproto::CMP_G); break;
      case '<': BinExp(sqproto::OP_CMP, &CCompiler::ShiftExp, sqproto::CMP_L); break;
      case TK_GE: BinExp(sqproto::OP_CMP, &CCompiler::ShiftExp, sqproto::CMP_GE); break;
      case TK_LE: BinExp(sqproto::OP_CMP, &CCompiler::ShiftExp, sqproto::CMP_LE); break;
      case TK_NE: BinExp(sqproto::OP_NE, &CCompiler::ShiftExp); break;
      default: return;
    }
  }
}

void CCompiler::ShiftExp() {
  PlusExp();
  for (;;) {
    switch (token_) {
      case TK_USHIFTR: BinExp(sqproto::OP_BITW, &CCompiler::PlusExp, sqproto::BW_USHIFTR); break;
      case TK_SHIFTL: BinExp(sqproto::OP_BITW, &CCompiler::PlusExp, sqproto::BW_SHIFTL); break;
      case TK_SHIFTR: BinExp(sqproto::OP_BITW, &CCompiler::PlusExp, sqproto::BW_SHIFTR); break;
      default: return;
    }
  }
}

// The operator's character is passed as the third operand. It is copied into the argument before
// BinExp calls Lex, which overwrites token_.
void CCompiler::PlusExp() {
  MultExp();
  while (token_ == '+' || token_ == '-') BinExp(sqproto::OP_ARITH, &CCompiler::MultExp, token_);
}

void CCompiler::MultExp() {
  PrefixedExpr();
  while (token_ == '*' || token_ == '/' || token_ == '%') BinExp(sqproto::OP_ARITH, &CCompiler::PrefixedExpr, token_);
}

// Decides from the token after a field whether to read it now. Before an assignment, a call or
// `++`/`--`, object and key must stay on the stack for the operator.
bool CCompiler::NeedGet() const {
  switch (token_) {
    case '=': case '(': case TK_NEWSLOT: case TK_PLUSPLUS: case TK_MINUSMINUS:
    case TK_PLUSEQ: case TK_MINUSEQ: case TK_MULEQ: case TK_DIVEQ: case TK_MODEQ:
      return false;
    default:
      break;
  }
  // In `delete a.b.c`, a and b are read because a '.' follows them, and only c is left as a key.
  return !exst_.classOrDelete || token_ == '.' || token_ == '[';
}

// Parses a factor and then its chain of member accesses, indexes and calls. pos is the slot of a
// plain variable, or negative when the value came from elsewhere; a postfix `++` uses it to choose
// between slot and field.
void CCompiler::PrefixedExpr() {
  int pos = Factor();
  for (;;) {
    switch (token_) {
      case '.': {
        pos = -1;
        Lex();
        if (token_ == TK_PARENT) {
          Lex();
          if (!NeedGet()) Error("parent cannot be set");
          int src = fs_->PopTarget();
          fs_->AddInstruction(sqproto::OP_GETPARENT, fs_->PushTarget(), src);
        } else {
          fs_->AddInstruction(sqproto::OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Expect(TK_IDENTIFIER)));
          if (NeedGet()) Emit2ArgsOP(sqproto::OP_GET);
        }
        // Marks the result as a field even when it was read; NeedGet has made sure that it is
        // unread if an assignment follows.
        exst_.deref = kDerefField;
        exst_.freeVar = false;
        break;
      }
      case '[':
        // A '[' on a new line could just as well begin a new slot or array, so it is refused
        // instead of being taken as an index.
        if (lex_.prevToken == '\n') Error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
        Lex();
        Expression();
        Expect(']');
        pos = -1;
        if (NeedGet()) Emit2ArgsOP(sqproto::OP_GET);
        exst_.deref = kDerefField;
        exst_.freeVar = false;
        break;
      case TK_MINUSMINUS:
      case TK_PLUSPLUS:
        // Only a variable or a field takes a postfix `++`; after anything else the `++` is
        // left for the statement to end on.
        if (exst_.deref != kDerefNone && lex_.prevToken != '\n') {
          int32_t tok = token_;
          Lex();
          if (pos < 0) {
            Emit2ArgsOP(sqproto::OP_PINC, tok == TK_MINUSMINUS ? -1 : 1);
          } else {
            int src = fs_->PopTarget();
            fs_->AddInstruction(sqproto::OP_PINCL, fs_->PushTarget(), src, 0, tok == TK_MINUSMINUS ? -1 : 1);
          }
        }
        // A `++` on the next line belongs to the next statement; a field before it stays
        // unread, as the language has always compiled it.
        return;
      case '(': {
        // For `a.f()` the object and key are still unread. PREPCALL turns them into two adjacent
        // slots, the function and the object it gets as `this`.
        if (exst_.deref != kDerefNone && pos < 0) {
          int key = fs_->PopTarget();
          int table = fs_->PopTarget();
          int closure = fs_->PushTarget();
          int ttarget = fs_->PushTarget();
          fs_->AddInstruction(sqproto::OP_PREPCALL, closure, key, table, ttarget);
        } else {
          // A callee that is a plain value gets the caller's own `this`, copied into the slot
          // after it.
          fs_->AddInstruction(sqproto::OP_MOVE, fs_->PushTarget(), 0);
        }
        // The result of a call is no variable, so assigning to it is refused.
        exst_.deref = kDerefNone;
        Lex();
        FunctionCallArgs();
        break;
      }
      default:
        return;
    }
  }
}

// Non-negative integers and floats are stored in the instruction itself; negative integers and
// strings go through the function's constant list.
void CCompiler::EmitConstant(const Value& value, int target) {
  if (value.kind == Value::Kind::Integer && value.i >= 0) {
    fs_->AddInstruction(sqproto::OP_LOADINT, target, value.i);
  } else if (value.kind == Value::Kind::Float) {
    int32_t bits;
    // Copies the bits unchanged; a conversion to int would turn 1.5 into 1.
    std::memcpy(&bits, &value.f, sizeof bits);
    fs_->AddInstruction(sqproto::OP_LOADFLOAT, target, bits);
  } else {
    fs_->AddInstruction(sqproto::OP_LOAD, target, fs_->GetConstant(value));
  }
}

// Parses one operand and pushes its target. The result is a slot for a variable or constant, and
// negative for a field or a plain value. Names are looked up as local, captured variable, constant
// and finally field of `this`, so a local hides a constant of the same name.
int CCompiler::Factor() {
  DepthGuard guard(*this);
  switch (token_) {
    case TK_STRING_LITERAL:
      fs_->AddInstruction(sqproto::OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::Str(lex_.sValue)));
      Lex();
      break;
    case TK_VARGC:
      Lex();
      fs_->AddInstruction(sqproto::OP_VARGC, fs_->PushTarget());
      break;
    case TK_VARGV: {
      Lex();
      Expect('[');
      Expression();
      Expect(']');
      int src = fs_->PopTarget();
      fs_->AddInstruction(sqproto::OP_GETVARGV, fs_->PushTarget(), src);
      break;
    }
    case TK_IDENTIFIER:
    case TK_CONSTRUCTOR:
    case TK_THIS: {
      exst_.freeVar = false;
      std::string id = token_ == TK_THIS ? "this" : token_ == TK_CONSTRUCTOR ? "constructor" : lex_.sValue;
      Lex();
      int pos = fs_->GetLocalVariable(id);
      if (pos != -1) {
        // Pushes the local's own slot without a copy, which is why code that needs a fresh slot
        // has to test IsLocal.
        fs_->PushTarget(pos);
        exst_.deref = pos;
        return exst_.deref;
      }
      sqproto::ConstValue constant;
      if ((pos = fs_->GetOuterVariable(id)) != -1) {
        exst_.deref = fs_->PushTarget();
        fs_->AddInstruction(sqproto::OP_LOADFREEVAR, exst_.deref, pos);
        exst_.freeVar = true;
      } else if (consts_->LookupHead(id, constant)) {
        Value constVal = constant.scalar;
        if (constant.isEnum) {
          // An enum name cannot stand alone; the member is looked up while compiling, and only its
          // value gets into the code.
          Expect('.');
          Value member = Expect(TK_IDENTIFIER);
          if (!consts_->LookupMember(id, member.s, constVal)) Error("invalid constant [" + id + "." + member.s + "]");
        }
        exst_.deref = fs_->PushTarget();
        EmitConstant(constVal, exst_.deref);
        exst_.freeVar = true;
      } else {
        // Slot 0 is `this`, and the name becomes a key on it.
        fs_->PushTarget(0);
        fs_->AddInstruction(sqproto::OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::Str(id)));
        if (NeedGet()) Emit2ArgsOP(sqproto::OP_GET);
        exst_.deref = kDerefField;
      }
      return exst_.deref;
    }
    case TK_PARENT:
      Lex();
      fs_->AddInstruction(sqproto::OP_GETPARENT, fs_->PushTarget(), 0);
      break;
    case TK_DOUBLE_COLON:
      fs_->AddInstruction(sqproto::OP_LOADROOTTABLE, fs_->PushTarget());
      exst_.deref = kDerefField;
      // Replacing the token lets the loop in PrefixedExpr read the name after `::` as a member of
      // the table just loaded.
      token_ = '.';  // continue as a member access on the root table
      return -1;
    case TK_NULL:
      fs_->AddInstruction(sqproto::OP_LOADNULLS, fs_->PushTarget(), 1);
      Lex();
      break;
    case TK_INTEGER:
      EmitConstant(Value::Int(lex_.nValue), fs_->PushTarget());
      Lex();
      break;
    case TK_FLOAT:
      EmitConstant(Value::Float(lex_.fValue), fs_->PushTarget());
      Lex();
      break;
    case TK_TRUE:
    case TK_FALSE:
      fs_->AddInstruction(sqproto::OP_LOADBOOL, fs_->PushTarget(), token_ == TK_TRUE ? 1 : 0);
      Lex();
      break;
    case '[': {
      fs_->AddInstruction(sqproto::OP_NEWARRAY, fs_->PushTarget());
      int aPos = fs_->GetCurrentPos();
      int count = 0;
      Lex();
      while (token_ != ']') {
        Expression();
        if (token_ == ',') Lex();
        int val = fs_->PopTarget();
        int array = fs_->TopTarget();
        fs_->AddInstruction(sqproto::OP_APPENDARRAY, array, val);
        ++count;
      }
      // The element count is known only now and is written back into NEWARRAY; the elements
      // themselves were appended one by one.
      fs_->SetInstructionParam(aPos, 1, count);
      Lex();
      break;
    }
    case '{':
      fs_->AddInstruction(sqproto::OP_NEWTABLE, fs_->PushTarget());
      Lex();
      ParseTableOrClass(',');
      break;
    case TK_FUNCTION: FunctionExp(); break;
    case TK_CLASS:
      Lex();
      ClassExp();
      break;
    case '-': UnaryOP(sqproto::OP_NEG); break;
    case '!': UnaryOP(sqproto::OP_NOT); break;
    case '~': UnaryOP(sqproto::OP_BWNOT); break;
    case TK_TYPEOF: UnaryOP(sqproto::OP_TYPEOF); break;
    case TK_RESUME: UnaryOP(sqproto::OP_RESUME); break;
    case TK_CLONE: UnaryOP(sqproto::OP_CLONE); break;
    case TK_MINUSMINUS:
    case TK_PLUSPLUS: PrefixIncDec(token_); break;
    case TK_DELETE: DeleteExpr(); break;
    case TK_DELEGATE: DelegateExpr(); break;
    case '(':
      Lex();
      // The inner expression restores the outer state, so a parenthesized operand counts as a
      // plain value: `(a) = 1` is refused, and `(a.f)()` does not pass a as `this`.
      CommaExpr();
      Expect(')');
      break;
    default:
      Error("expression expected");
  }
  return -1;
}

// The operand includes its member accesses and calls, so `-a.b` negates the field and `-a * b` is
// (-a) * b.
void CCompiler::UnaryOP(sqproto::Opcode op) {
  Lex();
  PrefixedExpr();
  int src = fs_->PopTarget();
  fs_->AddInstruction(op, fs_->PushTarget(), src);
}

// A field is changed through its object and key, a variable directly in its slot; the last operand
// is the step, 1 or -1.
void CCompiler::PrefixIncDec(int32_t token) {
  ExpState es = UnreadOperand();
  if (es.deref == kDerefField) {
    Emit2ArgsOP(sqproto::OP_INC, token == TK_MINUSMINUS ? -1 : 1);
  } else {
    int src = fs_->PopTarget();
    fs_->AddInstruction(sqproto::OP_INCL, fs_->PushTarget(), src, 0, token == TK_MINUSMINUS ? -1 : 1);
  }
}

void CCompiler::DeleteExpr() {
  ExpState es = UnreadOperand();
  if (es.deref == kDerefNone) Error("can't delete an expression");
  if (es.deref == kDerefField)
    Emit2ArgsOP(sqproto::OP_DELETE);
  else
    Error("cannot delete a local");
}

void CCompiler::DelegateExpr() {
  Lex();
  CommaExpr();
  Expect(':');
  CommaExpr();
  // In `delegate a : b` the part after the colon was pushed last, so b is the table and a becomes
  // its delegate.
  int table = fs_->PopTarget();
  int delegate = fs_->PopTarget();
  fs_->AddInstruction(sqproto::OP_DELEGATE, fs_->PushTarget(), table, delegate);
}

// Call arguments must lie in consecutive slots. A local was pushed as its own slot, so its value
// is copied into a fresh one.
void CCompiler::MoveIfCurrentTargetIsLocal() {
  int trg = fs_->TopTarget();
  if (fs_->IsLocal(trg)) {
    trg = fs_->PopTarget();
    fs_->AddInstruction(sqproto::OP_MOVE, fs_->PushTarget(), trg);
  }
}

// Expects the function and its `this` on the target stack. For f(1, 2) with the function in slot
// 3, `this` is in 4 and the arguments in 5 and 6, so CALL gets base 4 and count 3.
void CCompiler::FunctionCallArgs() {
  int nargs = 1;  // this
  while (token_ != ')') {
    Expression(true);
    MoveIfCurrentTargetIsLocal();
    ++nargs;
    if (token_ == ',') {
      Lex();
      // Without this test, a comma before the closing parenthesis would be accepted silently.
      if (token_ == ')') Error("expression expected, found ')'");
    }
  }
  Lex();
  for (int i = 0; i < nargs - 1; ++i) fs_->PopTarget();
  int stackBase = fs_->PopTarget();
  int closure = fs_->PopTarget();
  fs_->AddInstruction(sqproto::OP_CALL, fs_->PushTarget(), closure, stackBase, nargs);
}

// Fills the table or class on top of the target stack; the opening bracket is already consumed.
// The separator selects the grammar: ',' for tables and attribute lists, ';' for class bodies.
void CCompiler::ParseTableOrClass(int32_t separator, int32_t terminator) {
  DepthGuard guard(*this);
  // For a table this is the NEWTABLE its caller has just emitted, so nothing may be emitted
  // between the two.
  int tPos = fs_->GetCurrentPos();
  int nKeys = 0;
  while (token_ != terminator) {
    bool hasAttrs = false;
    bool isStatic = false;
    if (separator == ';') {  // class members may carry attributes and be static
      if (token_ == TK_ATTR_OPEN) {
        fs_->AddInstruction(sqproto::OP_NEWTABLE, fs_->PushTarget());
        Lex();
        ParseTableOrClass(',', TK_ATTR_CLOSE);
        hasAttrs = true;
      }
      if (token_ == TK_STATIC) {
        isStatic = true;
        Lex();
      }
    }
    switch (token_) {
      case TK_FUNCTION:
      case TK_CONSTRUCTOR: {
        int32_t tk = token_;
        Lex();
        Value id = tk == TK_FUNCTION ? Expect(TK_IDENTIFIER) : Value::Str("constructor");
        Expect('(');
        fs_->AddInstruction(sqproto::OP_LOAD, fs_->PushTarget(), fs_->GetConstant(id));
        CreateFunction(id);
        fs_->AddInstruction(sqproto::OP_CLOSURE, fs_->PushTarget(), static_cast<int>(fs_->functions.size()) - 1, 0);
        break;
      }
      case '[':
        Lex();
        CommaExpr();
        Expect(']');
        Expect('=');
        Expression();
        break;
      default:
        fs_->AddInstruction(sqproto::OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Expect(TK_IDENTIFIER)));
        Expect('=');
        Expression();
        break;
    }
    if (token_ == separator) Lex();  // optional separator
    ++nKeys;
    // Popped in reverse order: value, key, then the attribute table, which was pushed before them.
    // What is left on top is the table or class being filled.
    int val = fs_->PopTarget();
    int key = fs_->PopTarget();
    if (hasAttrs) fs_->PopTarget();
    int flags = (hasAttrs ? sqproto::NEWSLOTA_ATTRIBUTES : 0) | (isStatic ? sqproto::NEWSLOTA_STATIC : 0);
    int table = fs_->TopTarget();
    fs_->AddInstruction(sqproto::OP_NEWSLOTA, flags, table, key, val);
  }
  if (separator == ',') fs_->SetInstructionParam(tPos, 1, nKeys);  // a table: its size hint
  Lex();
}

// Starts after the name, or after `class` in an expression. A value of -1 for base or attributes
// means that there are none.
void CCompiler::ClassExp() {
  int base = -1;
  int attrs = -1;
  if (token_ == TK_EXTENDS) {
    Lex();
    Expression();
    base = fs_->TopTarget();
  }
  if (token_ == TK_ATTR_OPEN) {
    Lex();
    fs_->AddInstruction(sqproto::OP_NEWTABLE, fs_->PushTarget());
    ParseTableOrClass(',', TK_ATTR_CLOSE);
    attrs = fs_->TopTarget();
  }
  Expect('{');
  // Both slots are released before the class gets its own, so the class may reuse one of them;
  // CLASS names them as operands, and nothing is emitted in between.
  if (attrs != -1) fs_->PopTarget();
  if (base != -1) fs_->PopTarget();
  fs_->AddInstruction(sqproto::OP_CLASS, fs_->PushTarget(), base, attrs);
  ParseTableOrClass(';');
}

void CCompiler::FunctionExp() {
  Lex();
  Expect('(');
  CreateFunction(Value::Null());
  fs_->AddInstruction(sqproto::OP_CLOSURE, fs_->PushTarget(), static_cast<int>(fs_->functions.size()) - 1, 0);
}

// Starts after the opening parenthesis and appends the finished prototype to the enclosing
// function; the caller then emits the CLOSURE.
void CCompiler::CreateFunction(const Value& name) {
  DepthGuard guard(*this);
  auto funcState = std::make_unique<CFuncState>(fs_, lex_);
  funcState->name = name;
  funcState->AddParameter("this");
  funcState->sourceName = Value::Str(sourceName_);
  int defParams = 0;
  while (token_ != ')') {
    if (token_ == TK_VARPARAMS) {
      if (defParams > 0) Error("function with default parameters cannot have variable number of parameters");
      funcState->hasVarargs = true;
      Lex();
      if (token_ != ')') Error("expected ')'");
      break;
    }
    Value paramName = Expect(TK_IDENTIFIER);
    funcState->AddParameter(paramName.s);
    if (token_ == '=') {
      Lex();
      // fs_ is still the enclosing function here, so default values are computed by its code,
      // before the closure is made.
      Expression();
      funcState->AddDefaultParam(fs_->TopTarget());
      ++defParams;
    } else if (defParams > 0) {
      // After one parameter with a default, the following ones need a default too.
      Error("expected '='");
    }
    if (token_ == ',')
      Lex();
    else if (token_ != ')')
      Error("expected ')' or ','");
  }
  Expect(')');
  // The defaults stay on the enclosing target stack until the list ends, so that temporaries do
  // not share a slot.
  for (int n = 0; n < defParams; ++n) fs_->PopTarget();
  if (token_ == ':') {  // free variables, captured by value when the closure is made
    Lex();
    Expect('(');
    while (token_ != ')') {
      Value outerName = Expect(TK_IDENTIFIER);
      funcState->AddOuterValue(outerName.s);
      if (token_ == ',')
        Lex();
      else if (token_ != ')')
        Error("expected ')' or ','");
    }
    Lex();
  }
  CFuncState* outer = fs_;
  fs_ = funcState.get();
  // The body runs with its own loop and expression state.
  std::vector<ExpState> savedStates;
  savedStates.swap(expStates_);
  ExpState savedExp = exst_;
  // The body is one statement, so the braces are optional.
  Statement();
  exst_ = savedExp;
  expStates_.swap(savedStates);
  // If a line break follows the body, the lexer has already moved on to a later line, so the line
  // of the last token is used.
  funcState->AddLineInfos(lex_.prevToken == '\n' ? lex_.lastTokenLine : lex_.currentLine, lineInfo_, true);
  funcState->AddInstruction(sqproto::OP_RETURN, -1);
  funcState->SetStackSize(0);
  std::unique_ptr<sqproto::FunctionProto> proto = funcState->BuildProto();
  fs_ = outer;
  // Functions nested in the body went into its own list, so this one is the last entry here, as
  // the callers expect.
  fs_->functions.push_back(std::move(proto));
}

}  // namespace

// On failure out stays unchanged and error is filled in. Without a host table, constants live only
// for this call.
bool Compile(const char* text, size_t size, const std::string& sourceName, bool debugInfo,
             sqproto::IConstTable* consts, sqproto::FunctionProto& out, CompileError& error) {
  CLocalConstTable localConsts;
  try {
    CCompiler compiler(text, size, sourceName, debugInfo, consts ? consts : &localConsts);
    std::unique_ptr<sqproto::FunctionProto> proto = compiler.Compile();
    out = std::move(*proto);
    return true;
  } catch (const SyntaxError& e) {
    error.message = e.message;
    error.source = sourceName;
    error.line = e.line;
    error.column = e.column;
  } catch (const std::bad_alloc&) {
    error.message = "not enough memory";
    error.source = sourceName;
    error.line = 0;
    error.column = 0;
  }
  return false;
}

}  // namespace sqcompiler
