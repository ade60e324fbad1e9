/*
 * Starts the whole app over a prepared config folder and checks what the start leaves behind: the
 * settings file, the tray's labels and marks, the detector's starts and the sound that plays next.
 * Files must be written before start(), which reads them once, normalises the settings and saves
 * the result. Other tests follow a custom sound folder that is empty, missing or restored, and the
 * errors that end a start. The last one builds the tray menu from default settings without an app.
 */
#include <gtest/gtest.h>

#include "app/tray_menu.h"
#include "app_fixture.h"
#include "sounds/builtin_sounds.h"
#include "support/log_capture.h"

namespace tamboro::testing {
namespace {

using StartupTest = AppFixture;

TEST_F(StartupTest, FirstLaunchWritesTheDefaultsAndLeavesDetectionOff) {
  start();
  // The file must match the text of the default settings exactly, so a change of a default or of
  // the format shows here.
  EXPECT_EQ(read_file(config_dir() / "settings.json"), settings_file_text(Settings{}));
  EXPECT_EQ(app->slap_counter->count(), 0u);
  EXPECT_EQ(shell->toggle->label(), "Resume");
  EXPECT_EQ(shell->voice_marks(),
            (std::array<bool, 7>{true, false, false, false, false, false, false}));
  EXPECT_TRUE(shell->events().empty());
  // The store's pack folders exist from the first start.
  EXPECT_TRUE(std::filesystem::is_directory(store_dir() / "evil_laugh"));
  EXPECT_TRUE(detector_starts_at_shutdown().empty());
}

TEST_F(StartupTest, StoredValuesAreNormalisedAndRewritten) {
  write_settings(R"({"cooldownMs": 50, "sensitivity": 0.08, "volume": 2, "enabled": true,
                     "detectionMode": "microphone", "soundMode": "halo",
                     "portRules": [{"kind": "ethernet", "bundle": "x", "onConnect": true,
                                    "onDisconnect": false}]})");
  start();
  const Settings stored = stored_settings();
  // The cooldown and the volume are brought to their limits, 50 up to 100 and 2 down to 1. The
  // sensitivity of 0.08 is moved to 0.075 although larger values such as 0.2 are accepted, so this
  // is a step being kept and not a limit.
  EXPECT_EQ(stored.cooldown_ms, 100u);
  EXPECT_EQ(stored.sensitivity, 0.075f);
  EXPECT_EQ(stored.volume, 1.0f);
  // One rule in the file becomes a list of five, and the given one keeps its values at index 3.
  ASSERT_EQ(stored.port_rules.size(), 5u);
  EXPECT_EQ(stored.port_rules[3], (PortRule{PortKind::Ethernet, "x", true, false}));
  EXPECT_EQ(shell->toggle->label(), "Pause");
  EXPECT_EQ(shell->voice_marks(),
            (std::array<bool, 7>{false, true, false, false, false, false, false}));

