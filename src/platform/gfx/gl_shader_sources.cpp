/*
 * Builds the GLSL text for both stages of a draw, either generated from fixed-function state or
 * wrapped around a shader's own source. On the pixel side everything goes through PixelSource:
 * WrittenPixelSource hands it a shader's source, and FixedFragmentSource yields a body that needs
 * the same wrapping, so it has to run first to fill the sampler list. Both vertex functions return
 * complete shaders. The stages meet by name: vertex stages write kn_D0, kn_D1 and kn_T0 to kn_T7,
 * and the pixel stage declares just the ones its body mentions. The functions share constant
 * strings and keep no state between calls.
 */
#include "platform/gfx/gl_shader_sources.h"

#include <cctype>
#include <cstring>
#include <sstream>

namespace platform::gfx {

// Common declarations of generated and written shaders.
const char* kVertexEpilogue = R"(
uniform vec2 kn_halfPixel;
out vec4 kn_D0;
out vec4 kn_D1;
out vec4 kn_T0;
out vec4 kn_T1;
out vec4 kn_T2;
out vec4 kn_T3;
out vec4 kn_T4;
out vec4 kn_T5;
out vec4 kn_T6;
out vec4 kn_T7;
void main() {
  oPos = vec4(0.0, 0.0, 0.0, 1.0);
  oD0 = vec4(1.0);
  oD1 = vec4(0.0);
  for (int i = 0; i < 8; ++i) oT[i] = vec4(0.0, 0.0, 0.0, 1.0);
  kn_user_main();
  kn_D0 = oD0;
  kn_D1 = oD1;
  kn_T0 = oT[0];
  kn_T1 = oT[1];
  kn_T2 = oT[2];
  kn_T3 = oT[3];
  kn_T4 = oT[4];
  kn_T5 = oT[5];
  kn_T6 = oT[6];
  kn_T7 = oT[7];
  gl_Position = vec4(oPos.x + oPos.w * kn_halfPixel.x, -oPos.y + oPos.w * kn_halfPixel.y,
                     oPos.z * 2.0 - oPos.w, oPos.w);
}
)";

namespace {

// The pixel stage declares only the inputs its body reads (v0, v1, t[n]): the rasteriser
// interpolates every declared input of every pixel, used or not.
const char* kPixelPrologue = R"(
vec4 v0;
vec4 v1;
vec4 t[8];
vec4 oC0;
vec4 oC1;
uniform vec4 pc[224];
uniform int kn_alphaFunc;
uniform float kn_alphaRef;
layout(location = 0) out vec4 kn_Out0;
layout(location = 1) out vec4 kn_Out1;
)";

// Pixel shaders test alpha only where the alpha test is on: a shader that may discard keeps
// a software rasteriser from testing depth before it shades.
const char* kAlphaTestDefine = "#define KN_ALPHA_TEST\n";

// Alpha is rounded to a whole number from 0 to 255 before comparing, so the equality cases work:
// 0.5 becomes floor(128.0) = 128. kn_alphaRef therefore has to be on the same 0 to 255 scale. A
// function outside 1 to 7 lets the pixel pass.
const char* kAlphaPasses = R"(
bool kn_AlphaPasses(float a) {
  float v = floor(clamp(a, 0.0, 1.0) * 255.0 + 0.5);
  switch (kn_alphaFunc) {
    case 1: return false;
    case 2: return v < kn_alphaRef;
    case 3: return v == kn_alphaRef;
    case 4: return v <= kn_alphaRef;
    case 5: return v > kn_alphaRef;
    case 6: return v != kn_alphaRef;
    case 7: return v >= kn_alphaRef;
  }
  return true;
}
)";

// The tail of a main() that PixelSource opens and fills with the input copies. Both colours are
// cleared first, so a body that writes only oC0 still gives the second target a defined value. The
// test looks at the alpha of oC0 alone.
const char* kPixelMainEnd = R"(
  oC0 = vec4(0.0);
  oC1 = vec4(0.0);
  kn_user_main();
#ifdef KN_ALPHA_TEST
  if (!kn_AlphaPasses(oC0.a)) discard;
#endif
  kn_Out0 = oC0;
  kn_Out1 = oC1;
}
)";

// The cast matters because isalnum is undefined for negative values, which a plain char can hold.
bool WordPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the source names the identifier as a whole word.
bool Names(const std::string& source, const std::string& word) {
  // A hit inside a longer word is passed over and the search resumes one character on: for "v0",
  // both "uv0" and "v01" are rejected.
  for (size_t at = source.find(word); at != std::string::npos; at = source.find(word, at + 1))
    if ((at == 0 || !WordPart(source[at - 1])) &&
        (at + word.size() >= source.size() || !WordPart(source[at + word.size()])))
      return true;
  return false;
}

}  // namespace

