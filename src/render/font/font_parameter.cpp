/*
 * Fills the parameter block, zeroing its padding too, so whole-block copies carry defined bytes.
 */
#include "render/font/font_parameter.h"

#include <cstring>

void FontParameter::Reset() {
  std::memset(this, 0, sizeof(*this));
  weight = 400;
  edgeWidth = 0.5;
  limit = 100000;
}

void FontParameter::SetColour(uint8_t r, uint8_t g, uint8_t b) {
  redTop = redBottom = r;
  greenTop = greenBottom = g;
  blueTop = blueBottom = b;
}

void FontParameter::SetFaceName(const char* name) {
  std::memset(faceName, 0, sizeof(faceName));
  // At most 255 bytes are copied, so the last zero stays as terminator.
  if (name) std::strncpy(faceName, name, sizeof(faceName) - 1);
}
