/*
 * Builds the shader bodies of the four effects as strings, some fixed and some put together from
 * flags or a pasted name. Parameters and samplers are not declared in them but used by name, so
 * the effect that takes a string has to own those names. Vertex code hands values to pixel code by
 * slot, oT[n] arriving as t[n] and oD0 as v0, and a pair must agree: for meshes 0 is the texture
 * coordinate, 1 the normal, 2 the world position, 3 the shadow-map coordinate, 4 the clip position
 * and 5 the light-map coordinate. The functions share no state and may be called in any order.
 */
#include "render/manager/render_effect_sources.h"

namespace render_effects::glsl {

// For a depth of 0.5 the fractions are all 0.5, the subtraction leaves (0.498, 0.498, 0.5), and
// the dot product gives back 0.5. The clamp stays below 1 because fract(1.0) is 0 and would turn
// the farthest depth into the nearest. White unpacks to about 1.004, beyond any packed depth. In
// kn_ShadowLit a point outside the map counts as lit, and the 0.002 keeps a surface from shadowing
// itself.
std::string PixelCommon() {
  return R"(
vec4 kn_PackDepth(float d) {
  d = clamp(d, 0.0, 0.999999);
  vec3 e = fract(d * vec3(1.0, 255.0, 65025.0));
  e -= e.yzz * vec3(1.0 / 255.0, 1.0 / 255.0, 0.0);
  return vec4(e, 1.0);
}
float kn_UnpackDepth(vec4 c) { return dot(c.rgb, vec3(1.0, 1.0 / 255.0, 1.0 / 65025.0)); }
// Share of light that reaches a point: 3 x 3 comparisons around its place in the map.
float kn_ShadowLit(sampler2D map, vec4 coord) {
  vec3 c = coord.xyz / coord.w;
  if (c.x <= 0.0 || c.x >= 1.0 || c.y <= 0.0 || c.y >= 1.0 || c.z >= 1.0) return 1.0;
  vec2 texel = 1.0 / vec2(textureSize(map, 0));
  float lit = 0.0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) lit += c.z - 0.002 <= kn_UnpackDepth(texture(map, c.xy + vec2(x, y) * texel)) ? 1.0 : 0.0;
  return lit / 9.0;
}
)";
}

namespace {

std::string FogFunction() {
  return R"(
vec3 kn_Fog(vec3 colour, vec3 worldPos) {
  float d = length(worldPos - pCameraPosition.xyz);
  return mix(vFogColour.rgb, colour, exp(-d * fFogDensity));
}
)";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Effect 0

std::string StaticVertex(MeshInputs inputs, const char* shadowMatrix) {
  std::string s = R"(
void main() {
  vec4 p = vec4(in_POSITION0.xyz, 1.0);
  oPos = p * pWorldViewProjection;
  oT[0] = vec4(in_TEXCOORD0.xy, 0.0, 1.0);
  oT[1] = vec4((vec4(in_NORMAL0.xyz, 0.0) * pWorld).xyz, 0.0);
  oT[2] = p * pWorld;
  oT[4] = oPos;
)";
  // oT[3] is written only when a matrix is named, so a pixel shader with a shadow map needs a
  // vertex shader built with one.
  if (shadowMatrix) s += std::string("  oT[3] = p * ") + shadowMatrix + ";\n";
  if (inputs == kMeshLightMap || inputs == kMeshLightMapColour) s += "  oT[5] = vec4(in_TEXCOORD1.xy, 0.0, 1.0);\n";
  // The division turns 255 into 1.0 and the swizzle swaps the first and third components; the
  // billboard and screen shaders pass in_COLOR0 on unchanged.
  if (inputs == kMeshColour || inputs == kMeshLightMapColour) s += "  oD0 = in_COLOR0.zyxw / 255.0;\n";
  return s + "}\n";
}

std::string DepthVertex(const char* matrix) {
  return std::string("void main() {\n  oPos = vec4(in_POSITION0.xyz, 1.0) * ") + matrix + ";\n  oT[4] = oPos;\n}\n";
}

// The mesh is pushed out along its normals in world space. Normalising after the world matrix
// keeps the width at fOutlineWidth even when that matrix scales.
std::string OutlineVertex() {
  return R"(
void main() {
  vec3 n = normalize((vec4(in_NORMAL0.xyz, 0.0) * pWorld).xyz);
  vec4 wp = vec4(in_POSITION0.xyz, 1.0) * pWorld;
  oPos = vec4(wp.xyz + n * fOutlineWidth, 1.0) * pViewProjection;
  oT[4] = oPos;
}
)";
}

