/*
 * Turns pixel shader assembly text into a token stream in one pass over its lines.
 * D3DXAssembleShader cuts the text at its length or first NUL and hands it to a fresh Assembler,
 * whose Run strips comments, lower-cases each statement, takes the first as the version and the
 * others as instructions. The version picks the register limits and the rows of kOps that may
 * match, so it has to be read before any instruction. Instruction splits a statement into name,
 * modifiers and operands, and Destination and Source encode the operands through Register. The
 * first error leaves its text in why_ and ends the run, and the caller receives tokens only when
 * the whole text has assembled.
 */
#include "platform/gfx/shader_assembler.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace platform {

namespace {

// Register types of the parameter tokens.
enum RegType : uint32_t {
  kTemp = 0, kInput = 1, kConst = 2, kTexture = 3, kColorOut = 8, kDepthOut = 9, kSampler = 10,
};

// What an instruction's operands are.
enum class Form : uint8_t {
  None,         // no operands
  Arith,        // a destination and sources
  Def,          // a constant register and four floats
  Dcl,          // one declared register
  TexDst,       // 1.1 to 1.3 texture ops: the texture register is the destination
  TexDstSrc,    // a destination and one texture-space source
};

// One row of the instruction table. Operands are counted as written in the text, which can differ
// from the tokens produced: dcl has one operand but emits two parameter tokens.
struct OpInfo {
  const char* name;
  uint16_t opcode;
  uint8_t control;   // the instruction token's bits 16 to 23 (texld's project and bias forms)
  int8_t operands;   // operand count including the destination
  uint16_t minVersion, maxVersion;
  Form form;
};

// Versions are major * 256 + minor, as in the low half of the version token, so the ranges in kOps
// can be tested with plain comparisons.
constexpr uint16_t k11 = 0x0101, k12 = 0x0102, k13 = 0x0103, k14 = 0x0104, k20 = 0x0200;

// Instructions by name; a name may appear with several version ranges whose operands differ.
constexpr OpInfo kOps[] = {
    {"nop", 0, 0, 0, k11, k20, Form::None},
    {"mov", 1, 0, 2, k11, k20, Form::Arith},
    {"add", 2, 0, 3, k11, k20, Form::Arith},
    {"sub", 3, 0, 3, k11, k20, Form::Arith},
    {"mad", 4, 0, 4, k11, k20, Form::Arith},
    {"mul", 5, 0, 3, k11, k20, Form::Arith},
    {"rcp", 6, 0, 2, k20, k20, Form::Arith},
    {"rsq", 7, 0, 2, k20, k20, Form::Arith},
    {"dp3", 8, 0, 3, k11, k20, Form::Arith},
    {"dp4", 9, 0, 3, k12, k20, Form::Arith},
    {"min", 10, 0, 3, k20, k20, Form::Arith},
    {"max", 11, 0, 3, k20, k20, Form::Arith},
    {"exp", 14, 0, 2, k20, k20, Form::Arith},
    {"log", 15, 0, 2, k20, k20, Form::Arith},
    {"lrp", 18, 0, 4, k11, k20, Form::Arith},
    {"frc", 19, 0, 2, k20, k20, Form::Arith},
    {"m4x4", 20, 0, 3, k20, k20, Form::Arith},
    {"m4x3", 21, 0, 3, k20, k20, Form::Arith},
    {"m3x4", 22, 0, 3, k20, k20, Form::Arith},
    {"m3x3", 23, 0, 3, k20, k20, Form::Arith},
    {"m3x2", 24, 0, 3, k20, k20, Form::Arith},
    {"dcl", 31, 0, 1, k20, k20, Form::Dcl},
    {"pow", 32, 0, 3, k20, k20, Form::Arith},
    {"crs", 33, 0, 3, k20, k20, Form::Arith},
    {"abs", 35, 0, 2, k20, k20, Form::Arith},
    {"nrm", 36, 0, 2, k20, k20, Form::Arith},
    {"sincos", 37, 0, 4, k20, k20, Form::Arith},
    {"texcoord", 64, 0, 1, k11, k13, Form::TexDst},
    {"texcrd", 64, 0, 2, k14, k14, Form::TexDstSrc},
    {"texkill", 65, 0, 1, k11, k20, Form::TexDst},
    {"tex", 66, 0, 1, k11, k13, Form::TexDst},
    {"texld", 66, 0, 2, k14, k14, Form::TexDstSrc},
    {"texld", 66, 0, 3, k20, k20, Form::Arith},
    {"texldp", 66, 1, 3, k20, k20, Form::Arith},
    {"texldb", 66, 2, 3, k20, k20, Form::Arith},
    {"texbem", 67, 0, 2, k11, k13, Form::TexDstSrc},
    {"texbeml", 68, 0, 2, k11, k13, Form::TexDstSrc},
    {"texreg2ar", 69, 0, 2, k11, k13, Form::TexDstSrc},
    {"texreg2gb", 70, 0, 2, k11, k13, Form::TexDstSrc},
    {"texm3x2pad", 71, 0, 2, k11, k13, Form::TexDstSrc},
    {"texm3x2tex", 72, 0, 2, k11, k13, Form::TexDstSrc},
    {"texm3x3pad", 73, 0, 2, k11, k13, Form::TexDstSrc},
    {"texm3x3tex", 74, 0, 2, k11, k13, Form::TexDstSrc},
    {"texm3x3spec", 76, 0, 3, k11, k13, Form::TexDstSrc},
    {"texm3x3vspec", 77, 0, 2, k11, k13, Form::TexDstSrc},
    {"cnd", 80, 0, 4, k11, k14, Form::Arith},
    {"def", 81, 0, 5, k11, k20, Form::Def},
    {"texreg2rgb", 82, 0, 2, k12, k13, Form::TexDstSrc},
    {"texdp3tex", 83, 0, 2, k12, k13, Form::TexDstSrc},
    {"texm3x2depth", 84, 0, 2, k13, k13, Form::TexDstSrc},
    {"texdp3", 85, 0, 2, k12, k13, Form::TexDstSrc},
    {"texm3x3", 86, 0, 2, k12, k13, Form::TexDstSrc},
    {"texdepth", 87, 0, 1, k14, k14, Form::TexDst},
    {"cmp", 88, 0, 4, k12, k20, Form::Arith},
    {"bem", 89, 0, 3, k14, k14, Form::Arith},
    {"dp2add", 90, 0, 4, k20, k20, Form::Arith},
    {"phase", 0xFFFD, 0, 0, k14, k14, Form::None},
};

// The end token is a whole DWORD, so the walk over a finished stream stops on this exact value.
constexpr DWORD kEndToken = 0x0000FFFFu;
// Bit 30 of an instruction token marks it as paired with the instruction before it.
constexpr DWORD kCoissue = 0x40000000u;

// Register counts of one version. Each is an exclusive bound on the register number, so 0 means
// the version lacks that register file.
struct Limits {
  uint32_t temps, constants, textures, samplers, colourOuts;
};

// For ps_1_4 this gives 6 temporaries, so r5 is accepted and r6 is out of range. Its zero sampler
// and colour counts make Register reject any s# or oC#.
Limits LimitsOf(uint16_t version) {
  if (version >= k20) return {12, 32, 8, 16, 4};
  if (version == k14) return {6, 8, 6, 0, 0};
  return {2, 8, 4, 0, 0};
}

// Packs a register into a parameter token whose type field is split: the low three bits go to bits
// 28 to 30, the next two to bits 11 and 12. For s0, type 10 is binary 01010, so 2 goes to bit 28
// and 8 becomes 0x800, giving 0xA0000800. Bit 31 is set on each parameter token built here.
DWORD RegisterBits(uint32_t type, uint32_t number) {
  return 0x80000000u | ((type & 7u) << 28) | ((type & 0x18u) << 8) | (number & 0x7FFu);
}

// A string of nothing but white space comes back empty, which is how Run recognises lines to skip.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Empty pieces are kept, so "r0,,r1" yields three parts. A stray comma therefore shows up as a
// wrong operand count or as an operand that fails to parse, not as silence.
std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(separator, start);
    parts.push_back(Trim(s.substr(start, at == std::string::npos ? std::string::npos : at - start)));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// One source line without its comments; `inBlock` carries a /* comment over line ends.
std::string StripComments(const std::string& line, bool& inBlock) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (inBlock) {
      if (line.compare(i, 2, "*/") == 0) {
        inBlock = false;
        ++i;
      }
      continue;
    }
    if (line.compare(i, 2, "/*") == 0) {
      inBlock = true;
      ++i;
      out += ' ';
      continue;
    }
    if (line.compare(i, 2, "//") == 0 || line[i] == ';') break;
    out += line[i];
  }
  return out;
}

