/*
 * Translates a pixel shader token stream into GLSL source and a list of the samplers it uses. Run
 * checks the version, copies the stream and walks it one instruction at a time. Emit appends GLSL
 * statements to body_, with Src and Reg turning operand tokens into expressions and Assign writing
 * most results. On the way they record the temporaries, constants, texture registers and samplers
 * the shader touches. Finish has to come last, because the declarations it places before the body
 * are made from those records. An instruction that cannot be translated ends the run with an error
 * before the ShaderCode is written.
 */
#include "platform/gfx/shader_tokens.h"

#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace platform::gfx {

namespace {

// Values of the low 16 bits of an instruction token. Some are listed only so that OperandCount can
// step over or name them; whether an opcode is translated is decided by the switch in Emit.
enum Opcode : uint32_t {
  kNop = 0, kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kRcp = 6, kRsq = 7, kDp3 = 8, kDp4 = 9,
  kMin = 10, kMax = 11, kSlt = 12, kSge = 13, kExp = 14, kLog = 15, kLrp = 18, kFrc = 19,
  kM4x4 = 20, kM4x3 = 21, kM3x4 = 22, kM3x3 = 23, kM3x2 = 24, kDcl = 31, kPow = 32, kCrs = 33,
  kAbs = 35, kNrm = 36, kSinCos = 37, kTexCoord = 64, kTexKill = 65, kTex = 66, kTexBem = 67, kTexBemL = 68,
  kTexReg2Ar = 69, kTexReg2Gb = 70, kTexM3x2Pad = 71, kTexM3x2Tex = 72, kTexM3x3Pad = 73, kTexM3x3Tex = 74,
  kTexM3x3Spec = 76, kTexM3x3VSpec = 77, kExpp = 78, kLogp = 79, kCnd = 80, kDef = 81, kTexReg2Rgb = 82,
  kTexDp3Tex = 83, kTexM3x2Depth = 84, kTexDp3 = 85, kTexM3x3 = 86, kTexDepth = 87, kCmp = 88, kBem = 89,
  kDp2Add = 90, kPhase = 0xFFFD, kComment = 0xFFFE, kEnd = 0xFFFF,
};

enum RegType : uint32_t {
  kTemp = 0, kInput = 1, kConst = 2, kTexture = 3, kColorOut = 8, kDepthOut = 9, kSampler = 10, kMiscType = 17,
};

// The type is split over bits 28 to 30 and bits 11 and 12. For 0xA0000800 the parts are 2 and 8,
// which make 10, a sampler.
uint32_t RegTypeOf(DWORD t) { return ((t >> 28) & 7) | ((t >> 8) & 0x18); }
uint32_t RegNumOf(DWORD t) { return t & 0x7FF; }

// Operand counts of the instructions of 1.x shaders, whose tokens carry no length.
int OperandCount(uint32_t op, uint32_t version) {
  // A wrong count would make Run read an operand as the next instruction, so an opcode not listed
  // gives -1 and is refused.
  switch (op) {
    case kNop:
    case kPhase: return 0;
    case kMov: case kRcp: case kRsq: case kExp: case kLog: case kFrc: case kAbs: case kNrm: case kExpp: case kLogp:
      return 2;
    case kAdd: case kSub: case kMul: case kDp3: case kDp4: case kMin: case kMax: case kSlt: case kSge: case kPow:
    case kCrs: case kM4x4: case kM4x3: case kM3x4: case kM3x3: case kM3x2:
      return 3;
    case kMad: case kLrp: case kCnd: case kCmp: case kDp2Add: return 4;
    case kDef: return 5;
    // From 1.4 on these name a destination and a coordinate source; before that the one texture
    // register serves as both.
    case kTex: case kTexCoord: return version >= 0x0104 ? 2 : 1;
    case kTexKill: case kTexDepth: return 1;
    case kTexBem: case kTexBemL: case kTexReg2Ar: case kTexReg2Gb: case kTexReg2Rgb: case kTexM3x2Pad:
    case kTexM3x2Tex: case kTexM3x3Pad: case kTexM3x3Tex: case kTexM3x3VSpec: case kTexDp3Tex: case kTexM3x2Depth:
    case kTexDp3: case kTexM3x3:
      return 2;
    case kTexM3x3Spec: case kBem: return 3;
    default: return -1;
  }
}

// State of one translation. Nothing is reset between runs, so each shader needs a new object.
class Translator {
 public:
  // On failure code is left untouched, but tokens may already hold the copied stream, since the
  // copy comes before the instructions are examined.
  bool Run(const DWORD* f, std::vector<DWORD>* tokens, ShaderCode* code, std::string* error) {
    // The stream: version token, instructions, end token. It is copied first, with a bound.
    if ((f[0] & 0xFFFF0000u) != 0xFFFF0000u) return Fail(error, "not a pixel shader version token");
    version_ = f[0] & 0xFFFF;
    if (version_ < 0x0101 || version_ > 0x0300) return Fail(error, "unsupported pixel shader version");
    size_t n = 1;
    // The stream has no length of its own, so the search for the end token is what measures it. It
    // gives up after kMaxTokens.
    for (; n < kMaxTokens && f[n] != kEnd; ++n) {
    }
    if (n >= kMaxTokens) return Fail(error, "no end token");
    // The copy includes the end token; the walk below reads the copy and stops just before that
    // token.
    tokens->assign(f, f + n + 1);
    const DWORD* p = tokens->data() + 1;
    const DWORD* end = tokens->data() + n;
    while (p < end) {
      DWORD ins = *p++;
      uint32_t op = ins & 0xFFFF;
      if (op == kComment) {
        // A comment carries its length in bits 16 to 30. It is tested against what is left before
        // p moves, so p cannot pass end.
        uint32_t len = (ins >> 16) & 0x7FFF;
        if (len > uint32_t(end - p)) return Fail(error, "comment runs past the end");
        p += len;
        continue;
      }
      uint32_t len;
      if (version_ >= 0x0200) {
        // Here the length comes from the stream itself, so it may be shorter than the opcode
        // needs; Emit checks that with need.
        len = (ins >> 24) & 0xF;
      } else {
        int count = OperandCount(op, version_);
        if (count < 0) return Fail(error, "instruction " + std::to_string(op) + " is not supported");
        len = uint32_t(count);
      }
      if (len > uint32_t(end - p)) return Fail(error, "instruction runs past the end");
      if (ins & (1u << 28)) return Fail(error, "predicated instructions are not supported");
      // The operands of def are left out because its floats are raw bits that could look like a
      // sampler register.
      for (uint32_t i = 0; i < len && op != kDef; ++i)
        if (RegTypeOf(p[i]) == kSampler && RegNumOf(p[i]) >= kMaxSamplers) return Fail(error, "sampler out of range");
      // Emit only reads the operands. The step over them is made here by len, so operands that
      // Emit ignores are skipped correctly as well.
      if (!Emit(op, ins, p, len, error)) return false;
      p += len;
    }
    Finish(code);
    return true;
  }