std::string VolumeVertex() {
  return R"(
void main() {
  vec4 p = vec4(in_POSITION0.xyz, 1.0);
  oPos = p * pWorldViewProjection;
  oT[2] = p * pWorld;
  oT[4] = oPos;
}
)";
}

std::string BillboardVertex() {
  // Corners arrive in world space (the sprite applies the billboard's matrix itself).
  return R"(
void main() {
  oPos = vec4(in_POSITION0.xyz, 1.0) * pViewProjection;
  oD0 = in_COLOR0;
  oT[0] = vec4(in_TEXCOORD0.xy, 0.0, 1.0);
}
)";
}

// The pieces keep a fixed order because later ones use the variables of earlier ones: albedo, then
// n, toEye and lambert, then lit, then c. If toon and lightMap are both set, toon wins.
std::string StaticPixel(const MeshShading& m) {
  std::string s = PixelCommon() + FogFunction() + "void main() {\n";
  if (m.multi) {
    s += "  vec4 base = texture(sDiffuse0, t[0].xy);\n"
         "  vec4 detail = texture(sBump0, t[0].xy);\n"
         "  vec4 albedo = vec4(mix(base.rgb, detail.rgb, v0.a) * v0.rgb, base.a);\n";
  } else {
    s += "  vec4 albedo = texture(sDiffuse0, t[0].xy);\n";
  }
  if (m.colour) s += "  albedo *= pDiffuseColor0;\n";
  s += "  vec3 n = normalize(t[1].xyz);\n"
       "  vec3 toEye = normalize(pCameraPosition.xyz - t[2].xyz);\n"
       "  float lambert = max(dot(n, pLightDir.xyz), 0.0);\n";
  // shadowAlpha0 is the strength of a full shadow: at 0.5, a point with a third of its comparisons
  // lit gets 1 - 0.5 × 0.667 = 0.667.
  if (m.shadowMap)
    s += std::string("  float lit = 1.0 - shadowAlpha0 * (1.0 - kn_ShadowLit(") + m.shadowMap + ", t[3]));\n";
  else
    s += "  float lit = 1.0;\n";
  if (m.toon) {
    // Two bands of light, and a rim where the specular texture allows it.
    s += "  float band = mix(0.45, 1.0, smoothstep(0.3, 0.4, lambert * lit));\n"
         "  float rim = pow(1.0 - max(dot(n, toEye), 0.0), 3.0) * texture(sSpecular0, t[0].xy).r;\n"
         "  vec3 c = albedo.rgb * (vAmbientLight.rgb + vSunColour.rgb * band) + rim * 0.35 * vSunColour.rgb;\n";
  } else if (m.lightMap) {
    // The light map already holds the light, so lambert is left out and a shadow takes away at
    // most 45 per cent.
    s += "  vec3 light = texture(sEmissive0, t[5].xy).rgb * (1.0 + lightmapAjust);\n"
         "  vec3 c = albedo.rgb * light * mix(0.55, 1.0, lit);\n";
  } else {
    s += "  vec3 c = albedo.rgb * (vAmbientLight.rgb + vSunColour.rgb * lambert * lit);\n";
  }
  if (m.reflect) s += "  c += texture(sCube, reflect(-toEye, n)).rgb * max(pSpecularFactor0, 0.0);\n";
  if (m.fog) s += "  c = kn_Fog(c, t[2].xyz);\n";
  s += "  oC0 = vec4(c, albedo.a);\n";
  if (m.depth) s += "  oC1 = kn_PackDepth(t[4].z / t[4].w);\n";
  return s + "}\n";
}

