// The character's script face for parts controllers, hand holding and voices.
#include <thread>

#include "character_fixture.h"
#include "sound/sound_world.h"
#include "world3d/character_manager.h"
#include "world3d/character_parts_controller.h"

using namespace world3dtest;

namespace {

// Drives two characters, hero and guide, through script calls and checks the outcome both from the
// script and in the C++ objects. Effects that need a character update are read after an even
// number of frames, because characters and physics alternate. The last test asks for positions
// from a second thread, then releases first the character and then the world to see the lookups
// fail.
constexpr const char* kPair =
    "hero <- world.CreateCharacter(\"hero\", \"data/chara/hero.mot\", V(500.0, 500.0, 0.0), null);"
    "guide <- world.CreateCharacter(\"guide\", \"data/chara/hero.mot\", V(440.0, 500.0, 0.0), null);";

TEST_F(CharacterTest, PartsControllersAreMadeOnBodyNodes) {
  ASSERT_TRUE(Run(std::string(kPair) +
                  "parts <- hero.CreatePartsController(\"bone1\", function() { ::log.push(\"PU\") }, null, null, null);"
                  "none <- hero.CreatePartsController(\"tail\", null, null, null, null);"));
  EXPECT_EQ(Int("none == null ? 1 : 0"), 1);
  ASSERT_EQ(Int("parts == null ? 1 : 0"), 0);
  EXPECT_EQ(Int("parts.isEnable ? 1 : 0"), 0);
  ASSERT_TRUE(Run("log.clear(); parts.Enable(1, 0);"));
  EXPECT_EQ(Int("parts.isEnable ? 1 : 0"), 1);
  Frames(2);  // one character update: the part's Update callback runs in it
  EXPECT_EQ(Int("log.len()"), 1);
  Character* hero = world->characters.Find("hero");
  ASSERT_NE(hero, nullptr);
  ASSERT_EQ(hero->partsControllers.size(), 1u);
  // Enable(1, 0) moves the part's own track to the attack while the body's main track keeps
  // standing, so both tracks are compared.
  EXPECT_EQ(hero->partsControllers[0]->track->take, hero->bodyTakes.FindTakeIndex("attack"));
  EXPECT_EQ(hero->bodyTakes.mainTrack.take, hero->bodyTakes.FindTakeIndex("stand"));
  Frames(4);  // the attack's second key names its function
  EXPECT_EQ(testsupport::EvaluateString(vm, "return parts.str.funcName;"), "Swing");
  EXPECT_EQ(Int("parts.keyFrame"), 1);
}

TEST_F(CharacterTest, HandHoldingEndsWhenThePartnerGoes) {
  ASSERT_TRUE(Run(std::string(kPair) + "hero.HoldHand(guide);"));
  EXPECT_EQ(Int("hero.IsHoldHand() ? 1 : 0"), 1);
  EXPECT_EQ(Int("guide.IsHoldHand() ? 1 : 0"), 0);  // the partner keeps no link
  ASSERT_TRUE(Run("hero.ReleaseHand();"));
  EXPECT_EQ(Int("hero.IsHoldHand() ? 1 : 0"), 0);
  // The link is read after two frames rather than at once: they bring one character update, after
  // which the hero must no longer count as holding the released guide.
  ASSERT_TRUE(Run("hero.HoldHand(guide); guide.Release();"));
  Frames(2);
  EXPECT_EQ(Int("hero.IsHoldHand() ? 1 : 0"), 0);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(CharacterTest, VoicesBeforeAndWithoutAListPlayNothing) {
  ASSERT_TRUE(Run(std::string(kPair) + "hero.PlayVoice(\"hello\", 1); hero.CreateVoice(\"data/voice/none.csv\");"
                                         "hero.PlayVoice(\"hello\", 1); hero.PlayVoice3D(\"hello\", 1);"));
  Character* hero = world->characters.Find("hero");
  ASSERT_NE(hero, nullptr);
  EXPECT_TRUE(hero->voice.ready);
  // The map's at() throws for a missing name, so this also proves that asking for an unknown voice
  // leaves an entry, one that holds nothing.
  EXPECT_TRUE(hero->voice.voices.at("hello").IsNull());
  ASSERT_TRUE(Run("hero.Release();"));
  Frames(2);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace

namespace {

// The event voices' worker asks for speakers by name from its own thread.
TEST_F(CharacterTest, SoundThreadsFindCharactersByName) {
  ASSERT_TRUE(Run(kPair));
  Frames(4);
  SoundPosition at;
  // join() comes before the reads below, so the thread and the test do not touch the position at
  // the same time.
  std::thread([&] { EXPECT_TRUE(SoundWorldCharacterPosition("hero", at)); }).join();
  EXPECT_NEAR(at.x, 500, 1);
  EXPECT_NEAR(at.y, 500, 1);
  SoundPosition eye;
  EXPECT_TRUE(SoundWorldCameraPosition(eye));
  ASSERT_TRUE(Run("hero.Release();"));
  Frames(2);
  std::thread([&] { EXPECT_FALSE(SoundWorldCharacterPosition("hero", at)); }).join();
  // TearDown releases the world once more, so ReleaseWorld has to accept a second call.
  ReleaseWorld();
  EXPECT_FALSE(SoundWorldCameraPosition(eye));
}

}  // namespace
