/*
 * Checks how a pack name from the page becomes a sound mode or an error, read against the current
 * settings.
 */
#include <gtest/gtest.h>

#include "app/sound_mode_reconcile.h"

namespace tamboro {
namespace {

TEST(SoundModeForPackUi, PageNamesBecomePacks) {
  using K = SoundMode::Kind;
  Settings with_folder;
  with_folder.custom_sound_path = "/home/me/clips";
  const Settings without_folder;
  struct Case {
    const Settings* settings;
    const char* text;
    Result<SoundMode> expected;
  };
  // Names are trimmed and lower-cased before matching, and the error quotes the result: " Techno "
  // gives 'techno'. Custom takes its folder from the settings and is accepted with an empty one.
  const Case cases[] = {
      {&with_folder, "Custom ", SoundMode::custom("/home/me/clips")},
      {&without_folder, "custom", SoundMode::custom("")},
      {&with_folder, "comboHit", SoundMode::fixed(K::ComboHit)},
      {&with_folder, "COMBO_HIT", SoundMode::fixed(K::ComboHit)},
      {&with_folder, "combo_hit", SoundMode::fixed(K::ComboHit)},
      {&with_folder, "\tShuffle\n", SoundMode::fixed(K::Shuffle)},
      {&with_folder, " Techno ", fail("Unknown sound mode 'techno'")},
      {&with_folder, "", fail("Unknown sound mode ''")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sound_mode_for_pack_ui(*c.settings, c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tamboro
