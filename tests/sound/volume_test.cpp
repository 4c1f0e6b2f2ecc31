/*
 * Checks the conversion of linear gain to a DirectSound volume and the loading of the category
 * table.
 */
#include "sound/ds_device.h"
#include "sound/sound_volume.h"
#include "sound_fixtures.h"

using namespace soundtest;

TEST(GainToHundredthsOfDb, ConvertsLinearGains) {
  // The values between the limits follow 1000 x log2(gain), rounded: 0.1 gives -3321.9, so -3322.
  // Silence starts before the formula reaches it: 0.002 would be -8966 but already yields -10000,
  // while 0.0021 still converts.
  struct Case {
    float gain;
    int32_t volume;
  } cases[] = {{1.0f, 0},      {0.5f, -1000},   {0.1f, -3322}, {0.002f, -10000}, {0.0021f, -8895},
               {0.0f, -10000}, {-1.0f, -10000}, {2.0f, 0},     {1e-9f, -10000}};
  for (const Case& c : cases) EXPECT_EQ(GainToHundredthsOfDb(c.gain), c.volume) << c.gain;
}

class VolumeTableTest : public SoundTest {};

TEST_F(VolumeTableTest, OnlyTheRowsGivenChangeTheirCategory) {
  WriteText("data/system/volume.csv", "BGM,0.5\nUNKNOWN,0.3\n");
  SoundVolumeCategories v;
  ASSERT_TRUE(LoadVolumeTable("data/system/volume.csv", v));
  EXPECT_EQ(v.BGM, 0.5f);
  for (float other : {v.SE, v.SE_2D, v.SE_3D, v.VOICE, v.VOICE_2D, v.VOICE_3D, v.MOVIE, v.ENV}) EXPECT_EQ(other, 1.0f);
  SoundVolumeCategories untouched;
  EXPECT_FALSE(LoadVolumeTable("data/system/none.csv", untouched));
  EXPECT_EQ(untouched.BGM, 1.0f);
}