// The body must define main() and carry no #version line of its own.
std::string PixelSource(const std::string& body, const std::vector<ShaderSampler>& samplers, bool alphaTest) {
  // t[n] with a constant n names one input; any other use of t names them all.
  bool texcoord[8] = {};
  bool anyIndex = false;
  for (size_t at = body.find('t'); at != std::string::npos; at = body.find('t', at + 1)) {
    // Skips a t that belongs to a longer word, such as those in "texture" or "float".
    if ((at > 0 && WordPart(body[at - 1])) || (at + 1 < body.size() && WordPart(body[at + 1]))) continue;
    // "t[3].xy" marks input 3 alone, while "t[i]" sets anyIndex, since the index is unknown until
    // the shader runs.
    if (at + 3 < body.size() && body[at + 1] == '[' && body[at + 2] >= '0' && body[at + 2] <= '7' && body[at + 3] == ']')
      texcoord[body[at + 2] - '0'] = true;
    else
      anyIndex = true;
  }
  std::string in, copy;
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    // An input that is not named still exists as a global from the prologue, so leaving out its
    // declaration and copy cannot break the body.
    if (!Names(body, "v" + n)) continue;
    in += "in vec4 kn_D" + n + ";\n";
    copy += "  v" + n + " = kn_D" + n + ";\n";
  }
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    if (!texcoord[i] && !anyIndex) continue;
    in += "in vec4 kn_T" + n + ";\n";
    copy += "  t[" + n + "] = kn_T" + n + ";\n";
  }
  // The order is fixed: #version has to lead, the prologue and samplers must precede the body that
  // uses them, and the macro renames the body's main so the real one can call it. The #undef comes
  // before that real main, or it would be renamed too.
  return std::string("#version 330 core\n") + (alphaTest ? kAlphaTestDefine : "") + in + kPixelPrologue +
         SamplerDecls(samplers) + "#define main kn_user_main\n" + body + "\n#undef main\n" + kAlphaPasses +
         "void main() {\n" + copy + kPixelMainEnd;
}

namespace {

const char* InputName(uint8_t usage) {

  switch (usage) {
    case D3DDECLUSAGE_POSITION: return "POSITION";
    case D3DDECLUSAGE_POSITIONT: return "POSITIONT";
    case D3DDECLUSAGE_BLENDWEIGHT: return "BLENDWEIGHT";
    case D3DDECLUSAGE_BLENDINDICES: return "BLENDINDICES";
    case D3DDECLUSAGE_NORMAL: return "NORMAL";
    case D3DDECLUSAGE_COLOR: return "COLOR";
    case D3DDECLUSAGE_TEXCOORD: return "TEXCOORD";
    case D3DDECLUSAGE_TANGENT: return "TANGENT";
    case D3DDECLUSAGE_BINORMAL: return "BINORMAL";
    default: return "UNUSED";
  }
}

}  // namespace

// The name is "s" plus the register, so register 3 becomes s3, which is also how
// FixedFragmentSource refers to its samplers.
std::string SamplerDecls(const std::vector<ShaderSampler>& samplers) {
  std::string s;
  for (auto& sm : samplers)
    s += std::string("uniform ") + (sm.kind == SamplerKind::Cube ? "samplerCube" : "sampler2D") + " s" +
         std::to_string(sm.reg) + ";\n";
  return s;
}

// A bytewise order, good for keying a map but not numeric. Every word counts, even for stages
// after a disabled one, so leftovers there make otherwise equal keys differ.
bool FragmentKey::operator<(const FragmentKey& o) const { return std::memcmp(stage, o.stage, sizeof(stage)) < 0; }