std::string DepthPixel() { return PixelCommon() + "void main() {\n  oC0 = kn_PackDepth(t[4].z / t[4].w);\n}\n"; }

std::string SolidPixel(const char* colour) {
  return PixelCommon() + "void main() {\n  oC0 = " + colour + ";\n  oC1 = kn_PackDepth(t[4].z / t[4].w);\n}\n";
}

std::string VolumeBackPixel() { return DepthPixel(); }

// sColour holds the packed depth of the volume's back faces here, and sDepth that of the scene. A
// back depth of 0, or one behind the scene, is replaced by the scene's. The thickness is measured
// in world space: 100 units at a density of 0.01 give 1 - exp(-1) = 0.63, times the colour's
// alpha.
std::string VolumeFogPixel() {
  // Fog of the air between the front face and the nearer of the back face and the scene.
  return PixelCommon() + R"(
vec3 kn_World(vec2 ndc, float depth) {
  vec4 p = vec4(ndc, depth, 1.0) * pViewProjectionInverse;
  return p.xyz / p.w;
}
void main() {
  vec2 ndc = t[4].xy / t[4].w;
  vec2 uv = vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
  float scene = kn_UnpackDepth(texture(sDepth, uv));
  float back = kn_UnpackDepth(texture(sColour, uv));
  if (back <= 0.0 || back > scene) back = min(scene, 0.999999);
  float thickness = distance(t[2].xyz, kn_World(ndc, back));
  oC0 = vec4(pDiffuseColor0.rgb, clamp(1.0 - exp(-thickness * fVolumeDensity), 0.0, 1.0) * pDiffuseColor0.a);
}
)";
}

std::string BillboardPixel() { return "void main() {\n  oC0 = texture(sDiffuse0, t[0].xy) * v0;\n}\n"; }

// ---------------------------------------------------------------------------------------------
// Effect 1

namespace {

// The fourth weight is what the other three leave of 1: (0.5, 0.3, 0.1) leaves 0.1. The conversion
// to int cuts off the fraction, so without the added 0.5 an index of 2.9999 would select bone 2.
const char* kSkin = R"(
mat4 kn_Skin() {
  vec3 w = in_BLENDWEIGHT0.xyz;
  ivec4 i = ivec4(in_BLENDINDICES0 + 0.5);
  return pBoneCombine_at(i.x) * w.x + pBoneCombine_at(i.y) * w.y + pBoneCombine_at(i.z) * w.z +
         pBoneCombine_at(i.w) * (1.0 - w.x - w.y - w.z);
}
)";

}  // namespace

// The extra code goes in after wp and n are known and before any output is written, so a change to
// wp reaches the clip, world and shadow positions alike; null inserts nothing. No world matrix is
// applied: the bone matrices must lead straight to world space.
std::string SkinnedVertex(const char* extra) {
  return std::string(kSkin) + R"(
void main() {
  mat4 skin = kn_Skin();
  vec4 wp = vec4(in_POSITION0.xyz, 1.0) * skin;
  vec3 n = (vec4(in_NORMAL0.xyz, 0.0) * skin).xyz;
)" + (extra ? std::string(extra) : std::string()) +
         R"(
  oPos = wp * pViewProjection;
  oT[0] = vec4(in_TEXCOORD0.xy, 0.0, 1.0);
  oT[1] = vec4(n, 0.0);
  oT[2] = wp;
  oT[3] = wp * pViewProjectionTextureLightSkin;
  oT[4] = oPos;
}
)";
}