 private:
  static constexpr size_t kMaxTokens = 1 << 16;

  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

  // Gives the GLSL name of a register and records its use. Finish declares only what was recorded,
  // so code that writes a register name without calling this must update the records itself. An
  // unknown type gives an empty string.
  std::string Reg(DWORD t) {
    uint32_t type = RegTypeOf(t), n = RegNumOf(t);
    switch (type) {
      case kTemp:
        // Only the highest number is kept, because Finish declares all temporaries from r0 up to
        // it.
        maxTemp_ = std::max(maxTemp_, int(n));
        return "r" + std::to_string(n);
      case kInput:
        // In 3.0 an input register means whatever its dcl said, so the name comes from inputs_. An
        // undeclared one reads as zeros.
        if (version_ >= 0x0300) {
          auto it = inputs_.find(n);
          return it != inputs_.end() ? it->second : "vec4(0.0)";
        }
        return n == 0 ? "v0" : "v1";
      case kConst:
        constants_.insert(n);
        return "c" + std::to_string(n);
      case kTexture:
        // 1.x: the texture register holding coordinates and then the sampled value.
        if (version_ < 0x0200) {
          usedTex_.insert(n);
          return "tr" + std::to_string(n);
        }
        return "t[" + std::to_string(n & 7) + "]";
      case kColorOut: return n == 0 ? "oC0" : "oC1";
      case kDepthOut:
        // Makes Finish write gl_FragDepth. Without the flag the shader keeps its fixed-function
        // depth.
        depthWritten_ = true;
        return "kn_depth";
      case kSampler: return "s" + std::to_string(n);
      default: return "";
    }
  }

