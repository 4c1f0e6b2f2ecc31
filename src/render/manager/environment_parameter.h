#pragma once
// The look of the 3D scene at a time of day, read from a table of named values: texture and
// shadow strength, ambient light, luminance adaptation, bloom width, the sky's scattering and
// the sun's position. 35 words, all floats but the scattering sample count.
#include <cstdint>

struct EnvironmentParameter {
  float textureAlpha = 0;
  float shadowAlpha0 = 0;
  float shadowAlpha1 = 0;
  float ambient[4] = {};  // the fourth component has no key
  float fog[4] = {};      // the fourth component has no key
  float fogLength = 0;
  float fogRadius = 0;
  float gaussVariance = 0;
  float minLuminance = 0;
  float maxLuminance = 0;
  float brightAdaptSpeed = 0;
  float darkAdaptSpeed = 0;
  float luminanceAdjustMin = 0;
  float luminanceAdjustMax = 0;
  float lightmapAdjustMin = 0;
  float lightmapAdjustMax = 0;
  int32_t sampleCount = 0;
  float planetRadius = 0;
  float atmosphere = 0;
  float cameraHeight = 0;
  float rayleigh = 0;
  float mie = 0;
  float sunIntensity = 0;
  float exposure = 0;
  float scaleDepth = 0;
  float hgConstant = 0;
  float distanceFactor = 0;
  float azimuth = 0;   // degrees
  float altitude = 0;  // degrees
};
static_assert(sizeof(EnvironmentParameter) == 35 * 4);

// Reads the table file into the block: each row's first cell names a word, its next cell is
// the value. Unknown rows are skipped; a named row without a value cell leaves its word; a
// null name or block, or a file that cannot be read, leaves the block as it was.
void LoadEnvironmentParameter(const char* name, EnvironmentParameter* block);
// The same from the text of a table.
void ParseEnvironmentParameter(const char* text, EnvironmentParameter* block);

// current = from × (1 - t) + to × t for every float word; the sample count follows from.
void BlendEnvironmentParameter(const EnvironmentParameter& from, const EnvironmentParameter& to, float t,
                               EnvironmentParameter& current);

// The eight bloom weights for a variance: exp(-0.5 (2i + 1)² / v), normalised so that twice
// their sum is 1; all 0 for a variance of 0.
void GaussWeights(float variance, float weights[8]);