std::string SkinnedDepthVertex() {
  return std::string(kSkin) + R"(
void main() {
  oPos = (vec4(in_POSITION0.xyz, 1.0) * kn_Skin()) * pViewProjectionLight;
  oT[4] = oPos;
}
)";
}

std::string SkinnedOutlineVertex() { return SkinnedVertex("  wp = vec4(wp.xyz + normalize(n) * fOutlineWidth, 1.0);\n"); }

std::string SkinnedPixel(const SkinShading& k) {
  std::string s = PixelCommon() + FogFunction() + R"(
void main() {
  vec4 albedo = texture(sDiffuse0, t[0].xy) * pDiffuseColor0;
)";
  // Stops before lighting, so toon and reflect have no effect. The colour is scaled by alpha here
  // because the pass adds with factors of one.
  if (k.additive) return s + "  oC0 = vec4(albedo.rgb * albedo.a, 1.0);\n}\n";
  s += R"(
  vec3 n = normalize(t[1].xyz);
  vec3 toEye = normalize(pCameraPosition.xyz - t[2].xyz);
  float lit = 1.0 - shadowAlpha0 * (1.0 - kn_ShadowLit(sDepthLightSkin, t[3]));
  float lambert = max(dot(n, pLightDir.xyz), 0.0) * lit;
)";
  if (k.toon) {
    s += R"(
  float band = mix(0.5, 1.0, smoothstep(0.25, 0.35, lambert));
  float highlight = step(0.92, max(dot(n, normalize(pHalfDir.xyz)), 0.0)) * texture(sSpecular0, t[0].xy).r;
  float rim = pow(1.0 - max(dot(n, toEye), 0.0), 4.0);
  vec3 c = albedo.rgb * (vAmbientLight.rgb + vSunColour.rgb * band) + (highlight * 0.4 + rim * 0.25) * vSunColour.rgb;
)";
  } else {
    s += "  vec3 c = albedo.rgb * (vAmbientLight.rgb + vSunColour.rgb * lambert);\n";
  }
  if (k.reflect) s += "  c += texture(sCube, reflect(-toEye, n)).rgb * max(pSpecularFactor0, 0.0);\n";
  return s + R"(
  oC0 = vec4(kn_Fog(c, t[2].xyz), albedo.a);
  oC1 = kn_PackDepth(t[4].z / t[4].w);
}
)";
}

// A surface 1024 units away stores 0.25. The floor of 0.004 keeps surfaces close to the eye from
// storing 0, which LightPixel discards.
std::string NormalPixel() {
  // Normal in the colour, distance from the eye (of 4096 units) in the alpha, for the lights.
  return R"(
void main() {
  oC0 = vec4(normalize(t[1].xyz) * 0.5 + 0.5, clamp(length(t[2].xyz - pCameraPosition.xyz) / 4096.0, 0.004, 1.0));
}
)";
}

// ---------------------------------------------------------------------------------------------
// Effect 2. Scattering of sunlight in the air after the usual single-scattering model: the
// ray from the eye through each sky vertex is sampled on its way out of the atmosphere.

