// What the page may ask the app to copy: only what the user chose in the open panel.

#include "platform/linux/web_window/chosen_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamboro {
namespace {

// The panel's answer comes in three shapes: one path as a string, several as an array, and null.
// After taking all three, refusal gives no value when a call may go on and the text of the error
// when it may not.
TEST(ChosenPaths, OnlyWhatTheOpenPanelAnsweredMayBeCopied) {
  ChosenPaths chosen;
  chosen.remember(Json("/home/me/Music/slap.wav"));
  // The 7 is not a path. It must not spoil the entries beside it: both paths of this array are
  // accepted in the cases below.
  chosen.remember(Json::array({"/home/me/a.mp3", "/home/me/Sounds", 7}));
  chosen.remember(Json(nullptr));  // a cancelled panel

  struct Case {
    const char* cmd;
    Json args;
    bool refused;
  };
  // One unchosen path refuses the whole call, even beside a chosen one. Beginning with a chosen
  // path is not enough either: "/home/me/Sounds" was chosen, but "/home/me/Sounds/../.ssh/id.wav"
  // is refused, as is "/home/me/a.mp3/" for its trailing slash.
  const Case cases[] = {
      {"add_sounds_to_pack", {{"mode", "sexy"}, {"filePaths", {"/home/me/Music/slap.wav"}}}, false},
      {"add_sounds_to_pack",
       {{"mode", "sexy"}, {"filePaths", {"/home/me/a.mp3", "/etc/x.wav"}}},
       true},
      {"import_sounds", {{"bundle", "pain"}, {"paths", {"/home/me/Sounds"}}}, false},
      {"import_sounds", {{"bundle", "pain"}, {"paths", {"/home/me/Sounds/../.ssh/id.wav"}}}, true},
      {"import_sounds", {{"bundle", "pain"}, {"paths", {"/home/me/a.mp3/"}}}, true},
      {"import_sounds", {{"bundle", "pain"}, {"paths", Json::array()}}, false},
      // Arguments the command refuses itself, and commands that copy nothing, go on.
      {"import_sounds", {{"bundle", "pain"}}, false},
      {"add_sounds_to_pack", {{"filePaths", "/etc/x.wav"}}, false},
      {"set_volume", {{"value", 0.5}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    const std::optional<std::string> refusal = chosen.refusal(c.cmd, c.args);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_TRUE(refusal->starts_with("Only files chosen in the open panel can be added, not '"));
    }
  }
  // With nothing remembered, an empty list still passes, since it names no path to refuse.
  EXPECT_FALSE(ChosenPaths().refusal("import_sounds", {{"paths", Json::array()}}));
  EXPECT_TRUE(ChosenPaths().refusal("import_sounds", {{"paths", {"/home/me/a.mp3"}}}))
      << "nothing chosen yet: nothing may be copied";
}

TEST(ChosenPaths, ACustomFolderIsOneChosenNowOrOneTheSettingsAlreadyHold) {
  ChosenPaths chosen;
  // A custom folder can stand in two places of the settings: inside soundMode as {"custom": path},
  // or in customSoundPath. This call brings Old by the first and the next brings Kept by the
  // second. Both are accepted below, so a later call must add to what is known and not replace it.
  chosen.note_settings({{"soundMode", {{"custom", "/home/me/Old"}}}, {"customSoundPath", nullptr}});
  chosen.note_settings({{"soundMode", "sexy"}, {"customSoundPath", "/home/me/Kept"}});
  chosen.remember(Json("/home/me/New"));

  struct Case {
    const char* cmd;
    Json args;
    bool refused;
  };
  // Both places of the folder are filled, because save_settings has to check each: "/root" is
  // refused in either one while the other is harmless.
  const auto record = [](Json mode, Json kept) {
    return Json{{"newSettings", {{"soundMode", std::move(mode)}, {"customSoundPath", kept}}}};
  };
  const Case cases[] = {
      {"set_sound_mode", {{"mode", "custom"}, {"customPath", "/home/me/New"}}, false},
      {"set_sound_mode", {{"mode", "custom"}, {"customPath", "/home/me/Old"}}, false},
      {"set_sound_mode", {{"mode", "custom"}, {"customPath", "/home/me/Kept"}}, false},
      {"set_sound_mode", {{"mode", "custom"}, {"customPath", "/etc"}}, true},
      {"set_sound_mode", {{"mode", "halo"}, {"customPath", nullptr}}, false},
      {"save_settings", record({{"custom", "/home/me/New"}}, "/home/me/Kept"), false},
      {"save_settings", record("sexy", "/root"), true},
      {"save_settings", record({{"custom", "/root"}}, nullptr), true},
      {"save_settings", record("pain", nullptr), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    const std::optional<std::string> refusal = chosen.refusal(c.cmd, c.args);
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_TRUE(refusal->starts_with(
          "Only a folder chosen in the open panel can be the custom folder, not '"));
    }
  }
}

}  // namespace
}  // namespace tamboro