  // Builds a source expression: register, swizzle, then modifier. Any modified form is a call or
  // stands in parentheses, so callers can append ".x" or join it with operators without changing
  // its meaning.
  std::string Src(DWORD t) {
    std::string r = Reg(t);
    if (r.empty()) return r;
    // Bits 16 to 23 hold two bits per component, x lowest. The value 0xE4 is .xyzw and is left out
    // of the text.
    uint32_t swz = (t >> 16) & 0xFF;
    static const char comps[] = "xyzw";
    std::string s;
    if (swz != 0xE4) {
      s = "." ;
      // For 0xFF every component is 3, so the swizzle becomes ".wwww".
      for (int i = 0; i < 4; ++i) s += comps[(swz >> (2 * i)) & 3];
    }
    std::string v = r + s;
    // Codes 3, 5, 8 and 12 are the negated forms of 2, 4, 7 and 11. Code 5, for instance, turns
    // 0.75 into 1 - 1.5 = -0.5, where code 4 gives 0.5.
    switch ((t >> 24) & 0xF) {
      case 0: return v;
      case 1: return "(-" + v + ")";
      case 2: return "(" + v + " - 0.5)";
      case 3: return "(0.5 - " + v + ")";
      case 4: return "(2.0 * " + v + " - 1.0)";
      case 5: return "(1.0 - 2.0 * " + v + ")";
      case 6: return "(1.0 - " + v + ")";
      case 7: return "(2.0 * " + v + ")";
      case 8: return "(-2.0 * " + v + ")";
      case 9: return "(" + v + " / " + v + ".z)";
      case 10: return "(" + v + " / " + v + ".w)";
      case 11: return "abs(" + v + ")";
      case 12: return "(-abs(" + v + "))";
      default: return v;
    }
  }

  // Writes value (a vec4 expression) through the destination's mask, modifiers and shift.
  void Assign(DWORD d, const std::string& value) {
    std::string r = Reg(d);
    uint32_t mask = (d >> 16) & 0xF;
    uint32_t mod = (d >> 20) & 0xF;
    int shift = int((d >> 24) & 0xF);
    // The field is a four-bit signed number: 0xF is 15 - 16 = -1, which halves the result, and 2
    // multiplies it by 4.
    if (shift >= 8) shift -= 16;
    // The brackets make the later scale and mask apply to the whole expression: "r1 + r2" with
    // mask xy must become "(r1 + r2).xy".
    std::string v = "(" + value + ")";
    if (shift > 0) v = "(" + v + " * " + std::to_string(1 << shift) + ".0)";
    if (shift < 0) v = "(" + v + " / " + std::to_string(1 << -shift) + ".0)";
    // Clamping follows the scale. A value of 0.4 with x4 is 1.6 and ends as 1.0; clamped first it
    // would have stayed 1.6. The other modifier bits have no effect on the GLSL.
    if (mod & 1) v = "clamp(" + v + ", 0.0, 1.0)";
    std::string m;
    static const char comps[] = "xyzw";
    // A full mask needs no suffix, and a mask of 0 is treated the same way.
    if (mask != 0xF && mask != 0) {
      m = ".";
      for (int i = 0; i < 4; ++i)
        if (mask & (1u << i)) m += comps[i];
    }
    // The mask is put on both sides, so each component receives its own counterpart: r0.yw takes
    // the y and w of the value, not its x and y.
    body_ << "  " << r << m << " = " << v << m << ";\n";
  }