std::string SkyVertex() {
  // The eye sits at height fCameraHeight on the z axis, and far is the positive root for where the
  // ray meets the outer radius: height 10, radius 10.25 and a ray straight up give b = 20, c =
  // -5.0625 and far = 0.25. Samples lie in the middle of equal steps, hence the first half step.
  // nSamples ends the loop while fSamples sets the step, so both must hold the same count, at most
  // 16. oT[0] carries the reversed direction, which SkyPixel turns back.
  return R"(
float kn_Scale(float c) {
  float x = 1.0 - c;
  return fScaleDepth * exp(-0.00287 + x * (0.459 + x * (3.83 + x * (-6.80 + x * 5.25))));
}
void main() {
  vec4 p = vec4(in_POSITION0.xyz, 1.0);
  oPos = p * pWorldViewProjection;
  vec3 wp = (p * pWorld).xyz;
  // Below the horizon the air is lit as at the horizon: a ray into the ground has no
  // atmosphere behind it, and the scale curve is undefined for it.
  vec3 dir = normalize(wp - pCameraPosition.xyz);
  vec3 level = vec3(dir.xy, max(dir.z, 0.0));
  dir = dot(level, level) > 1e-8 ? normalize(level) : vec3(1.0, 0.0, 0.0);
  vec3 eye = vec3(0.0, 0.0, fCameraHeight);
  float b = 2.0 * dot(eye, dir);
  float c = fCameraHeight2 - fOuterRadius2;
  float far = 0.5 * (-b + sqrt(max(b * b - 4.0 * c, 0.0)));
  float startDepth = exp(fScaleOverScaleDepth * (fInnerRadius - fCameraHeight));
  float startOffset = startDepth * kn_Scale(dot(dir, eye) / fCameraHeight);
  float sampleLength = far / max(fSamples, 1.0);
  vec3 ray = dir * sampleLength;
  vec3 at = eye + ray * 0.5;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 16; ++i) {
    if (i >= nSamples) break;
    float h = length(at);
    float d = exp(fScaleOverScaleDepth * (fInnerRadius - h));
    float scatter = startOffset + d * (kn_Scale(dot(pLightDir.xyz, at) / h) - kn_Scale(dot(dir, at) / h));
    sum += exp(-scatter * (vInvWavelength.xyz * fKr4PI + fKm4PI)) * d * sampleLength * fScale;
    at += ray;
  }
  oD0 = vec4(sum * vInvWavelength.xyz * fKrESun, 1.0);
  oD1 = vec4(sum * fKmESun, 1.0);
  oT[0] = vec4(-dir, 0.0);
}
)";
}

// c is the cosine between the sun and the view ray. With g = 0.9, m is 0.01 towards the sun and
// 3.61 away from it, which makes the glow around the sun; the floor keeps m from reaching 0 as a
// divisor. The exponential holds the scattered light below 1 before vAmbient is added.
std::string SkyPixel() {
  return R"(
void main() {
  float c = dot(pLightDir.xyz, -normalize(t[0].xyz));
  float rayleigh = 0.75 * (1.0 + c * c);
  float m = max(1.0 + g2 - 2.0 * g * c, 1e-4);
  float mie = 1.5 * ((1.0 - g2) / (2.0 + g2)) * (1.0 + c * c) / (m * sqrt(m));
  vec3 light = rayleigh * v0.rgb + mie * v1.rgb;
  oC0 = vec4(1.0 - exp(-fExposure * light) + vAmbient.rgb, 1.0);
}
)";
}

std::string SkyDomeVertex() {
  return R"(
void main() {
  oPos = vec4(in_POSITION0.xyz, 1.0) * pWorldViewProjection;
  oT[0] = vec4(in_TEXCOORD0.xy, 0.0, 1.0);
}
)";
}

std::string SkyDomePixel() {
  return "void main() {\n  vec4 c = texture(sDiffuse0, t[0].xy);\n  oC0 = vec4(c.rgb, c.a * textureAlpha);\n}\n";
}

// 1 - d shrinks as distance grows, so dividing by it thickens the air: with fLengthScale 1 and d =
// 0.999 the exponent is -1 and the sky's share is 0.63.
std::string ScatteringPixel() {
  // The scene fades into the sky's colour with distance; where nothing was drawn the sky shows.
  return PixelCommon() + R"(
void main() {
  vec2 uv = t[0].xy;
  vec3 scene = texture(sColour, uv).rgb;
  vec3 sky = texture(sSky, uv).rgb;
  float d = kn_UnpackDepth(texture(sDepth, uv));
  float amount = d >= 0.99999 ? 1.0 : clamp(1.0 - exp(-fLengthScale * 0.001 / max(1.0 - d, 1e-6)), 0.0, 1.0);
  oC0 = vec4(mix(scene, sky, amount), 1.0);
}
)";
}

