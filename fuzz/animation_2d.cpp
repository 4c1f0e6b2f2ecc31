// 2D animation data files: textures, motions, takes, keys and their hit boxes.
#include "fuzz_support.h"
#include "records_support.h"
#include "world2d/animation_data_2d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::MeshSetUp()) return 0;
  const std::string name = fuzzsupport::WriteInput("a.anm", data, size);
  AnimationData2D animation;
  LoadAnimationData2D(animation, name);
  animation.Clear();
  return 0;
}