  // Detection was on: one start, and the next slap plays from the stored pack.
  EXPECT_TRUE(capture->wait_for_open_attempts(1));
  app->sound_manager.play(1.0f);
  settle_sounds();
  ASSERT_TRUE(output->last_start());
  EXPECT_EQ(output->last_start()->name.rfind("halo", 0), 0u) << output->last_start()->name;
  // The detector was given the normalised 0.075 and 100, not the 0.08 and 50 of the file.
  EXPECT_EQ(detector_starts_at_shutdown(), (std::vector<std::string>{"microphone 0.075 100"}));
}

TEST_F(StartupTest, CustomFolderWithoutSoundsStaysTheChosenPackAndPlaysNothing) {
  std::filesystem::create_directories(dir / "empty");
  const std::string settings =
      R"({"soundMode": {"custom": ""}, "customSoundPath": ")" + (dir / "empty").string() + R"("})";
  write_settings(settings);
  start();
  // The stored record still equals the parsed input: an empty folder does not make the start fall
  // back to another pack.
  EXPECT_EQ(stored_settings(), settings_from_text(settings).value());
  app->sound_manager.play(1.0f);
  settle_sounds();
  EXPECT_TRUE(output->started_names().empty()) << "no other pack stands in";
}

TEST_F(StartupTest, AMissingCustomFolderIsKeptAndPlaysOnceItIsBack) {
  const std::string folder = (dir / "stick" / "slaps").string();
  const std::string settings =
      R"({"soundMode": {"custom": ")" + folder + R"("}, "customSoundPath": ")" + folder + R"("})";
  write_settings(settings);
  // Capturing begins before start(), so the single warning expected below covers the start and
  // both plays together.
  LogCapture log;
  start();
  EXPECT_EQ(stored_settings(), settings_from_text(settings).value());
  EXPECT_EQ(shell->voice_marks(), (std::array<bool, 7>{}));
  EXPECT_EQ(call("get_pack_sounds", {{"mode", "custom"}}).error(), "Folder not found: " + folder);
  // Played twice on purpose: the missing folder is looked for again, but logged only once.
  app->sound_manager.play(1.0f);
  app->sound_manager.play(1.0f);
  settle_sounds();
  EXPECT_TRUE(output->started_names().empty());
  EXPECT_EQ(log.count_containing("Custom sound folder not found: " + folder), 1u);

  // Real sound bytes are needed here because the file is played. The tests that only need a folder
  // with something listed in it write plain text.
  write_file(dir / "stick" / "slaps" / "boing.mp3", builtin_sounds()[0].bytes);
  EXPECT_EQ(call("get_pack_sounds", {{"mode", "custom"}})->size(), 1u);
  app->sound_manager.play(1.0f);
  settle_sounds();
  EXPECT_EQ(output->started_names(), std::vector<std::string>{"boing.mp3"})
      << "found without a restart";
}

TEST_F(StartupTest, TheCheckUsesTheStoredCustomFolder) {
  // The pack names no folder of its own; the stored folder has sounds, so nothing changes.
  write_file(dir / "mine" / "boing.ogg", "x");
  const std::string settings =
      R"({"soundMode": {"custom": ""}, "customSoundPath": ")" + (dir / "mine").string() + R"("})";
  write_settings(settings);
  start();
  EXPECT_EQ(stored_settings(), settings_from_text(settings).value());
}

TEST_F(StartupTest, CustomPackMarksNoTrayItem) {
  write_file(dir / "mine" / "boing.wav", "not really audio, but listed");
  // Here the folder stands in the pack itself and no customSoundPath is given; the pack must keep
  // that folder after the start.
  write_settings(R"({"soundMode": {"custom": ")" + (dir / "mine").string() + R"("}})");
  start();
  EXPECT_EQ(stored_settings().sound_mode, SoundMode::custom((dir / "mine").string()));
  EXPECT_EQ(shell->voice_marks(), (std::array<bool, 7>{}));
}

TEST_F(StartupTest, FatalTexts) {
  struct Case {
    std::optional<std::filesystem::path> config, data;
    bool output_fails;
    std::string text;
  };
  // The directories are checked before the output is opened, config first, and each text names the
  // step that failed. A nullopt stands for a directory the shell cannot provide.
  const Case cases[] = {
      {std::nullopt, dir / "data", false, "failed to get config dir"},
      {dir / "config", std::nullopt, false, "failed to get app data dir"},
      {dir / "config", dir / "data", true,
       "failed to initialize sound manager: Failed to open audio output: no device"},
  };
  for (const auto& c : cases) {
    // Each case calls start_app with a platform of its own, since the fixture's start() is for
    // starts that succeed and the error is what matters here.
    shell = std::make_shared<RecordingShell>(c.config, c.data);
    AppPlatform platform;
    platform.shell = shell;
    platform.detectors = default_detectors(capture);
    // The failing factory gives no output at all, which is fatal, unlike an output that is created
    // and then fails to open.
    platform.open_output = c.output_fails ? FakeAudioOutput::failing_factory("no device")
                                          : FakeAudioOutput::factory_for(output);
    platform.sysfs_root = dir / "sys";
    auto started = start_app(std::move(platform));
    ASSERT_FALSE(started) << c.text;
    EXPECT_EQ(started.error(), c.text);
  }
}

TEST(TrayMenu, LayoutLabelsAndIds) {
  const auto menu = build_tray_menu(Settings{});
  std::vector<std::string> top;
  for (const auto& e : menu)
    top.push_back(e.kind == TrayMenuEntry::Kind::Separator ? "-" : e.id + "=" + e.label);
  // Separators appear as "-", so their places are checked along with the order of the items. The
  // escapes are the UTF-8 bytes of the emoji in the labels.
  EXPECT_EQ(top,
            (std::vector<std::string>{"toggle=Resume", "-", "voice=\xF0\x9F\x94\x8A Voice",
                                      "test=Test Sound", "settings=Settings", "-", "quit=Quit"}));
  std::vector<std::string> voice;
  // Index 2 is the Voice submenu, after the toggle and the first separator. Leaving out its own
  // separator, the seven packs stand in the order of the voice marks used above: Sexy is mark 0,
  // Combo Hit 3 and Shuffle 6.
  for (const auto& e : menu[2].children)
    voice.push_back(e.kind == TrayMenuEntry::Kind::Separator ? "-" : e.id + "=" + e.label);
  EXPECT_EQ(voice,
            (std::vector<std::string>{
                "voice_sexy=\xF0\x9F\x92\x8B Sexy", "voice_halo=\xF0\x9F\x91\xBE Halo",
                "voice_pain=\xF0\x9F\x98\xA3 Pain", "voice_combo_hit=\xF0\x9F\x92\xA5 Combo Hit",
                "voice_evil_laugh=\xF0\x9F\x98\x88 Evil Laugh", "voice_fart=\xF0\x9F\x92\xA8 Fart",
                "-", "voice_shuffle=\xF0\x9F\x94\x80 Shuffle"}));
}

}  // namespace
}  // namespace tamboro::testing