// ---------------------------------------------------------------------------------------------
// Effect 3

std::string ScreenVertex() {
  // Maps pixel positions to clip space with y turned over. At a width of 256, x = -0.5 lands on -1
  // and x = 255.5 on 1, so width and height must be those of the target being drawn.
  return R"(
void main() {
  oPos = vec4((in_POSITION0.x + 0.5) / width * 2.0 - 1.0, 1.0 - (in_POSITION0.y + 0.5) / height * 2.0, 0.0, 1.0);
  oD0 = in_COLOR0;
  oT[0] = vec4(in_TEXCOORD0.xy, 0.0, 1.0);
}
)";
}

// 1 / (1 - depth) grows with distance, and dividing the jump by c makes the test relative: a jump
// of 8 per cent starts a line and 20 per cent completes it, leaving a fifth of the colour.
std::string OutlinePixel() {
  // Dark lines where the distance jumps between neighbouring pixels.
  return PixelCommon() + R"(
float kn_Distance(vec2 uv) { return 1.0 / max(1.0 - kn_UnpackDepth(texture(sDepth, uv)), 1e-5); }
void main() {
  vec2 uv = t[0].xy;
  vec2 texel = 1.0 / vec2(textureSize(sDepth, 0));
  float c = kn_Distance(uv);
  float dx = abs(kn_Distance(uv + vec2(texel.x, 0.0)) - kn_Distance(uv - vec2(texel.x, 0.0)));
  float dy = abs(kn_Distance(uv + vec2(0.0, texel.y)) - kn_Distance(uv - vec2(0.0, texel.y)));
  float edge = smoothstep(0.08, 0.2, (dx + dy) / c);
  oC0 = vec4(texture(sColourTexel, uv).rgb * (1.0 - 0.8 * edge), 1.0);
}
)";
}

std::string CopyPixel() { return "void main() {\n  oC0 = vec4(texture(sColour, t[0].xy).rgb, 1.0);\n}\n"; }

std::string FillPixel() { return "void main() {\n  oC0 = colorScreen;\n}\n"; }

std::string LuminancePixel() {
  return R"(
void main() {
  float y = dot(texture(sColour, t[0].xy).rgb, vec3(0.299, 0.587, 0.114));
  oC0 = vec4(y, y, y, 1.0);
}
)";
}

std::string BrightPixel() {
  // What shines above the threshold, the glow buffer, and a little of last frame's bloom.
  return R"(
void main() {
  vec2 uv = t[0].xy;
  vec3 c = texture(sColour, uv).rgb * exp2(luminanceAjust);
  vec3 bright = max(c - vec3(fBrightThreshold), vec3(0.0)) / (1.0 - fBrightThreshold);
  vec3 glow = texture(sDepth, uv).rgb;
  vec3 previous = (texture(sBloom0Texel, uv).rgb + texture(sBloom1, uv).rgb + texture(sBloom2, uv).rgb +
                   texture(sBloom3, uv).rgb) * 0.25;
  oC0 = vec4(bright + glow + previous * 0.15, 1.0);
}
)";
}

std::string TonePixel() {
  return "void main() {\n  oC0 = mix(texture(sColour, t[0].xy), texture(sDepth, t[0].xy), interpolate);\n}\n";
}

// The offset is the name of a parameter, and the raw string's first newline ends the #define. The
// parameter has to span 16 texels for the taps to fall at those distances, since the first tap
// uses 1/16 of it. Each weight is used twice, so the eight must sum to one half.
std::string GaussPixel(const char* offset) {
  // Eight weights each side at odd texel distances 1, 3, ..., 15 of the level.
  return std::string("#define kn_OFFSET ") + offset + R"(
void main() {
  vec2 uv = t[0].xy;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 8; ++i) {
    vec2 o = kn_OFFSET.xy * (float(2 * i + 1) / 16.0);
    sum += gaussWeight_at(i) * (texture(sColour, uv + o).rgb + texture(sColour, uv - o).rgb);
  }
  oC0 = vec4(sum, 1.0);
}
)";
}

