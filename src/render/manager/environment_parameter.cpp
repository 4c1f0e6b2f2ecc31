/*
 * Fills an environment block from CSV rows of a name and a value, blends two blocks, and computes
 * blur weights from a variance. Loading and parsing share ReadRows, which finds a name in a table
 * of word offsets and writes the value straight into the block. Rows overwrite single words, so
 * settings absent from the text keep what the block held before.
 */
#include "render/manager/environment_parameter.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "io/csv_reader.h"

namespace {

// Ties a CSV name to a 4-byte word; the integer flag must match the member's type, since the value
// is written through a cast pointer.
struct Key {
  const char* name;
  size_t offset;  // of the word within the block
  bool integer;
};

#define KN_WORD(member) offsetof(EnvironmentParameter, member)
const Key kKeys[] = {
    {"TextureAlpha", KN_WORD(textureAlpha), false},
    {"ShadowAlpha0", KN_WORD(shadowAlpha0), false},
    {"ShadowAlpha1", KN_WORD(shadowAlpha1), false},
    {"AmbientR", KN_WORD(ambient[0]), false},
    {"AmbientG", KN_WORD(ambient[1]), false},
    {"AmbientB", KN_WORD(ambient[2]), false},
    {"FogR", KN_WORD(fog[0]), false},
    {"FogG", KN_WORD(fog[1]), false},
    {"FogB", KN_WORD(fog[2]), false},
    {"FogLength", KN_WORD(fogLength), false},
    {"FogRadius", KN_WORD(fogRadius), false},
    {"ガウスフィルタ分散", KN_WORD(gaussVariance), false},
    {"最小輝度", KN_WORD(minLuminance), false},
    {"最大輝度", KN_WORD(maxLuminance), false},
    {"明順応速度", KN_WORD(brightAdaptSpeed), false},
    {"暗順応速度", KN_WORD(darkAdaptSpeed), false},
    {"輝度補正min", KN_WORD(luminanceAdjustMin), false},
    {"輝度補正max", KN_WORD(luminanceAdjustMax), false},
    {"Lightmap補正min", KN_WORD(lightmapAdjustMin), false},
    {"Lightmap補正max", KN_WORD(lightmapAdjustMax), false},
    {"サンプリング数", KN_WORD(sampleCount), true},
    {"惑星半径", KN_WORD(planetRadius), false},
    {"大気圏", KN_WORD(atmosphere), false},
    {"カメラ高度", KN_WORD(cameraHeight), false},
    {"レイリー散乱定数", KN_WORD(rayleigh), false},
    {"ミー散乱定数", KN_WORD(mie), false},
    {"太陽強度", KN_WORD(sunIntensity), false},
    {"露出", KN_WORD(exposure), false},
    {"scale_depth", KN_WORD(scaleDepth), false},
    {"HG定数", KN_WORD(hgConstant), false},
    {"距離係数", KN_WORD(distanceFactor), false},
    {"方角", KN_WORD(azimuth), false},
    {"高度", KN_WORD(altitude), false},
};
#undef KN_WORD

void ReadRows(CCsvReader& reader, EnvironmentParameter& block) {
  if (reader.GetRows().empty()) return;
  unsigned char* words = reinterpret_cast<unsigned char*>(&block);
  std::string name;
  do {
    const size_t cells = reader.GetRows()[reader.GetRowIndex()].size();
    reader.ReadString(name);
    // In a do-while loop, continue still evaluates the condition, so NextRow moves on and the loop
    // cannot stick on this row.
    if (reader.GetCellIndex() >= cells) continue;  // no value cell
    for (const Key& key : kKeys) {
      // The match is exact, unknown names are ignored, and a name that appears twice keeps its
      // last value.
      if (name != key.name) continue;
      if (key.integer)
        *reinterpret_cast<int32_t*>(words + key.offset) = reader.ReadInt();
      else
        *reinterpret_cast<float*>(words + key.offset) = reader.ReadFloat();
      break;
    }
  } while (reader.NextRow());
}

}  // namespace

void LoadEnvironmentParameter(const char* name, EnvironmentParameter* block) {
  if (!name || !block) return;
  CCsvReader reader;
  if (!reader.Load(name)) return;
  ReadRows(reader, *block);
}

void ParseEnvironmentParameter(const char* text, EnvironmentParameter* block) {
  if (!text || !block) return;
  CCsvReader reader;
  reader.Parse(text);
  reader.Rewind();
  ReadRows(reader, *block);
}

// Treats the block as a flat run of floats, so a new member must be a 4-byte float or be excluded
// like sampleCount. From 2 to 6 with t = 0.25 gives 3; t is not clamped, so values outside 0 to 1
// extrapolate.
void BlendEnvironmentParameter(const EnvironmentParameter& from, const EnvironmentParameter& to, float t,
                               EnvironmentParameter& current) {
  constexpr size_t kWords = sizeof(EnvironmentParameter) / 4;
  constexpr size_t kCountWord = offsetof(EnvironmentParameter, sampleCount) / 4;
  const float* a = reinterpret_cast<const float*>(&from);
  const float* b = reinterpret_cast<const float*>(&to);
  float* out = reinterpret_cast<float*>(&current);
  for (size_t i = 0; i < kWords; ++i)
    if (i != kCountWord) out[i] = a[i] * (1.0f - t) + b[i] * t;
  current.sampleCount = from.sampleCount;
}

void GaussWeights(float variance, float weights[8]) {
  // Zero would divide by zero below and end in NaN weights.
  if (variance == 0) {
    for (int i = 0; i < 8; ++i) weights[i] = 0;
    return;
  }
  float sum = 0;
  for (int i = 0; i < 8; ++i) {
    // The weights belong to the odd distances 1, 3, up to 15.
    const float x = float(2 * i + 1);
    weights[i] = std::exp(-0.5f * x * x / variance);
    // Counted twice for the mirrored side, so the eight weights add up to one half. A variance of
    // 1 gives about 0.491 and 0.009 for the first two.
    sum += 2.0f * weights[i];
  }
  for (int i = 0; i < 8; ++i) weights[i] /= sum;
}