  // Translates one instruction whose operands start at a. False means that error was set and the
  // run must stop.
  bool Emit(uint32_t op, DWORD ins, const DWORD* a, uint32_t len, std::string* error) {
    // Has to succeed before a[n - 1] is read. In the one-line cases below && puts it ahead of
    // Assign, and the comma expression turns Assign, which returns nothing, into true.
    auto need = [&](uint32_t n) {
      if (len < n) return Fail(error, "instruction " + std::to_string(op) + " lacks operands");
      return true;
    };
    auto s = [&](int i) { return Src(a[i]); };
    switch (op) {
      case kNop:
      case kPhase: return true;
      case kDcl: {
        if (!need(2)) return false;
        DWORD usage = a[0], reg = a[1];
        uint32_t type = RegTypeOf(reg), n = RegNumOf(reg);
        if (type == kSampler) {
          // Bits 27 to 30 of the usage token give the sampler type, where 3 is a cube map. The
          // kind must be known before the first texld, which picks its coordinate components by
          // it.
          samplers_[n] = ((usage >> 27) & 0xF) == 3 ? SamplerKind::Cube : SamplerKind::Tex2D;
        } else if (type == kInput && version_ >= 0x0300) {
          uint32_t u = usage & 0x1F, idx = (usage >> 16) & 0xF;
          // Maps a 3.0 input to the varying that carries its usage: the two colours are v0 and v1,
          // texture coordinates are elements of t. Other usages read as zeros.
          if (u == D3DDECLUSAGE_COLOR) inputs_[n] = idx == 0 ? "v0" : "v1";
          else if (u == D3DDECLUSAGE_TEXCOORD) inputs_[n] = "t[" + std::to_string(idx & 7) + "]";
          else inputs_[n] = "vec4(0.0)";
        }
        return true;
      }
      case kDef: {
        if (!need(5)) return false;
        float v[4];
        // The four parameters after the register are float bit patterns, so they are copied, not
        // converted.
        std::memcpy(v, a + 1, 16);
        std::ostringstream lit;
        // Nine significant digits are enough for a float to survive the trip through decimal text.
        lit.precision(9);
        lit << "vec4(" << v[0] << ", " << v[1] << ", " << v[2] << ", " << v[3] << ")";
        // Kept aside instead of being written to the body: Finish declares the constant at the top
        // of main, so the def holds wherever it stands in the stream.
        defined_[RegNumOf(a[0])] = lit.str();
        constants_.insert(RegNumOf(a[0]));
        return true;
      }
      case kMov: return need(2) && (Assign(a[0], s(1)), true);
      case kAdd: return need(3) && (Assign(a[0], s(1) + " + " + s(2)), true);
      case kSub: return need(3) && (Assign(a[0], s(1) + " - " + s(2)), true);
      case kMul: return need(3) && (Assign(a[0], s(1) + " * " + s(2)), true);
      case kMad: return need(4) && (Assign(a[0], s(1) + " * " + s(2) + " + " + s(3)), true);
      // Scalar instructions read x after the swizzle. For a source r0.w the expression is
      // "r0.wwww.x", which is r0's w, and vec4 spreads the result over all components.
      case kRcp: return need(2) && (Assign(a[0], "vec4(1.0 / " + s(1) + ".x)"), true);
      // GLSL leaves inversesqrt undefined for negative input, so the source goes through abs. The
      // log and pow cases do the same for the same reason.
      case kRsq: return need(2) && (Assign(a[0], "vec4(inversesqrt(abs(" + s(1) + ".x)))"), true);
      case kExp:
      case kExpp: return need(2) && (Assign(a[0], "vec4(exp2(" + s(1) + ".x))"), true);
      case kLog:
      case kLogp: return need(2) && (Assign(a[0], "vec4(log2(abs(" + s(1) + ".x)))"), true);
      case kPow: return need(3) && (Assign(a[0], "vec4(pow(abs(" + s(1) + ".x), " + s(2) + ".x))"), true);
      case kDp3: return need(3) && (Assign(a[0], "vec4(dot(" + s(1) + ".xyz, " + s(2) + ".xyz))"), true);
      case kDp4: return need(3) && (Assign(a[0], "vec4(dot(" + s(1) + ", " + s(2) + "))"), true);
      case kDp2Add:
        return need(4) && (Assign(a[0], "vec4(dot(" + s(1) + ".xy, " + s(2) + ".xy) + " + s(3) + ".x)"), true);
      case kMin: return need(3) && (Assign(a[0], "min(" + s(1) + ", " + s(2) + ")"), true);
      case kMax: return need(3) && (Assign(a[0], "max(" + s(1) + ", " + s(2) + ")"), true);
      case kSlt: return need(3) && (Assign(a[0], "vec4(lessThan(" + s(1) + ", " + s(2) + "))"), true);
      case kSge: return need(3) && (Assign(a[0], "vec4(greaterThanEqual(" + s(1) + ", " + s(2) + "))"), true);
      case kFrc: return need(2) && (Assign(a[0], "fract(" + s(1) + ")"), true);
      case kAbs: return need(2) && (Assign(a[0], "abs(" + s(1) + ")"), true);
      case kNrm: return need(2) && (Assign(a[0], "vec4(normalize(" + s(1) + ".xyz), 1.0)"), true);
      case kCrs: return need(3) && (Assign(a[0], "vec4(cross(" + s(1) + ".xyz, " + s(2) + ".xyz), 0.0)"), true);
      // The first source is the weight: mix(s3, s2, s1) is s3 * (1 - s1) + s2 * s1. With weight
      // 0.25, s2 = 1 and s3 = 0 the result is 0.25.
      case kLrp: return need(4) && (Assign(a[0], "mix(" + s(3) + ", " + s(2) + ", " + s(1) + ")"), true);
      case kCmp:
        // The comparison gives 1.0 or 0.0 per component, so mix picks the second source where the
        // first is at least 0 and the third elsewhere.
        return need(4) &&
               (Assign(a[0], "mix(" + s(3) + ", " + s(2) + ", vec4(greaterThanEqual(" + s(1) + ", vec4(0.0))))"),
                true);
      case kCnd: {
        if (!need(4)) return false;
        // Before 1.4 the condition is the alpha of its register.
        std::string cond = version_ < 0x0104 ? "vec4(" + s(1) + ".w)" : s(1);
        // The test is strict: a condition of exactly 0.5 selects the third source.
        Assign(a[0], "mix(" + s(3) + ", " + s(2) + ", vec4(greaterThan(" + cond + ", vec4(0.5))))");
        return true;
      }
      case kSinCos: {
        if (!need(2)) return false;
        // Cosine goes to x and sine to y; further operands, which ps_2_0 shaders carry, are not
        // used.
        Assign(a[0], "vec4(cos(" + s(1) + ".x), sin(" + s(1) + ".x), 0.0, 0.0)");
        return true;
      }
      case kM4x4:
      case kM4x3:
      case kM3x4:
      case kM3x3:
      case kM3x2: {
        if (!need(3)) return false;
        // In the opcode names the first digit is the vector's size and the second the number of
        // rows, so m4x3 makes three dot products of four components each.
        int rows = op == kM4x4 || op == kM3x4 ? 4 : op == kM3x2 ? 2 : 3;
        bool four = op == kM4x4 || op == kM4x3;
        std::string v = "vec4(";
        for (int i = 0; i < 4; ++i) {
          if (i) v += ", ";
          if (i >= rows) {
            v += "0.0";
            continue;
          }
          // The rows are consecutive registers: for m4x3 with c4 they are c4, c5 and c6, and the
          // fourth component is 0.0. The other bits of the operand are kept, and Src records each
          // row as a used constant.
          DWORD row = (a[2] & ~0x7FFu) | (RegNumOf(a[2]) + uint32_t(i));
          v += four ? "dot(" + s(1) + ", " + Src(row) + ")" : "dot(" + s(1) + ".xyz, " + Src(row) + ".xyz)";
        }
        Assign(a[0], v + ")");
        return true;
      }
      case kTexKill:
        if (!need(1)) return false;
        // One negative component among x, y and z is enough to drop the pixel; zero is kept.
        body_ << "  if (any(lessThan(" << Reg(a[0]) << ".xyz, vec3(0.0)))) discard;\n";
        return true;
      case kTexCoord:
        if (version_ >= 0x0104) {  // texcrd rN, tM
          if (!need(2)) return false;
          Assign(a[0], "t[" + std::to_string(RegNumOf(a[1]) & 7) + "]");
        } else {
          if (!need(1)) return false;
          uint32_t nreg = RegNumOf(a[0]) & 7;
          usedTex_.insert(nreg);
          // Writes trN by name without Reg, hence the insert above. Coordinates (1.5, -0.2, 0.5)
          // become (1.0, 0.0, 0.5, 1.0).
          body_ << "  tr" << nreg << " = vec4(clamp(t[" << nreg << "].xyz, 0.0, 1.0), 1.0);\n";
        }
        return true;
      case kTex: {
        if (version_ >= 0x0200) {  // texld dst, coords, sampler
          if (!need(3)) return false;
          uint32_t sn = RegNumOf(a[2]);
          // A sampler without a dcl counts as 2D. An earlier declaration is left as it is.
          if (!samplers_.count(sn)) samplers_[sn] = SamplerKind::Tex2D;
          bool cube = samplers_[sn] == SamplerKind::Cube;
          // Control 1 is the projected form and 2 the biased one, whose w is passed to texture as
          // the level-of-detail bias. GLSL has no textureProj for cube samplers, so there the
          // division by w is written out.
          uint32_t control = (ins >> 16) & 0xFF;
          std::string coords = s(1);
          std::string sample;
          if (control == 1)
            sample = cube ? "texture(s" + std::to_string(sn) + ", " + coords + ".xyz / " + coords + ".w)"
                          : "textureProj(s" + std::to_string(sn) + ", " + coords + ")";
          else if (control == 2)
            sample = "texture(s" + std::to_string(sn) + ", " + coords + (cube ? ".xyz" : ".xy") + ", " + coords + ".w)";
          else
            sample = "texture(s" + std::to_string(sn) + ", " + coords + (cube ? ".xyz" : ".xy") + ")";
          Assign(a[0], sample);
        } else if (version_ == 0x0104) {  // texld rN, tM: stage N with coordinates M
          if (!need(2)) return false;
          // In 1.4 the destination number selects the sampler: texld r2, t0 samples s2 with
          // coordinate set 0.
          uint32_t stage = RegNumOf(a[0]) & 7;
          samplers_[stage] = SamplerKind::Tex2D;
          Assign(a[0], "texture(s" + std::to_string(stage) + ", " + Src(a[1]) + ".xy)");
        } else {  // tex tN
          if (!need(1)) return false;
          uint32_t stage = RegNumOf(a[0]) & 7;
          samplers_[stage] = SamplerKind::Tex2D;
          usedTex_.insert(stage);
          body_ << "  tr" << stage << " = texture(s" << stage << ", t[" << stage << "].xy);\n";
        }
        return true;
      }
      case kTexBem:
      case kTexBemL: {
        // The source's red and green, turned by the stage's bump matrix, offset the
        // destination stage's coordinates; texbeml scales the colour by the source's blue.
        if (!need(2)) return false;
        uint32_t m = TexStage(a[0]);
        std::string src = s(1), bump = "kn_bumpEnv[" + std::to_string(m) + "]";
        usesBump_ = true;
        // With matrix (0.1, 0, 0, 0.2) and a source of red 0.5 and green 0.25, the offset is 0.5 *
        // (0.1, 0) + 0.25 * (0, 0.2) = (0.05, 0.05).
        std::string uv = "t[" + std::to_string(m) + "].xy + " + src + ".x * " + bump + ".xy + " + src + ".y * " +
                         bump + ".zw";
        std::string sample = Sample(m, uv);
        if (op == kTexBemL) {
          std::string lum = "kn_bumpLum[" + std::to_string(m) + "]";
          sample = "(" + sample + ") * vec4(vec3(" + src + ".z * " + lum + ".x + " + lum + ".y), 1.0)";
        }
        body_ << "  tr" << m << " = " << sample << ";\n";
        return true;
      }
      case kTexReg2Ar:
      case kTexReg2Gb:
      case kTexReg2Rgb: {
        if (!need(2)) return false;
        uint32_t m = TexStage(a[0]);
        std::string src = s(1);
        // Chooses which components of the source become u and v: alpha and red, green and blue, or
        // red and green.
        const char* comps = op == kTexReg2Ar ? ".wx" : op == kTexReg2Gb ? ".yz" : ".xy";
        body_ << "  tr" << m << " = " << Sample(m, src + comps) << ";\n";
        return true;
      }
      case kTexDp3:
      case kTexDp3Tex:
      case kTexM3x2Pad:
      case kTexM3x3Pad: {
        // One row of a texture-space matrix: this stage's coordinates dotted with the source.
        if (!need(2)) return false;
        // Only texdp3tex samples its stage, so only it goes through TexStage; the others must not
        // add a sampler to the list.
        uint32_t m = op == kTexDp3Tex ? TexStage(a[0]) : RegNumOf(a[0]) & 7;
        usedTex_.insert(m);
        std::string row = "dot(t[" + std::to_string(m) + "].xyz, " + s(1) + ".xyz)";
        if (op == kTexDp3) {
          body_ << "  tr" << m << " = vec4(" << row << ");\n";
        } else if (op == kTexDp3Tex) {
          body_ << "  tr" << m << " = " << Sample(m, "vec2(" + row + ", 0.0)") << ";\n";
        } else {
          // A pad yields no colour. Its row waits in a local variable that a later matrix
          // instruction reads by name, and padRows_ notes that the variable exists.
          body_ << "  float kn_row" << m << " = " << row << ";\n";
          padRows_.insert(m);
        }
        return true;
      }
      case kTexM3x2Tex:
      case kTexM3x2Depth:
      case kTexM3x3Tex:
      case kTexM3x3:
      case kTexM3x3Spec:
      case kTexM3x3VSpec: {
        if (!need(op == kTexM3x3Spec ? 3 : 2)) return false;
        // These two compute a value without reading a texture, so their stage is not recorded as a
        // sampler.
        bool samples = op != kTexM3x2Depth && op != kTexM3x3;
        uint32_t m = samples ? TexStage(a[0]) : RegNumOf(a[0]) & 7;
        usedTex_.insert(m);
        bool three = op != kTexM3x2Tex && op != kTexM3x2Depth;
        // Number of pad rows before this one, which supplies the last row itself.
        uint32_t rows = three ? 2 : 1;
        // Checked before the subtraction below, as m is unsigned: a three-row instruction on t1
        // would need a row at -1.
        if (m < rows) return Fail(error, "instruction " + std::to_string(op) + " has no room for its pad rows");
        // The pads have to be the stages directly before this one: texm3x3tex on t3 needs t1 and
        // t2. Otherwise the GLSL would use a kn_row variable that was never declared.
        for (uint32_t k = m - rows; k < m; ++k)
          if (!padRows_.count(k)) return Fail(error, "instruction " + std::to_string(op) + " without its pad rows");
        std::string last = "dot(t[" + std::to_string(m) + "].xyz, " + s(1) + ".xyz)";
        // With a single pad row both names refer to the same variable, and only r0 is used.
        std::string r0 = "kn_row" + std::to_string(m - rows), r1 = "kn_row" + std::to_string(m - 1);
        if (op == kTexM3x2Tex) {
          body_ << "  tr" << m << " = " << Sample(m, "vec2(" + r0 + ", " + last + ")") << ";\n";
        } else if (op == kTexM3x2Depth) {
          // Depth is the first row over the second, 1 where the second is 0.
          body_ << "  float kn_w" << m << " = " << last << ";\n";
          body_ << "  kn_depth = vec4(kn_w" << m << " == 0.0 ? 1.0 : " << r0 << " / kn_w" << m << ");\n";
          depthWritten_ = true;
        } else {
          std::string n = "vec3(" + r0 + ", " + r1 + ", " + last + ")";
          if (op == kTexM3x3) {
            body_ << "  tr" << m << " = vec4(" << n << ", 1.0);\n";
          } else if (op == kTexM3x3Tex) {
            body_ << "  tr" << m << " = " << Sample(m, n + ".xy") << ";\n";
          } else {
            // Reflection of the eye vector about the normal: 2 N (N.E) / (N.N) - E; the eye
            // is the constant, or the w of the three coordinate sets.
            std::string eye = op == kTexM3x3Spec ? s(2) + ".xyz"
                                                 : "vec3(t[" + std::to_string(m - 2) + "].w, t[" +
                                                       std::to_string(m - 1) + "].w, t[" + std::to_string(m) + "].w)";
            std::string id = std::to_string(m);
            body_ << "  vec3 kn_n" << id << " = " << n << ";\n";
            body_ << "  vec3 kn_e" << id << " = " << eye << ";\n";
            // For normal (0, 0, 1) and eye (1, 0, 1) this is 2 * 1 / 1 * (0, 0, 1) - (1, 0, 1) =
            // (-1, 0, 1). Dividing by N.N means the normal need not have unit length. The stage
            // number in the names keeps two such instructions from clashing.
            body_ << "  vec3 kn_r" << id << " = 2.0 * dot(kn_n" << id << ", kn_e" << id << ") / dot(kn_n" << id
                  << ", kn_n" << id << ") * kn_n" << id << " - kn_e" << id << ";\n";
            body_ << "  tr" << m << " = " << Sample(m, "kn_r" + id + ".xy") << ";\n";
          }
        }
        return true;
      }
      case kTexDepth: {
        // ps_1_4: depth is r5's red over its green, 1 where green is 0.
        if (!need(1)) return false;
        // Called for its record as well as its name, so that the temporary is declared.
        std::string r = Reg(a[0]);
        body_ << "  kn_depth = vec4(" << r << ".y == 0.0 ? 1.0 : " << r << ".x / " << r << ".y);\n";
        depthWritten_ = true;
        return true;
      }
      case kBem: {
        // ps_1_4: the first source's red and green offset by the second's, turned by the bump
        // matrix of the stage numbered as the destination.
        if (!need(3)) return false;
        uint32_t m = RegNumOf(a[0]) & 7;
        std::string bump = "kn_bumpEnv[" + std::to_string(m) + "]";
        usesBump_ = true;
        Assign(a[0], "vec4(" + s(1) + ".xy + " + s(2) + ".x * " + bump + ".xy + " + s(2) + ".y * " + bump +
                         ".zw, 0.0, 0.0)");
        return true;
      }
      default: return Fail(error, "instruction " + std::to_string(op) + " is not supported");
    }
  }