// Unprojecting the pixel at depths 0 and 1 gives the eye ray, and the stored distance is walked
// along it. The light falls off with the square of what is left of the radius: halfway out it is
// 0.25.
std::string LightPixel(bool spot) {
  // The pixel's place from the eye ray and the distance kept with its normal.
  std::string s = R"(
void main() {
  vec2 uv = t[0].xy;
  vec4 nd = texture(sColour, uv);
  if (nd.a <= 0.0) discard;
  vec2 ndc = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
  vec4 a = vec4(ndc, 0.0, 1.0) * pViewProjectionInverse;
  vec4 b = vec4(ndc, 1.0, 1.0) * pViewProjectionInverse;
  vec3 nearPoint = a.xyz / a.w;
  vec3 p = nearPoint + normalize(b.xyz / b.w - nearPoint) * nd.a * 4096.0;
  vec3 l = vLightCenter.xyz - p;
  float dist = max(length(l), 1e-3);
  float fall = clamp(1.0 - dist / max(fLightRadius, 1e-3), 0.0, 1.0);
  float amount = max(dot(nd.rgb * 2.0 - 1.0, l / dist), 0.0) * fall * fall;
)";
  if (spot) s += "  amount *= smoothstep(fLightAngleCos, fLightAngleCos + 0.05, dot(-l / dist, normalize(vLightDir.xyz)));\n";
  return s + "  oC0 = vec4(vLightColor.rgb * amount, 1.0);\n}\n";
}

// The curve takes 0.5 to 0.6 and 1.0 to 1.0, and the clamp holds anything above. The 255/256 scale
// and half-texel shift put 0 and 1 on the centres of the first and last of 256 tone entries; the
// test of the last entry reads the same place.
std::string FinalizePixel() {
  // Scene and bloom, exposure, a Reinhard-style curve (white at 2), the tone curve when one
  // was made (a curve that maps white to black means none), then the screen colour.
  return R"(
void main() {
  vec2 uv = t[0].xy;
  vec3 c = texture(sColour, uv).rgb;
  vec3 bloom = texture(sBloom0, uv).rgb * 0.4 + texture(sBloom1, uv).rgb * 0.3 + texture(sBloom2, uv).rgb * 0.2 +
               texture(sBloom3, uv).rgb * 0.1;
  vec3 x = (c + bloom * fBloomScale) * exp2(luminanceAjust);
  c = clamp(1.6 * x * (1.0 + x / 4.0) / (1.0 + x), 0.0, 1.0);
  vec3 top = texture(sTone, vec2(255.5 / 256.0, 0.5)).rgb;
  if (max(top.r, max(top.y, top.b)) > 0.02) {
    vec3 at = c * (255.0 / 256.0) + 0.5 / 256.0;
    c = vec3(texture(sTone, vec2(at.r, 0.5)).r, texture(sTone, vec2(at.y, 0.5)).y, texture(sTone, vec2(at.b, 0.5)).b);
  }
  oC0 = vec4(c * colorScreen.a + colorScreen.rgb, 1.0);
}
)";
}

// The left picture becomes a grey in red, and the right one, read through sDepth, supplies green
// and blue.
std::string AnaglyphPixel() {
  return R"(
void main() {
  vec3 left = texture(sColour, t[0].xy).rgb;
  vec3 right = texture(sDepth, t[0].xy).rgb;
  oC0 = vec4(dot(left, vec3(0.299, 0.587, 0.114)), right.y, right.b, 1.0);
}
)";
}

}  // namespace render_effects::glsl
