#pragma once
// The state of one function being compiled: its frame slots (named locals and the stack of
// expression targets), literals, instructions with the peephole merges, line infos, outer
// values and nested prototypes.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "squirrel/compiler/sqlexer.h"
#include "squirrel/proto/sqopcodes.h"
#include "squirrel/proto/sqproto.h"

namespace sqcompiler {

class CFuncState {
 public:
  CFuncState(CFuncState* parent, const CLexer& lexer);

  // Targets: the slots holding the values of the expressions being compiled.
  int PushTarget(int slot = -1);
  int PopTarget();
  int TopTarget() const;
  int TargetCount() const { return static_cast<int>(targets_.size()); }

  // Locals: named slots, alive until their block ends.
  int PushLocalVariable(const std::string& name);
  int GetLocalVariable(const std::string& name) const;
  int GetOuterVariable(const std::string& name) const;
  void AddOuterValue(const std::string& name);
  bool IsLocal(int slot) const;
  int GetStackSize() const { return static_cast<int>(vlocals_.size()); }
  void SetStackSize(int size);
  void AddParameter(const std::string& name);
  void AddDefaultParam(int slot) { defaultParams_.push_back(slot); }

  int GetConstant(const sqproto::Value& value);

  void AddInstruction(sqproto::Opcode op, int arg0 = 0, int arg1 = 0, int arg2 = 0, int arg3 = 0);
  void AddInstruction(const sqproto::Instruction& ins);
  void SetInstructionParam(int pos, int arg, int value);
  void SetInstructionParams(int pos, int arg0, int arg1, int arg2, int arg3);
  const sqproto::Instruction& GetInstruction(int pos) const { return instructions_[pos]; }
  void PopInstructions(int count) { instructions_.resize(instructions_.size() - count); }
  int GetCurrentPos() const { return static_cast<int>(instructions_.size()) - 1; }
  // Skips the peephole comparison for the next instruction (a jump may land on it).
  void SnoozeOpt() { optimization_ = false; }
  void AddLineInfos(int line, bool lineOp, bool force);

  std::unique_ptr<sqproto::FunctionProto> BuildProto();

  CFuncState* parent;
  sqproto::Value name;
  sqproto::Value sourceName;
  std::vector<std::unique_ptr<sqproto::FunctionProto>> functions;
  std::vector<int> breakTargets;     // per loop/switch: traps opened inside it
  std::vector<int> continueTargets;  // per loop: traps opened inside it
  std::vector<int> unresolvedBreaks;
  std::vector<int> unresolvedContinues;
  int traps = 0;
  int returnExp = -1;
  bool isGenerator = false;
  bool hasVarargs = false;

 private:
  struct Slot {
    std::string name;
    bool named = false;
    int startOp = 0;
  };
  int AllocStackPos();

  const CLexer& lexer_;
  std::vector<Slot> vlocals_;
  std::vector<int> targets_;
  std::vector<sqproto::LocalVarInfo> localVarInfos_;
  std::vector<sqproto::Value> literals_;
  std::unordered_map<std::string, int> literalIndex_;
  std::vector<sqproto::Value> parameters_;
  std::vector<sqproto::OuterValue> outerValues_;
  std::vector<sqproto::LineInfo> lineInfos_;
  std::vector<int32_t> defaultParams_;
  std::vector<sqproto::Instruction> instructions_;
  int stackSize_ = 0;
  int lastLine_ = 0;
  bool optimization_ = true;
};

}  // namespace sqcompiler
