#pragma once
// Field-by-field comparison of two prototypes, naming the first difference, and a
// readable listing of an instruction for the messages.
#include <string>

#include "squirrel/proto/sqproto.h"

namespace sqctest {

std::string ValueText(const sqproto::Value& v);
std::string InstructionText(const sqproto::Instruction& ins);
// Empty when equal; otherwise a path to the first differing field and both values.
std::string FirstDifference(const sqproto::FunctionProto& expected, const sqproto::FunctionProto& actual);
// The closure record as the bytecode stream writes it.
std::string ClosureBytes(const sqproto::FunctionProto& proto);

}  // namespace sqctest