// Appends one sampler per textured stage without clearing the list. In each stage's words, 0 to 2
// are the colour operation and its two arguments, 3 to 5 the same for alpha, 7 the texture kind
// and 8 the coordinate index. Word 6 packs the third arguments, alpha in the low 16 bits and
// colour in bits 16 to 23, with bit 31 choosing temp as the destination.
std::string FixedFragmentSource(const FragmentKey& key, std::vector<ShaderSampler>* samplers) {
  std::ostringstream body;
  body << "uniform vec4 kn_tfactor;\n";
  std::ostringstream main;
  main << "void main() {\n  vec4 cur = v0;\n  vec4 temp = vec4(0.0);\n  vec4 tex;\n";
  for (uint32_t i = 0; i < kMaxTextureStages; ++i) {
    const uint32_t* k = key.stage[i];
    uint32_t colorOp = k[0], alphaOp = k[3], texKind = k[7], tci = k[8] & 7;
    // The first disabled stage ends the chain, so later stages add neither code nor samplers.
    if (colorOp == D3DTOP_DISABLE) break;
    if (texKind == 1) {
      samplers->push_back({"", uint8_t(i), SamplerKind::Tex2D});
      main << "  tex = texture(s" << i << ", t[" << tci << "].xy);\n";
    } else if (texKind == 2) {
      samplers->push_back({"", uint8_t(i), SamplerKind::Cube});
      main << "  tex = texture(s" << i << ", t[" << tci << "].xyz);\n";
    } else {
      main << "  tex = vec4(1.0);\n";
    }
    // A stage without a texture leaves the texture term out: modulating by it changes
    // nothing and selecting it passes the current value on, so untextured vertex colours
    // and their alpha come through the default stage states.
    auto arg = [&](uint32_t a, uint32_t o) {
      std::string v;
      switch (a & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE: v = "v0"; break;
        case D3DTA_CURRENT: v = "cur"; break;
        case D3DTA_TEXTURE:
          v = (texKind == 0 && (o == D3DTOP_SELECTARG1 || o == D3DTOP_SELECTARG2)) ? "cur" : "tex";
          break;
        case D3DTA_TFACTOR:
        case D3DTA_CONSTANT: v = "kn_tfactor"; break;
        case D3DTA_SPECULAR: v = "v1"; break;
        case D3DTA_TEMP: v = "temp"; break;
        default: v = "cur";
      }
      // Replication comes before the complement: diffuse with both flags gives (vec4(1.0) -
      // vec4(v0.a)). The outer brackets keep the operand whole when op pastes it into a product.
      if (a & D3DTA_ALPHAREPLICATE) v = "vec4(" + v + ".a)";
      if (a & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
      return v;
    };
    // Returns expression text, not a value. Results may leave 0 to 1, as with MODULATE2X, because
    // the caller clamps them. The blends pass a2 first to mix, so a factor of 1 selects a1.
    auto op = [&](uint32_t o, const std::string& a1, const std::string& a2, const std::string& a0) -> std::string {
      switch (o) {
        case D3DTOP_SELECTARG1: return a1;
        case D3DTOP_SELECTARG2: return a2;
        case D3DTOP_MODULATE: return a1 + " * " + a2;
        case D3DTOP_MODULATE2X: return "2.0 * " + a1 + " * " + a2;
        case D3DTOP_MODULATE4X: return "4.0 * " + a1 + " * " + a2;
        case D3DTOP_ADD: return a1 + " + " + a2;
        case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - vec4(0.5)";
        case D3DTOP_ADDSIGNED2X: return "2.0 * (" + a1 + " + " + a2 + " - vec4(0.5))";
        case D3DTOP_SUBTRACT: return a1 + " - " + a2;
        case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
        case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", v0.a)";
        case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", tex.a)";
        case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", kn_tfactor.a)";
        case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - tex.a)";
        case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", cur.a)";
        case D3DTOP_DOTPRODUCT3:
          // Channels are expanded from 0..1 to -1..1 before the dot product: (1, 0.5, 0.5) with
          // itself becomes (1, 0, 0) and gives 1.
          return "vec4(clamp(dot((" + a1 + ".rgb - 0.5) * 2.0, (" + a2 + ".rgb - 0.5) * 2.0), 0.0, 1.0))";
        case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
        case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
        default: return a1;
      }
    };
    std::string colour = op(colorOp, arg(k[1], colorOp), arg(k[2], colorOp), arg((k[6] >> 16) & 0xFF, colorOp));
    // With the alpha operation disabled, the current alpha passes through unchanged even though
    // the colour is still combined.
    std::string alpha = alphaOp == D3DTOP_DISABLE
                            ? "cur"
                            : op(alphaOp, arg(k[4], alphaOp), arg(k[5], alphaOp), arg(k[6] & 0xFFFF, alphaOp));
    std::string dest = (k[6] & 0x80000000u) ? "temp" : "cur";
    // Colour and alpha are both computed before the destination is written, so the alpha
    // expression still sees the previous stage's value. The braces let every stage reuse the names
    // c and a.
    main << "  {\n    vec4 c = clamp(" << colour << ", 0.0, 1.0);\n    vec4 a = clamp(" << alpha
         << ", 0.0, 1.0);\n    " << dest << " = vec4(c.rgb, a.a);\n  }\n";
  }
  // Only cur reaches the output; a result left in temp counts only if a later stage reads it. With
  // stage 0 disabled, the output is the diffuse colour.
  main << "  oC0 = cur;\n}\n";
  return body.str() + main.str();
}

