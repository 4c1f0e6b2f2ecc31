#pragma once
// Conversion between plain-data prototypes (compiler, bytecode stream) and runtime prototypes.
#include <string>

#include "squirrel/proto/sqproto.h"
#include "squirrel/sqobject.h"

SQObjectPtr FromProtoValue(HSQUIRRELVM v, const sqproto::Value& val);
// Checks every operand of every instruction against the prototype's sizes, then builds the main
// closure (no outer values). Returns false with a message for bytecode that could not run safely.
bool MakeMainClosure(HSQUIRRELVM v, const sqproto::FunctionProto& proto, SQObjectPtr& closure, std::string& error);
void ProtoToPlain(const SQFunctionProto* func, sqproto::FunctionProto& out);