  // The texture register an addressing instruction writes: its stage's sampler and value.
  uint32_t TexStage(DWORD d) {
    // The mask keeps the stage within the eight elements of kn_bumpEnv and kn_bumpLum.
    uint32_t m = RegNumOf(d) & 7;
    usedTex_.insert(m);
    samplers_[m] = SamplerKind::Tex2D;
    return m;
  }
  static std::string Sample(uint32_t stage, const std::string& uv) {
    return "texture(s" + std::to_string(stage) + ", " + uv + ")";
  }

  // Assembles the final text: declarations from the records, then main with its initial values,
  // the body and the outputs. The names t, v0, v1, pc, oC0, oC1 and the samplers are used but not
  // declared here, so they have to be declared before this text is compiled.
  void Finish(ShaderCode* code) {
    std::ostringstream s;
    s << "vec4 kn_depth;\n";
    // Bump matrices (00, 01, 10, 11) and luminance scale and offset of the texture stages.
    if (usesBump_) s << "uniform vec4 kn_bumpEnv[8];\nuniform vec2 kn_bumpLum[8];\n";
    // r0 is declared even if no instruction names it, because 1.x shaders return it as their
    // colour.
    for (int i = 0; i <= std::max(maxTemp_, 0); ++i) s << "vec4 r" << i << ";\n";
    s << "void main() {\n";
    // Gives every temporary a defined value, so a shader that writes only some components before
    // reading the register does not pick up garbage.
    for (int i = 0; i <= std::max(maxTemp_, 0); ++i) s << "  r" << i << " = vec4(0.0);\n";
    // Only constants that were named or defined get a local copy, under the cN name that Reg
    // produced.
    for (uint32_t c : constants_) {
      auto it = defined_.find(c);
      // A def in the shader wins over the constant set on the device.
      s << "  vec4 c" << c << " = " << (it != defined_.end() ? it->second : "pc[" + std::to_string(c) + "]") << ";\n";
    }
    // Each tr register starts with its interpolated coordinates, so reading it before a texture
    // instruction has written it yields those.
    for (uint32_t t : usedTex_) s << "  vec4 tr" << t << " = t[" << t << "];\n";
    s << body_.str();
    // 1.x shaders have no colour output register; whatever r0 holds at the end is the result.
    if (version_ < 0x0200) s << "  oC0 = r0;\n";
    if (depthWritten_) s << "  gl_FragDepth = clamp(kn_depth.x, 0.0, 1.0);\n";
    s << "}\n";
    code->stage = ShaderCode::Pixel;
    code->source = s.str();
    code->samplers.clear();
    // The map is ordered, so samplers come out by ascending register number, once each. The name
    // is left empty.
    for (auto& [reg, kind] : samplers_) code->samplers.push_back({"", uint8_t(reg), kind});
  }

  uint32_t version_ = 0;
  // Highest temporary seen. Starting at 0 is what keeps r0 declared.
  int maxTemp_ = 0;
  // Statements of main in stream order, kept apart because the declarations before them are known
  // only at the end.
  std::ostringstream body_;
  std::set<uint32_t> constants_;
  // GLSL literals of def constants by register number; a later def of the same register replaces
  // the earlier one.
  std::map<uint32_t, std::string> defined_;
  // 1.x texture registers that need a tr variable.
  std::set<uint32_t> usedTex_;
  std::set<uint32_t> padRows_;
  bool usesBump_ = false;
  bool depthWritten_ = false;
  std::map<uint32_t, SamplerKind> samplers_;
  // GLSL expression for each declared 3.0 input, filled by dcl and read by Reg, so a declaration
  // must precede its use.
  std::map<uint32_t, std::string> inputs_;
};

}  // namespace

// The function, tokens and code pointers must be valid, as Run uses them unchecked; error may be
// null.
bool TranslatePixelShader(const DWORD* function, std::vector<DWORD>* tokens, ShaderCode* code, std::string* error) {
  Translator t;
  return t.Run(function, tokens, code, error);
}

}  // namespace platform::gfx
