/*
 * Assigns the byte values that select an instruction and, for some instructions, its variant. An
 * opcode goes in the op field of an Instruction; the smaller enums refine BITW, CMP and NEWSLOTA.
 * These numbers are stored in bytecode streams, so renumbering an entry changes the meaning of
 * streams already written.
 */
#pragma once
// The instruction set of the 2.2 VM, with the numbering of its bytecode streams.
#include <cstdint>

namespace sqproto {

enum Opcode : uint8_t {
  OP_LINE = 0x00, OP_LOAD = 0x01, OP_LOADINT = 0x02, OP_LOADFLOAT = 0x03, OP_DLOAD = 0x04,
  OP_TAILCALL = 0x05, OP_CALL = 0x06, OP_PREPCALL = 0x07, OP_PREPCALLK = 0x08, OP_GETK = 0x09,
  OP_MOVE = 0x0A, OP_NEWSLOT = 0x0B, OP_DELETE = 0x0C, OP_SET = 0x0D, OP_GET = 0x0E,
  OP_EQ = 0x0F, OP_NE = 0x10, OP_ARITH = 0x11, OP_BITW = 0x12, OP_RETURN = 0x13,
  OP_LOADNULLS = 0x14, OP_LOADROOTTABLE = 0x15, OP_LOADBOOL = 0x16, OP_DMOVE = 0x17, OP_JMP = 0x18,
  OP_JNZ = 0x19, OP_JZ = 0x1A, OP_LOADFREEVAR = 0x1B, OP_VARGC = 0x1C, OP_GETVARGV = 0x1D,
  OP_NEWTABLE = 0x1E, OP_NEWARRAY = 0x1F, OP_APPENDARRAY = 0x20, OP_GETPARENT = 0x21,
  OP_COMPARITH = 0x22, OP_COMPARITHL = 0x23, OP_INC = 0x24, OP_INCL = 0x25, OP_PINC = 0x26,
  OP_PINCL = 0x27, OP_CMP = 0x28, OP_EXISTS = 0x29, OP_INSTANCEOF = 0x2A, OP_AND = 0x2B,
  OP_OR = 0x2C, OP_NEG = 0x2D, OP_NOT = 0x2E, OP_BWNOT = 0x2F, OP_CLOSURE = 0x30,
  OP_YIELD = 0x31, OP_RESUME = 0x32, OP_FOREACH = 0x33, OP_POSTFOREACH = 0x34,
  OP_DELEGATE = 0x35, OP_CLONE = 0x36, OP_TYPEOF = 0x37, OP_PUSHTRAP = 0x38, OP_POPTRAP = 0x39,
  OP_THROW = 0x3A, OP_CLASS = 0x3B, OP_NEWSLOTA = 0x3C,
  // One past the last opcode. The values run without gaps from 0x00 to 0x3C, so an op byte is in
  // range when it is below this.
  OP_COUNT = 0x3D
};

// Sub-codes of BITW and CMP.
enum BitwiseOp : uint8_t { BW_AND = 0, BW_OR = 2, BW_XOR = 3, BW_SHIFTL = 4, BW_SHIFTR = 5, BW_USHIFTR = 6 };
// As in BitwiseOp, the value 1 is not assigned.
enum CompareOp : uint8_t { CMP_G = 0, CMP_GE = 2, CMP_L = 3, CMP_LE = 4 };
// NEWSLOTA flags.
enum : uint8_t { NEWSLOTA_ATTRIBUTES = 0x01, NEWSLOTA_STATIC = 0x02 };

}  // namespace sqproto