std::string FixedVertexSource(const CVertexDeclaration* decl) {
  bool posT = decl && decl->positionT;
  bool colour0 = false, colour1 = false;
  bool tex[8] = {};
  std::ostringstream s;
  if (decl) {
    for (auto& e : decl->elements) {
      int loc = AttributeLocation(e.Usage, e.UsageIndex);
      if (loc < 0) continue;
      s << "layout(location = " << loc << ") in vec4 in_" << InputName(e.Usage) << int(e.UsageIndex) << ";\n";
      if (e.Usage == D3DDECLUSAGE_COLOR) (e.UsageIndex == 0 ? colour0 : colour1) = true;
      if (e.Usage == D3DDECLUSAGE_TEXCOORD) tex[e.UsageIndex & 7] = true;
    }
  }
  s << "uniform vec4 kn_viewport;\nuniform vec2 kn_depthRange;\n";
  s << "void main() {\n";
  // Both branches put Direct3D's top edge at GL's y = -1. For a viewport of (0, 0, 640, 480), the
  // screen point (320, 0) gives ndc (0, -1). Multiplying by w cancels GL's later divide, and an
  // empty depth range yields 0 instead of dividing by zero.
  if (posT) {
    // Screen positions: rhw carries 1/w for perspective-correct interpolation.
    s << "  vec4 p = in_POSITIONT0;\n  float w = p.w != 0.0 ? 1.0 / p.w : 1.0;\n"
         "  vec2 ndc = (p.xy - kn_viewport.xy) / kn_viewport.zw * 2.0 - 1.0;\n"
         "  float range = kn_depthRange.y - kn_depthRange.x;\n"
         "  float z = range != 0.0 ? (p.z - kn_depthRange.x) / range * 2.0 - 1.0 : 0.0;\n"
         "  gl_Position = vec4(ndc * w, z * w, w);\n";
  } else {
    // Without transforms a position is taken as clip space, with Direct3D's rules applied.
    s << "  vec4 p = in_POSITION0;\n"
         "  vec2 half = 1.0 / kn_viewport.zw;\n"
         "  gl_Position = vec4(p.x + p.w * half.x, -p.y + p.w * half.y, p.z * 2.0 - p.w, p.w);\n";
  }
  // Missing attributes get the same defaults as kVertexEpilogue: white diffuse, zero specular and
  // (0, 0, 0, 1) coordinates.
  s << "  kn_D0 = " << (colour0 ? "in_COLOR0" : "vec4(1.0)") << ";\n";
  s << "  kn_D1 = " << (colour1 ? "in_COLOR1" : "vec4(0.0)") << ";\n";
  for (int i = 0; i < 8; ++i)
    s << "  kn_T" << i << " = " << (tex[i] ? "in_TEXCOORD" + std::to_string(i) : "vec4(0.0, 0.0, 0.0, 1.0)")
      << ";\n";
  s << "}\n";
  // These lines are put in front at the end because #version must come first. All ten outputs are
  // declared whatever the declaration holds, so a pixel stage finds any input it asks for.
  std::string outputs = "#version 330 core\nout vec4 kn_D0;\nout vec4 kn_D1;\n";
  for (int i = 0; i < 8; ++i) outputs += "out vec4 kn_T" + std::to_string(i) + ";\n";
  return outputs + s.str();
}

// The source supplies main() and writes oPos, oD0, oD1 and oT, reading attributes under names such
// as in_POSITION0.
std::string WrittenVertexSource(const ShaderCode& code) {
  std::ostringstream s;
  s << "#version 330 core\n";
  for (auto& in : code.inputs) {
    int loc = AttributeLocation(in.usage, in.usageIndex);
    if (loc < 0) continue;
    s << "layout(location = " << loc << ") in vec4 in_" << InputName(in.usage) << int(in.usageIndex) << ";\n";
  }
  s << "uniform vec4 vc[256];\nvec4 oPos;\nvec4 oD0;\nvec4 oD1;\nvec4 oT[8];\n";
  // The epilogue has to follow the source, whose renamed main it calls, and the #undef, so that
  // its own main keeps its name.
  s << "#define main kn_user_main\n" << code.source << "\n#undef main\n" << kVertexEpilogue;
  return s.str();
}

std::string WrittenPixelSource(const ShaderCode& code, bool alphaTest) {
  return PixelSource(code.source, code.samplers, alphaTest);
}

}  // namespace platform::gfx