// Holds the state of one assembly. Run moves code_ out and does not reset version_, so each text
// needs its own object.
class Assembler {
 public:
  bool Run(const std::string& text, std::vector<DWORD>& code, std::string& error) {
    bool inBlock = false;
    size_t start = 0;
    // The bound is inclusive so that empty text and a last line without a newline still get a
    // pass. After the last line start is size + 1, which ends the loop.
    for (int line = 1; start <= text.size(); ++line) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string statement = Trim(StripComments(text.substr(start, end - start), inBlock));
      start = end + 1;
      if (statement.empty()) continue;
      // Set only for lines with a statement, so that Fail names the line being assembled.
      line_ = line;
      // Everything after this point compares against lower-case names, which is why oC0 and oDepth
      // are matched as "oc" and "odepth". The texts quoted in errors are lower case too.
      for (char& c : statement) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!version_) {
        if (!Version(statement)) return Fail(error);
        // For ps_1_4 this pushes 0xFFFF0104; the high half marks a pixel shader.
        code_.push_back(0xFFFF0000u | version_);
        continue;
      }
      if (!Instruction(statement)) return Fail(error);
    }
    if (!version_) {
      // Without any statement line_ is still 0, while error lines count from 1.
      line_ = std::max(line_, 1);
      why_ = "no shader version (ps_1_1 to ps_1_4 or ps_2_0)";
      return Fail(error);
    }
    if (inBlock) {
      why_ = "comment without its end";
      return Fail(error);
    }
    code_.push_back(kEndToken);
    code = std::move(code_);
    return true;
  }

 private:
  // Builds the caller's message from line_ and why_, so why_ must be set first, either by Error or
  // directly as Run does.
  bool Fail(std::string& error) {
    error = "line " + std::to_string(line_) + ": " + why_;
    return false;
  }
  // Returns false so that a parsing method can record its reason and leave in one statement.
  bool Error(const std::string& why) {
    why_ = why;
    return false;
  }

  // The whole statement has to equal a listed name, so anything following the version on its line
  // is an error. Success sets version_ and limits_ together, since Register relies on both.
  bool Version(const std::string& s) {
    static const struct {
      const char* name;
      uint16_t version;
    } kVersions[] = {{"ps_1_1", k11}, {"ps_1_2", k12}, {"ps_1_3", k13}, {"ps_1_4", k14}, {"ps_2_0", k20},
                     {"ps.1.1", k11}, {"ps.1.2", k12}, {"ps.1.3", k13}, {"ps.1.4", k14}, {"ps.2.0", k20}};
    for (const auto& v : kVersions) {
      if (s == v.name) {
        version_ = v.version;
        limits_ = LimitsOf(version_);
        return true;
      }
    }
    if (s.compare(0, 2, "ps") == 0) return Error("unsupported shader version '" + s + "'");
    return Error("the shader must begin with its version (ps_1_1 to ps_1_4 or ps_2_0), not '" + s + "'");
  }

  // Encodes one statement as an instruction token followed by its parameters. These gather in
  // params first, because from ps_2_0 on their number is part of the token that precedes them.
  bool Instruction(std::string s) {
    bool coissue = false;
    if (s[0] == '+') {
      if (version_ >= k20) return Error("co-issue '+' is only for ps_1_x shaders");
      coissue = true;
      s = Trim(s.substr(1));
    }
    size_t nameEnd = 0;
    while (nameEnd < s.size() && !std::isspace(static_cast<unsigned char>(s[nameEnd]))) ++nameEnd;
    std::string head = s.substr(0, nameEnd);
    std::string rest = Trim(s.substr(nameEnd));
    // In "add_x2_sat" the parts are "add", "x2" and "sat". Only the head is split at underscores
    // here; source modifiers such as r0_bias stay in the operands for Source.
    std::vector<std::string> parts = Split(head, '_');
    std::string name = parts[0];
    std::vector<std::string> modifiers(parts.begin() + 1, parts.end());

    const OpInfo* op = nullptr;
    bool known = false;
    // The search goes on past a row whose name matches but whose versions do not, since texld has
    // one row for ps_1_4 and another for ps_2_0. The known flag separates a misspelt name from one
    // of the wrong version.
    for (const OpInfo& candidate : kOps) {
      if (name != candidate.name) continue;
      known = true;
      if (version_ >= candidate.minVersion && version_ <= candidate.maxVersion) {
        op = &candidate;
        break;
      }
    }
    if (!known) return Error("unknown instruction '" + name + "'");
    if (!op) return Error("'" + name + "' is not an instruction of this shader version");
    if (op->opcode == 0xFFFD && coissue) return Error("'phase' cannot be co-issued");

    // Instruction modifiers: the result modifier and shift of the destination token.
    uint32_t resultMod = 0, shift = 0, samplerType = 2;
    // Allows a single sampler type on a dcl; a second one falls through to the error below.
    bool sawSamplerType = false;
    for (const std::string& m : modifiers) {
      // Result modifiers are separate bits and add up: _sat_pp gives 3.
      if (m == "sat") resultMod |= 1;
      else if (m == "pp" && version_ >= k20) resultMod |= 2;
      else if (m == "centroid" && version_ >= k20 && op->form == Form::Dcl) resultMod |= 4;
      else if (op->form == Form::Dcl && (m == "2d" || m == "cube" || m == "volume") && !sawSamplerType) {
        samplerType = m == "2d" ? 2 : m == "cube" ? 3 : 4;
        sawSamplerType = true;
      } else if (version_ < k20 && (m == "x2" || m == "x4" || m == "d2")) {
        // The shift is a four-bit signed power of two: x4 is 2, and d2 is 0xF, meaning -1.
        shift = m == "x2" ? 1 : m == "x4" ? 2 : 0xF;
      } else if (version_ == k14 && (m == "x8" || m == "d4" || m == "d8")) {
        // By the same scheme d4 is 0xE (-2) and d8 is 0xD (-3).
        shift = m == "x8" ? 3 : m == "d4" ? 0xE : 0xD;
      } else {
        return Error("'_" + m + "' is not a modifier of '" + name + "' in this shader version");
      }
    }
    if ((resultMod || shift) && (op->form == Form::None || op->form == Form::Def))
      return Error("'" + name + "' takes no modifiers");

    std::vector<std::string> operands = rest.empty() ? std::vector<std::string>{} : Split(rest, ',');
    if (static_cast<int>(operands.size()) != op->operands)
      return Error("'" + name + "' takes " + std::to_string(op->operands) + " operand" +
                   (op->operands == 1 ? "" : "s") + ", not " + std::to_string(operands.size()));

    std::vector<DWORD> params;
    switch (op->form) {
      case Form::None: break;
      case Form::Def: {
        DWORD dst;
        if (!Destination(operands[0], dst)) return false;
        // The second test looks at the upper type bits. The low three bits alone would also match
        // s#, c# and similar types only by luck of their numbers, so both halves of the type are
        // checked.
        if (((dst >> 28) & 7) != kConst || (dst & 0x1800)) return Error("'def' defines a constant register c#");
        params.push_back(dst);
        for (int i = 1; i <= 4; ++i) {
          const std::string& text = operands[size_t(i)];
          char* end = nullptr;
          float value = std::strtof(text.c_str(), &end);
          // The end pointer must have moved and must stand at the end of the text, with one
          // trailing "f" allowed: "0.5f" passes, "0.5x" does not.
          if (text.empty() || end == text.c_str() || (*end && !(end[0] == 'f' && end[1] == 0)))
            return Error("'" + text + "' is not a number");
          DWORD bits;
          // The parameter is the float's bit pattern, not a converted integer: 1.0 becomes
          // 0x3F800000.
          std::memcpy(&bits, &value, 4);
          params.push_back(bits);
        }
        break;
      }
      case Form::Dcl: {
        DWORD reg;
        if (!Destination(operands[0], reg)) return false;
        const uint32_t type = ((reg >> 28) & 7) | ((reg >> 8) & 0x18);
        if (type != kSampler && type != kTexture && type != kInput)
          return Error("'dcl' declares t#, v# or s# registers");
        // Destination supplies mask 0xF when none is written, so this catches only a partial mask.
        if (type == kSampler && (reg & 0x000F0000u) != 0x000F0000u) return Error("a sampler takes no write mask");
        if (type != kSampler && sawSamplerType) return Error("a sampler type declares s# registers only");
        // The sampler type sits in bits 27 to 30: dcl_cube s0 gives 0x80000000 | 3 << 27 =
        // 0x98000000. A plain dcl of an s# register counts as 2d.
        params.push_back(0x80000000u | (type == kSampler ? samplerType << 27 : 0));
        params.push_back(reg | (resultMod << 20));
        break;
      }
      case Form::TexDst: {
        // The texture register (ps_1_1 to ps_1_3), or texkill's and texdepth's operand.
        DWORD dst;
        if (!Destination(operands[0], dst)) return false;
        const uint32_t type = (dst >> 28) & 7;
        // The two opcodes that share this form with the texture ops accept other registers:
        // texkill takes t# or r#, texdepth only r#.
        if (op->opcode == 65) {
          if (type != kTexture && type != kTemp) return Error("'texkill' takes a t# or r# register");
        } else if (op->opcode == 87) {
          if (type != kTemp) return Error("'" + name + "' writes an r# register");
        } else if (type != kTexture) {
          return Error("'" + name + "' writes a t# register");
        }
        params.push_back(dst | (resultMod << 20) | (shift << 24));
        break;
      }
      case Form::TexDstSrc:
      case Form::Arith: {
        DWORD dst;
        if (!Destination(operands[0], dst)) return false;
        // Puts the split type field together again, the reverse of RegisterBits.
        const uint32_t type = ((dst >> 28) & 7) | ((dst >> 8) & 0x18);
        if (type == kConst || type == kInput || type == kSampler)
          return Error("'" + operands[0] + "' cannot be written");
        if (type == kTexture && version_ >= k14) return Error("t# registers are read only in this shader version");
        if ((type == kColorOut || type == kDepthOut) && version_ < k20)
          return Error("ps_1_x shaders write their colour to r0");
        if (op->opcode == 66 && type != kTemp) return Error("'" + name + "' writes an r# register");
        // Destination leaves bits 20 to 27 clear, so the modifier and shift can be or-ed in.
        params.push_back(dst | (resultMod << 20) | (shift << 24));
        for (size_t i = 1; i < operands.size(); ++i) {
          DWORD src;
          if (!Source(operands[i], src)) return false;
          params.push_back(src);
        }
        if (op->opcode == 66 && version_ >= k20) {
          const DWORD sampler = params[2];
          // params[0] is the destination, so the third operand is params[2]. The full type is
          // compared because the low three bits of a sampler equal those of a constant.
          if ((((sampler >> 28) & 7) | ((sampler >> 8) & 0x18)) != kSampler)
            return Error("the third operand of '" + name + "' is a sampler s#");
        }
        break;
      }
    }

    // For texldp r0, t0, s0 the token is 66 | 1 << 16 | 3 << 24 = 0x03010042. A 1.x token carries
    // no length, so a reader of the stream must know the operand count of each opcode, and the
    // counts in kOps have to agree with it.
    DWORD token = op->opcode | (DWORD(op->control) << 16) | (coissue ? kCoissue : 0);
    // From ps_2_0 on, the instruction token carries its length.
    if (version_ >= k20) token |= DWORD(params.size() & 0xF) << 24;
    code_.push_back(token);
    code_.insert(code_.end(), params.begin(), params.end());
    return true;
  }

  // A register name with its number: r#, v#, c#, t#, s#, oC#, oDepth. False with an error.
  bool Register(const std::string& text, uint32_t& type, uint32_t& number) {
    std::string letters;
    size_t i = 0;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) letters += text[i++];
    std::string digits = text.substr(i);
    // oDepth is the one register without a number, so it has to be handled before the check for
    // digits.
    if (letters == "odepth" && digits.empty()) {
      if (version_ < k20) return Error("oDepth is not a register of this shader version");
      type = kDepthOut;
      number = 0;
      return true;
    }
    // Four digits at most keeps atoi far from overflow; the real limit is the bound below.
    if (digits.empty() || digits.size() > 4 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return Error("'" + text + "' is not a register");
    number = static_cast<uint32_t>(std::atoi(digits.c_str()));
    uint32_t bound = 0;
    if (letters == "r") type = kTemp, bound = limits_.temps;
    else if (letters == "v") type = kInput, bound = 2;
    else if (letters == "c") type = kConst, bound = limits_.constants;
    else if (letters == "t") type = kTexture, bound = limits_.textures;
    else if (letters == "s") type = kSampler, bound = limits_.samplers;
    else if (letters == "oc") type = kColorOut, bound = limits_.colourOuts;
    else return Error("'" + text + "' is not a register");
    // Each bound is a count: with 12 temporaries r11 is the last one accepted.
    if (number >= bound)
      return Error("register '" + text + "' is out of range for this shader version");
    return true;
  }

  // A destination: the register and its write mask.
  bool Destination(const std::string& text, DWORD& token) {
    if (text.empty()) return Error("an operand is missing");
    size_t dot = text.find('.');
    uint32_t type, number;
    if (!Register(text.substr(0, dot), type, number)) return false;
    uint32_t mask = 0xF;
    if (dot != std::string::npos) {
      const std::string m = text.substr(dot + 1);
      mask = 0;
      // Components must appear in the order x, y, z, w without repeats. An unknown letter maps to
      // -1, which is never above last, so the same test rejects it. For ".xz" the mask becomes 1 |
      // 4 = 5.
      int last = -1;
      for (char c : m) {
        const int component = c == 'x' || c == 'r' ? 0 : c == 'y' || c == 'g' ? 1 : c == 'z' || c == 'b' ? 2
                              : c == 'w' || c == 'a' ? 3 : -1;
        if (component <= last) return Error("'" + m + "' is not a write mask");
        last = component;
        mask |= 1u << component;
      }
      // Reached with no bits set when nothing follows the dot, as in "r0.".
      if (!mask) return Error("'" + m + "' is not a write mask");
    }
    token = RegisterBits(type, number) | (mask << 16);
    return true;
  }

  // A source: [-][1-]register[_modifier][.swizzle], the modifier and swizzle in either order.
  bool Source(const std::string& original, DWORD& token) {
    std::string text = original;
    bool negate = false, complement = false;
    // The sign is taken off before "1-" is looked for. "-1-r0" therefore parses with both flags
    // set and is refused further down, where mod is 6.
    if (!text.empty() && text[0] == '-') {
      negate = true;
      text = Trim(text.substr(1));
    }
    if (text.compare(0, 2, "1-") == 0) {
      if (version_ >= k20) return Error("'1-' is only for ps_1_x shaders");
      complement = true;
      text = Trim(text.substr(2));
    }
    size_t cut = text.find_first_of("._");
    uint32_t type, number;
    if (!Register(text.substr(0, cut), type, number)) return false;
    if (type == kColorOut || type == kDepthOut) return Error("'" + original + "' cannot be read");
    std::string modifier, swizzle;
    // Each piece runs from its mark to the next "." or "_", which lets the modifier and the
    // swizzle come in either order.
    while (cut != std::string::npos && cut < text.size()) {
      const char kind = text[cut];
      size_t next = text.find_first_of("._", cut + 1);
      std::string piece = text.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1);
      if (kind == '.') {
        if (!swizzle.empty()) return Error("'" + original + "' has two swizzles");
        swizzle = piece;
      } else {
        if (!modifier.empty()) return Error("'" + original + "' has two modifiers");
        modifier = piece;
      }
      cut = next;
    }

    // Holds the source modifier code stored in bits 24 to 27 of the token; 0 means the plain
    // register.
    uint32_t mod = 0;
    if (modifier.empty()) {
      mod = complement ? 6 : 0;
    } else {
      const bool v1 = version_ < k20;
      if (modifier == "bias" && v1) mod = 2;
      else if (modifier == "bx2" && v1) mod = 4;
      else if (modifier == "x2" && version_ == k14) mod = 7;
      else if ((modifier == "dz" || modifier == "db") && version_ == k14) mod = 9;
      else if ((modifier == "dw" || modifier == "da") && version_ == k14) mod = 10;
      else if (modifier == "abs" && !v1) mod = 11;
      else return Error("'_" + modifier + "' is not a source modifier of this shader version");
      if (complement) return Error("'1-' cannot be combined with '_" + modifier + "'");
    }
    if (negate) {
      if (mod == 6 || mod == 9 || mod == 10) return Error("'" + original + "' cannot be negated");
      // Each modifier has a separate code for its negated form: plain 0 becomes 1, bias 2 becomes
      // 3, bx2 4 becomes 5, x2 7 becomes 8 and abs 11 becomes 12. Complement and the two divides
      // have none, hence the error above.
      mod = mod == 0 ? 1 : mod == 2 ? 3 : mod == 4 ? 5 : mod == 7 ? 8 : 12;
    }

    // Two bits per component, x lowest: 0xE4 is binary 11 10 01 00, which selects 0, 1, 2, 3.
    uint32_t swizzleBits = 0xE4;  // .xyzw
    if (!swizzle.empty()) {
      if (swizzle.size() > 4) return Error("'" + swizzle + "' is not a swizzle");
      int components[4];
      for (size_t i = 0; i < swizzle.size(); ++i) {
        const char c = swizzle[i];
        components[i] = c == 'x' || c == 'r' ? 0 : c == 'y' || c == 'g' ? 1 : c == 'z' || c == 'b' ? 2
                        : c == 'w' || c == 'a' ? 3 : -1;
        if (components[i] < 0) return Error("'" + swizzle + "' is not a swizzle");
      }
      // A short swizzle repeats its last component.
      for (size_t i = swizzle.size(); i < 4; ++i) components[i] = components[swizzle.size() - 1];
      swizzleBits = 0;
      // For ".b" all four components are 2, giving 0xAA.
      for (int i = 0; i < 4; ++i) swizzleBits |= uint32_t(components[i]) << (2 * i);
    }
    token = RegisterBits(type, number) | (swizzleBits << 16) | (mod << 24);
    return true;
  }

  uint16_t version_ = 0;
  Limits limits_{};
  int line_ = 0;
  // Reason of the first failure, without the line prefix that Fail adds.
  std::string why_;
  std::vector<DWORD> code_;
};

}  // namespace

HRESULT D3DXAssembleShader(const char* source, UINT length, std::vector<DWORD>* code, std::string* errors) {
  if (code) code->clear();
  if (!source || !code) {
    // Covers a null code pointer as well as a null source; there is nowhere to put tokens in
    // either case.
    if (errors) *errors = "line 1: no shader text";
    return D3DERR_INVALIDCALL;
  }
  // strnlen bounds the read by length, so the source needs no NUL within it.
  std::string text(source, strnlen(source, length));
  Assembler assembler;
  std::string error;
  if (!assembler.Run(text, *code, error)) {
    code->clear();
    if (errors) *errors = error;
    return D3DERR_INVALIDCALL;
  }
  if (errors) errors->clear();
  return D3D_OK;
}

}  // namespace platform
