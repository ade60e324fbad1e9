/*
 * Sends commands by name to a started app and checks what comes back and what changes: the reply
 * or error text, the stored settings, the events sent to the shell, and the effect on detector,
 * sounds, tray item and trash. The tests share one pattern: files the app must find at launch are
 * written first, then start() runs, then call() sends a command with JSON arguments. The shell,
 * capture, output and trash objects record what reached them, and the expectations read those
 * records. Events pile up from one call to the next, so counts cover the whole test unless
 * clear_events() runs in between. The list from detector_starts_at_shutdown() is read last in the
 * tests that use it.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "sounds/sound_manager.h"

namespace tamboro::testing {
namespace {

using CommandsTest = AppFixture;

// The single-value setters pull a number outside the range to its nearest limit instead of
// refusing it. The ranges pinned here are 0 to 1 for volume, 0.01 to 0.5 for sensitivity and 100
// to 2000 for the cooldown. The event and the stored record must both carry the clamped number, so
// a page that follows events shows what was saved.
TEST_F(CommandsTest, SettersClampAndAnnounceTheClampedValue) {
  struct Case {
    const char* command;
    Json value;
    const char* key;
    Json stored;
  };
  // The limits themselves and values inside the range are included to show they pass unchanged.
  // 18446744073709551615 is the largest unsigned 64-bit number; read as signed it would be -1 and
  // end at 100 instead of 2000.
  const Case cases[] = {
      {"set_volume", 1.5, "volume", 1.0},
      {"set_volume", -1, "volume", 0.0},
      {"set_volume", 0.25, "volume", 0.25},
      {"set_sensitivity", 0.9, "sensitivity", 0.5},
      {"set_sensitivity", 0, "sensitivity", 0.01},
      {"set_sensitivity", 0.2, "sensitivity", 0.2},
      {"set_cooldown", 50, "cooldownMs", 100},
      {"set_cooldown", 100, "cooldownMs", 100},
      {"set_cooldown", 5000, "cooldownMs", 2000},
      {"set_cooldown", 18446744073709551615ull, "cooldownMs", 2000},
      {"set_volume", 1e39, "volume", 1.0},  // beyond the float range
      {"set_sensitivity", -1e39, "sensitivity", 0.01},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.value.dump());
    // Drops the events of the previous case, so that the count below belongs to this command
    // alone.
    shell->clear_events();
    auto reply = call(c.command, {{"value", c.value}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, nullptr);
    const auto events = settings_events();
    // One event is expected even when nothing changes: the cooldown case 100 follows 50, which
    // already left 100 stored, and is still announced.
    ASSERT_EQ(events.size(), 1u);
    // The comparison is exact, though sensitivity is held as a float. Widened to double, 0.01f is
    // about 0.0099999998, so the JSON has to carry the short decimal 0.01 for this to hold.
    EXPECT_EQ(events[0].payload[c.key], c.stored);
    EXPECT_EQ(to_json(stored_settings())[c.key], c.stored);
  }
}

// Arguments of the wrong type, missing or under another key make the command fail as a whole,
// without a default or a conversion: the string "200" does not count as 200, nor "true" as true.
TEST_F(CommandsTest, BadArgumentsAreRefusedBeforeAnythingChanges) {
  struct Case {
    const char* command;
    Json args;
  };
  // The cooldown takes whole numbers from zero up, so -1 is refused here, while -1 for the volume
  // is clamped to 0. In the list with "a.mp3" and 2, one bad element refuses the entire call.
  const Case cases[] = {
      {"set_cooldown", {{"value", 150.5}}},
      {"set_cooldown", {{"value", -1}}},
      {"set_cooldown", {{"value", "200"}}},
      {"set_cooldown", Json::object()},
      {"set_volume", {{"value", "loud"}}},
      {"set_volume", {{"value", nullptr}}},
      {"set_sensitivity", {{"amount", 0.1}}},
      {"set_detection_mode", {{"mode", 1}}},
      {"set_mic_analysis", {{"value", nullptr}}},
      {"set_enabled", {{"enabled", "true"}}},
      {"set_enabled", Json::object()},
      {"set_sound_mode", {{"mode", "halo"}, {"customPath", 3}}},
      {"add_sounds_to_pack", {{"mode", "halo"}, {"filePaths", "a.mp3"}}},
      {"add_sounds_to_pack", {{"mode", "halo"}, {"filePaths", {"a.mp3", 2}}}},
      {"save_settings", {{"newSettings", {{"volume", "0.5"}}}}},
      {"save_settings", {{"newSettings", {{"soundMode", "custom"}}}}},
      {"save_settings", Json::object()},
      {"remove_sound", {{"bundle", "halo"}, {"fileName", "a.mp3"}}},  // it is spelled filename
      {"rename_bundle", {{"oldName", "a"}}},
  };
  start();
  // The raw text is kept rather than the parsed record, so even a rewrite with different
  // formatting or key order would show up.
  const std::string before = read_file(config_dir() / "settings.json");
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply) << c.command << " " << c.args.dump();
  }
  // Nothing is cleared after start(), so this also relies on starting up without sending an event.
  EXPECT_TRUE(shell->events().empty());
  EXPECT_EQ(read_file(config_dir() / "settings.json"), before);
  // Command names are matched with their case: get_settings exists, Get_Settings does not.
  EXPECT_FALSE(call("Get_Settings"));
  EXPECT_EQ(call("no_such_command").error(), "Unknown command 'no_such_command'");
}

// Pins the whole error text, character by character, for refusals whose arguments are well formed
// but whose values are not accepted.
TEST_F(CommandsTest, FixedErrorTexts) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Detection modes and microphone analyses are compared as given, so " microphone" fails and its
  // space shows up as the second blank in the message. Sound modes are trimmed and lower-cased
  // before the lookup, and the message quotes the result: " LOUD " is reported as 'loud'. The
  // cases with empty file lists show that the pack name is checked even when there is nothing to
  // add.
  const Case cases[] = {
      {"set_detection_mode", {{"mode", "Microphone"}}, "Invalid detection mode: Microphone"},
      {"set_detection_mode", {{"mode", " microphone"}}, "Invalid detection mode:  microphone"},
      {"set_mic_analysis", {{"value", "Strict"}}, "Invalid microphone analysis: Strict"},
      {"set_mic_analysis", {{"value", "loose"}}, "Invalid microphone analysis: loose"},
      {"set_sound_mode", {{"mode", "loud"}}, "Unknown sound mode 'loud'"},
      {"set_sound_mode",
       {{"mode", " LOUD "}, {"customPath", nullptr}},
       "Unknown sound mode 'loud'"},
      {"add_sounds_to_pack",
       {{"mode", "techno"}, {"filePaths", Json::array()}},
       "Unknown sound mode 'techno'"},
      {"remove_user_sound", {{"mode", ""}, {"fileName", "a.mp3"}}, "Unknown sound mode ''"},
      {"import_sounds",
       {{"bundle", " Nope"}, {"paths", Json::array()}},
       "Unknown sound mode 'nope'"},
      {"remove_sound", {{"bundle", "nope"}, {"filename", "a.mp3"}}, "Unknown sound mode 'nope'"},
      {"create_bundle", {{"name", "x"}}, "Custom bundle creation has been replaced by sound packs"},
      {"delete_bundle", {{"name", "sexy"}}, "Bundled sound packs cannot be deleted"},
      {"rename_bundle",
       {{"oldName", "a"}, {"newName", "b"}},
       "Bundled sound packs cannot be renamed"},
  };
  start();
  const std::string before = read_file(config_dir() / "settings.json");
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command;
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_TRUE(shell->events().empty());
  EXPECT_EQ(read_file(config_dir() / "settings.json"), before);
}

// Sensitivity, cooldown and detection mode are values the detector is started with, so changing
// one while it runs means a restart. While detection is off they are just stored, and the next
// start picks them up.
TEST_F(CommandsTest, DetectorIsToldOnlyWhileDetectionIsOn) {
  start();
  // Off: the three setters change the record and send nothing.
  ASSERT_TRUE(call("set_sensitivity", {{"value", 0.2}}));
  // This value and the 0.2 set before it reappear in the first start, "microphone 0.2 300", which
  // shows that changes made while off are not lost.
  ASSERT_TRUE(call("set_cooldown", {{"value", 300}}));
  ASSERT_TRUE(call("set_detection_mode", {{"mode", "microphone"}}));
  EXPECT_EQ(stored_settings().detection_mode, DetectionMode::Microphone);
  // On: toggling starts once, then each setter restarts once.
  EXPECT_EQ(call("toggle_enabled").value(), true);
  ASSERT_TRUE(call("set_sensitivity", {{"value", 0.3}}));
  ASSERT_TRUE(call("set_cooldown", {{"value", 400}}));
  ASSERT_TRUE(call("set_detection_mode", {{"mode", "accelerometer"}}));
  ASSERT_TRUE(call("set_volume", {{"value", 0.5}}));  // the detector does not read it: no restart
  // An entry reads mode, sensitivity, cooldown, and "failed" when that start did not succeed. Four
  // commands give five entries, because the switch to the accelerometer fails on the test machine
  // and falls back to the microphone with the same values. A sixth entry would mean that
  // set_volume had restarted the detector.
  EXPECT_EQ(
      detector_starts_at_shutdown(),
      (std::vector<std::string>{"microphone 0.2 300", "microphone 0.3 300", "microphone 0.3 400",
                                "accelerometer 0.3 400 failed", "microphone 0.3 400"}));
}

// Follows the analysis setting through the three ways it reaches a detector start: stored before
// detection is switched on, changed by its own setter, and changed by save_settings.
TEST_F(CommandsTest, MicAnalysisIsStoredAnnouncedAndCarriedByEveryStart) {
  start();
  // Off: stored and announced, nothing started.
  ASSERT_TRUE(call("set_mic_analysis", {{"value", "strict"}}));
  EXPECT_EQ(stored_settings().mic_analysis, MicAnalysis::Strict);
  ASSERT_EQ(settings_events().size(), 1u);
  EXPECT_EQ(settings_events()[0].payload["micAnalysis"], "strict");
  ASSERT_TRUE(call("set_detection_mode", {{"mode", "microphone"}}));
  // On: the start carries it, and a change restarts detection with the new one.
  EXPECT_EQ(call("toggle_enabled").value(), true);
  ASSERT_TRUE(call("set_mic_analysis", {{"value", "classic"}}));
  // Starts from the complete current record and alters one field, so the restart that follows
  // carries no other difference.
  Json saved = call("get_settings").value();
  saved["micAnalysis"] = "strict";
  ASSERT_TRUE(call("save_settings", {{"newSettings", saved}}));
  EXPECT_EQ(stored_settings().mic_analysis, MicAnalysis::Strict);
  // A strict start ends in "strict", while classic adds no suffix. The default analysis adds none
  // either, as the other tests' lists show, so an entry without a suffix does not tell those two
  // apart. 0.075 and 750 are the default sensitivity and cooldown.
  EXPECT_EQ(detector_starts_at_shutdown(),
            (std::vector<std::string>{"microphone 0.075 750 strict", "microphone 0.075 750",
                                      "microphone 0.075 750 strict"}));
}

TEST_F(CommandsTest, TheLevelMeterIsAnnouncedWhileTheWindowIsInView) {
  write_settings(R"({"enabled": true, "detectionMode": "microphone"})");
  start();
  // The microphone opens apart from start(), so the test waits for the stream; samples fed earlier
  // would have no stream to go to.
  ASSERT_TRUE(capture->wait_for_open_streams(1));
  // Has to come before the feed, since the level is announced for a window in view.
  shell->set_window_visible(true);
  // A block of constant 0.1 has a root mean square of 0.1, which gives the rms check below a known
  // answer.
  ASSERT_TRUE(capture->feed(std::vector<float>(512, 0.1f), 1));
  ASSERT_TRUE(shell->wait_for_events("input-level", 1));
  const Json level = shell->events_named("input-level").at(0).payload;
  std::vector<std::string> keys;
  for (const auto& [key, value] : level.items()) keys.push_back(key);
  // The order of the keys is compared too. Sorted keys would begin with "counted", so the payload
  // has to keep the order in which its fields were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"rms", "noiseFloor", "threshold", "crest", "counted"}));
  // A tolerance is needed because 0.1f is not exactly 0.1 once widened to double.
  EXPECT_NEAR(level["rms"].get<double>(), 0.1, 1e-6);
  EXPECT_EQ(level["counted"], false);
}

// toggle_enabled replies with the new state, so the same call gives true and then false. The tray
// label, the events and the capture stream are checked against that state.
TEST_F(CommandsTest, ToggleEnabledStartsThenStops) {
  start();
  EXPECT_EQ(call("toggle_enabled").value(), true);
  // Opening and closing the stream is not finished by the time of the reply, hence the waits here
  // and after the second toggle.
  EXPECT_TRUE(capture->wait_for_open_streams(1));
  // The tray's item says what a click on it would do.
  EXPECT_EQ(shell->toggle->label(), "Pause");
  EXPECT_EQ(call("toggle_enabled").value(), false);
  EXPECT_TRUE(capture->wait_for_open_streams(0)) << "the toggle stops the detector";
  EXPECT_EQ(shell->toggle->label(), "Resume");
  const auto events = settings_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["enabled"], true);
  EXPECT_EQ(events[1].payload["enabled"], false);
  // Switching on once leaves two entries: the default mode tries the accelerometer, which fails,
  // and the microphone takes over. Switching off adds none.
  EXPECT_EQ(detector_starts_at_shutdown(),
            (std::vector<std::string>{"accelerometer 0.075 750 failed", "microphone 0.075 750"}));
}

// The chosen pack and the custom folder are stored as two separate values. Choosing another pack
// changes the first and leaves the second, while choosing custom sets both.
TEST_F(CommandsTest, SetSoundModeStoresThePackAndKeepsTheLastCustomFolder) {
  start();
  // Surrounding blanks and capitals are accepted in a pack name; this one resolves to evil_laugh.
  ASSERT_TRUE(call("set_sound_mode", {{"mode", " Evil_Laugh "}, {"customPath", nullptr}}));
  EXPECT_EQ(stored_settings().sound_mode, SoundMode::fixed(SoundMode::Kind::EvilLaugh));
  // The marks follow the order in which list_bundles names the packs, so index 4 is evil_laugh.
  EXPECT_EQ(shell->voice_marks(),
            (std::array<bool, 7>{false, false, false, false, true, false, false}));

  const std::string folder = (dir / "nothing-here").string();
  ASSERT_TRUE(call("set_sound_mode", {{"mode", "custom"}, {"customPath", folder}}));
  EXPECT_EQ(stored_settings().sound_mode, SoundMode::custom(folder));
  EXPECT_EQ(stored_settings().custom_sound_path, folder);  // kept though it is not there
  // With a custom folder chosen, no voice is marked in the tray.
  EXPECT_EQ(shell->voice_marks(), (std::array<bool, 7>{}));

  // Another pack keeps the folder, so that the page shows it again when Custom is chosen.
  ASSERT_TRUE(call("set_sound_mode", {{"mode", "halo"}, {"customPath", nullptr}}));
  EXPECT_EQ(stored_settings().custom_sound_path, folder);
  // The spelling comboHit is accepted as well, although list_bundles calls this pack combo_hit.
  ASSERT_TRUE(call("set_sound_mode", {{"mode", "comboHit"}}));  // customPath may be left out
  EXPECT_EQ(stored_settings().sound_mode, SoundMode::fixed(SoundMode::Kind::ComboHit));
  EXPECT_EQ(stored_settings().custom_sound_path, folder);
  // The folder is looked up from the stored path although combo_hit is the current pack. The
  // missing folder, accepted when it was stored, becomes an error once its sounds are asked for.
  EXPECT_EQ(call("get_pack_sounds", {{"mode", "custom"}}).error(), "Folder not found: " + folder);

  // Custom without a folder is a choice of its own.
  ASSERT_TRUE(call("set_sound_mode", {{"mode", "custom"}, {"customPath", nullptr}}));
  EXPECT_EQ(stored_settings().sound_mode, SoundMode::custom(""));
  // A null customPath clears the stored folder when the mode is custom, but keeps it when the mode
  // is another pack, as in the halo call above.
  EXPECT_EQ(stored_settings().custom_sound_path, std::nullopt);
  // One event for each of the five set_sound_mode calls; the failed listing in between sends none.
  EXPECT_EQ(settings_events().size(), 5u);
}

// Selecting a sound pins playback to it. Both commands that can set the pack must lift that pin,
// even when the pack stays the same.
TEST_F(CommandsTest, SetModeMakesTheManagerForgetASelectedSound) {
  start();
  for (const char* command : {"set_sound_mode", "save_settings"}) {
    SCOPED_TRACE(command);
    // The mode is set before the sound is selected; in the other order the selection would already
    // be gone.
    ASSERT_TRUE(call("set_sound_mode", {{"mode", "fart"}}));
    ASSERT_TRUE(call("select_sound", {{"name", "fart-sound-3.mp3"}}));
    ASSERT_TRUE(call("test_sound"));
    settle_sounds();
    EXPECT_EQ(output->last_start()->name, "fart-sound-3.mp3");
    // Choosing the pack again, even the same one, drops the selection: a full cycle of plays
    // then covers all four sounds.
    if (std::string_view(command) == "set_sound_mode")
      ASSERT_TRUE(call(command, {{"mode", "fart"}}));
    else
      ASSERT_TRUE(call(command, {{"newSettings", to_json(app->settings->copy())}}));
    std::set<std::string> played;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(call("test_sound"));
    settle_sounds();
    auto names = output->started_names();
    // started_names() keeps growing, so the last four names are taken to leave out the earlier
    // play of the selected sound. If the selection were still in force, all four would be
    // fart-sound-3.mp3 and the set would hold one name.
    played.insert(names.end() - 4, names.end());
    EXPECT_EQ(played.size(), 4u);
  }
}

// A test sound goes through the ordinary volume calculation but is marked with its own purpose and
// leaves the slap count alone.
TEST_F(CommandsTest, TestSoundPlaysAtSevenTenthsAndCountsNothing) {
  start();
  ASSERT_TRUE(call("test_sound"));
  // Checked without a wait on purpose: the reply to test_sound must not arrive before the sound
  // has started.
  ASSERT_TRUE(output->last_start()) << "started by the time of the reply";
  // The curve at 0.7, Sexy's gain 1.5, the default master volume 0.8.
  EXPECT_NEAR(output->last_start()->volume, 1.4608f * 0.8f, 1e-4);
  EXPECT_EQ(output->last_start()->purpose, SoundPurpose::Test);
  EXPECT_EQ(call("get_slap_count").value(), 0);
  // The count file is not even created, so a test sound leaves no trace on disk.
  EXPECT_FALSE(std::filesystem::exists(config_dir() / "slap_count.txt"));
}

TEST_F(CommandsTest, TheMasterVolumeReachesTheSoundsFromTheStartOn) {
  write_settings(R"({"volume": 0.5})");
  start();
  struct Step {
    const char* command;  // none: as started
    float volume;
  };
  const Step steps[] = {{nullptr, 0.5f},
                        {"set_volume", 0.25f},
                        {"save_settings", 1.0f},
                        {"set_volume", 0.05f},
                        {"save_settings", 0.6f}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command ? step.command : "start");
    if (step.command && std::string_view(step.command) == "set_volume") {
      ASSERT_TRUE(call("set_volume", {{"value", step.volume}}));
    } else if (step.command) {
      // Copies the live record so that the save differs from the current settings in the volume
      // alone.
      Json record = to_json(app->settings->copy());
      record["volume"] = step.volume;
      ASSERT_TRUE(call("save_settings", {{"newSettings", record}}));
    }
    ASSERT_TRUE(call("test_sound"));
    EXPECT_NEAR(output->last_start()->volume, 1.4608f * step.volume, 1e-4);
  }

  // Silent: the test sound succeeds without opening the output.
  ASSERT_TRUE(call("set_volume", {{"value", 0}}));
  // The output has to be closed before the counts are taken. Had it still been open, a sound could
  // start on it without a new open, and the unchanged open count would prove nothing.
  EXPECT_TRUE(output->wait_until_closed());
  const std::size_t opens = output->open_count();
  const std::size_t started = output->started_names().size();
  EXPECT_EQ(call("test_sound"), Result<Json>(nullptr));
  EXPECT_EQ(output->open_count(), opens);
  EXPECT_EQ(output->started_names().size(), started);
}

// Covers three stages at which a test sound can fail: opening the output, finding a sound to play
// and decoding it. Each must reach the caller as an error with its cause.
TEST_F(CommandsTest, ATestSoundThatCannotPlaySaysWhy) {
  write_file(dir / "mine" / "broken.mp3", "garbage, not an mp3 at all");
  start();
  struct Case {
    const char* pack;
    const char* selected;
    bool output_fails;
    std::string error;  // starts with
  };
  // Only the beginning of the text is pinned, which leaves the decoder's own wording after the
  // last colon free.
  const Case cases[] = {
      {"sexy", nullptr, true, "Failed to play sound: the audio output cannot open: Refused"},
      {"sexy", "absent.mp3", false, "Failed to play sound: no sound to play"},
      {"custom", "broken.mp3", false, "Failed to play sound: 'broken.mp3' cannot be decoded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The custom pack needs its folder; for the others the argument is null.
    const Json folder = std::string(c.pack) == "custom" ? Json((dir / "mine").string()) : Json();
    ASSERT_TRUE(call("set_sound_mode", {{"mode", c.pack}, {"customPath", folder}}));
    // Selecting has to follow set_sound_mode, which drops the selection, including the one left by
    // the previous case. select_sound accepts a name that is not in the pack, so the failure
    // appears at playback.
    if (c.selected) {
      ASSERT_TRUE(call("select_sound", {{"name", c.selected}}));
    }
    if (c.output_fails) output->fail_next_open("Refused");
    const auto reply = call("test_sound");
    ASSERT_FALSE(reply);
    // rfind with position 0 can match only at the start of the text, so a result of 0 means the
    // error begins with the expected words.
    EXPECT_EQ(reply.error().rfind(c.error, 0), 0u) << reply.error();
  }
  EXPECT_TRUE(output->started_names().empty());
}

// save_settings takes a complete record and corrects it before storing. The corrections differ by
// field: a sensitivity out of range returns to its default, while the cooldown is clamped.
TEST_F(CommandsTest, SaveSettingsSettlesTheWholeRecord) {
  start();
  Settings incoming;
  incoming.sensitivity = 0.9f;  // out of range: back to the default, unlike the setter
  incoming.cooldown_ms = 50;
  incoming.enabled = true;
  incoming.sound_mode = SoundMode::custom("");
  incoming.custom_sound_path = (dir / "empty").string();
  incoming.port_rules = {PortRule{PortKind::ThunderboltDock, "", true, true}};
  incoming.bundle = "kept";
  incoming.hide_support_prompt = true;
  // Created before the save, so that the folder is present but empty rather than missing.
  std::filesystem::create_directories(dir / "empty");

  ASSERT_TRUE(call("save_settings", {{"newSettings", to_json(incoming)}}));
  const Settings stored = stored_settings();
  EXPECT_EQ(stored.sensitivity, 0.075f);
  // 50 is raised to the lower limit of 100 rather than replaced by the default of 750.
  EXPECT_EQ(stored.cooldown_ms, 100u);
  // A custom folder without sounds stays the choice.
  EXPECT_EQ(stored.sound_mode, SoundMode::custom(""));
  EXPECT_EQ(stored.custom_sound_path, (dir / "empty").string());
  // One rule was sent and five are stored: the kinds left out are filled in, and the rule that was
  // sent takes its kind's place at index 4.
  ASSERT_EQ(stored.port_rules.size(), 5u);
  EXPECT_EQ(stored.port_rules[4], (PortRule{PortKind::ThunderboltDock, "", true, true}));
  EXPECT_EQ(stored.bundle, "kept");
  EXPECT_TRUE(stored.hide_support_prompt);
  const auto events = settings_events();
  ASSERT_EQ(events.size(), 1u);
  // The event carries the corrected record, not the one that was submitted.
  EXPECT_EQ(events[0].payload, to_json(stored));
  EXPECT_EQ(shell->voice_marks(), (std::array<bool, 7>{}));
  EXPECT_EQ(shell->toggle->label(), "Pause");

  // Saved again unchanged while on: a restart; saved with detection off: a stop.
  ASSERT_TRUE(call("save_settings", {{"newSettings", to_json(stored)}}));
  Settings off = stored;
  off.enabled = false;
  ASSERT_TRUE(call("save_settings", {{"newSettings", to_json(off)}}));
  EXPECT_EQ(shell->toggle->label(), "Resume");
  // Waits for both saves made while on, each with a failed accelerometer start and a microphone
  // start. Without this wait, the check for no open streams could pass simply because the
  // microphone had not been opened yet.
  ASSERT_TRUE(wait_for_detector_starts(4));
  EXPECT_TRUE(capture->wait_for_open_streams(0)) << "saving with detection off stops it";
  EXPECT_EQ(detector_starts_at_shutdown(),
            (std::vector<std::string>{"accelerometer 0.075 100 failed", "microphone 0.075 100",
                                      "accelerometer 0.075 100 failed", "microphone 0.075 100"}));
}

// The file names two fields only; the reply is still the complete record, with the remaining
// fields filled in.
TEST_F(CommandsTest, GetSettingsIsTheRecordAsStored) {
  write_settings(R"({"volume": 0.5, "bundle": "b"})");
  start();
  EXPECT_EQ(call("get_settings").value(), to_json(stored_settings()));
  EXPECT_EQ(call("get_settings").value()["volume"], 0.5);
}

TEST_F(CommandsTest, PackListings) {
  // Placed in the store's halo folder before the start, this file is the tenth halo sound beside
  // nine bundled ones. Its content is not audio, so listing a pack does not depend on decoding.
  write_file(store_dir() / "halo" / "mine.wav", "x");
  start();
  auto bundles = call("list_bundles").value();
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& b : bundles) got.emplace_back(b["name"], b["count"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::size_t>>{{"sexy", 60},
                                                                   {"halo", 10},
                                                                   {"pain", 10},
                                                                   {"combo_hit", 5},
                                                                   {"evil_laugh", 4},
                                                                   {"fart", 4},
                                                                   {"custom", 0}}));

  auto halo = call("get_pack_sounds", {{"mode", " HALO"}}).value();
  ASSERT_EQ(halo.size(), 10u);
  // Bundled sounds come first and have a null path; the user's own file follows them at index 9.
  EXPECT_EQ(halo[0], (Json{{"name", "halo-sound-1.mp3"}, {"isBundled", true}, {"path", nullptr}}));
  EXPECT_EQ(halo[9]["name"], "mine.wav");
  EXPECT_EQ(halo[9]["isBundled"], false);

  // An unknown pack lists the default pack rather than failing.
  EXPECT_EQ(call("get_pack_sounds", {{"mode", "techno"}}).value().size(), 60u);
  auto names = call("list_bundle_sounds", {{"bundle", "fart"}}).value();
  EXPECT_EQ(names, (Json{{{"name", "fart-sound-1.mp3"}},
                         {{"name", "fart-sound-2.mp3"}},
                         {{"name", "fart-sound-3.mp3"}},
                         {{"name", "fart-sound-4.mp3"}}}));
  // Reading an unknown bundle falls back to the 60 sounds of the default pack, while the commands
  // that change a pack refuse an unknown name.
  EXPECT_EQ(call("list_bundle_sounds", {{"bundle", "nope"}}).value().size(), 60u);
}

// The name custom stands for two different folders. Commands that take a mode work in the folder
// the user chose, here "mine", and commands that take a bundle work in the store's own custom
// folder. The same file name is put in both to show that they do not mix.
TEST_F(CommandsTest, CustomPackNameUsesTheStoredFolder) {
  write_file(dir / "mine" / "a.mp3", "x");
  write_file(dir / "mine" / "b.ogg", "x");
  start();
  ASSERT_TRUE(
      call("set_sound_mode", {{"mode", "custom"}, {"customPath", (dir / "mine").string()}}));
  EXPECT_EQ(call("get_pack_sounds", {{"mode", "Custom "}}).value().size(), 2u);
  // The bundle commands mean the store's own custom folder, not the chosen one.
  EXPECT_EQ(call("list_bundle_sounds", {{"bundle", "custom"}}).value().size(), 0u);

  write_file(dir / "new.flac", "x");
  // The file is copied, not moved: import_sounds reads the same source again further down. The
  // reply lists the names that were added.
  auto added = call("add_sounds_to_pack",
                    {{"mode", "custom"}, {"filePaths", {(dir / "new.flac").string()}}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, (Json{"new.flac"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "mine" / "new.flac"));
  ASSERT_TRUE(call("remove_user_sound", {{"mode", "custom"}, {"fileName", "a.mp3"}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "mine" / "a.mp3"));
  // The removed file goes to the trash and is not deleted outright.
  EXPECT_EQ(trash->taken(), std::vector<std::filesystem::path>{dir / "mine" / "a.mp3"});

  auto imported =
      call("import_sounds", {{"bundle", "custom"}, {"paths", {(dir / "new.flac").string()}}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(std::filesystem::exists(store_dir() / "custom" / "new.flac"));
  ASSERT_TRUE(call("remove_sound", {{"bundle", "custom"}, {"filename", "new.flac"}}));
  EXPECT_FALSE(std::filesystem::exists(store_dir() / "custom" / "new.flac"));
  // The copy of the same name in the chosen folder must survive a removal from the store.
  EXPECT_TRUE(std::filesystem::exists(dir / "mine" / "new.flac"));
  EXPECT_EQ(trash->taken().back(), store_dir() / "custom" / "new.flac");

  // Where no trash takes the file, the removal is refused and the file stays.
  trash->refuse("Unable to find or create trash directory");
  // Runs the refusal through both removal commands, which must word the error alike.
  for (auto [command, args] :
       {std::pair{"remove_user_sound", Json{{"mode", "custom"}, {"fileName", "b.ogg"}}},
        std::pair{"remove_sound", Json{{"bundle", "halo"}, {"filename", "b.ogg"}}}}) {
    SCOPED_TRACE(command);
    // Written here because halo has no b.ogg of its own, and the removal needs a file to get as
    // far as the trash.
    if (std::string_view(command) == "remove_sound")
      write_file(store_dir() / "halo" / "b.ogg", "x");
    EXPECT_EQ(call(command, args).error(),
              "Failed to move 'b.ogg' to the trash: Unable to find or create trash directory");
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "mine" / "b.ogg"));
  EXPECT_TRUE(std::filesystem::exists(store_dir() / "halo" / "b.ogg"));
  EXPECT_EQ(settings_events().size(), 1u);  // only set_sound_mode announced anything
}

// The count is read from its file at launch. A reset writes "0" back to that file and sends one
// event, while reading the count sends none.
TEST_F(CommandsTest, CountAndReports) {
  write_file(config_dir() / "slap_count.txt", "41");
  start();
  EXPECT_EQ(call("get_slap_count").value(), 41);
  ASSERT_TRUE(call("reset_slap_count"));
  EXPECT_EQ(call("get_slap_count").value(), 0);
  EXPECT_EQ(read_file(config_dir() / "slap_count.txt"), "0");
  const auto counts = shell->events_named("slap-count-changed");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].payload, 0);

  // Choosing the accelerometer succeeds without one present; whether it is available is reported
  // separately, as false.
  ASSERT_TRUE(call("set_detection_mode", {{"mode", "accelerometer"}}));
  EXPECT_EQ(call("get_detector_capabilities").value(), (Json{{"accelerometerAvailable", false}}));
  EXPECT_EQ(call("get_app_version").value(), (Json{{"version", TAMBORO_PROJECT_VERSION}}));
  auto diagnostics = call("get_runtime_diagnostics").value();
  EXPECT_EQ(diagnostics["platform"], "Linux");
  // These tests run the monitor without udev, and the report says so.
  EXPECT_EQ(diagnostics["portMonitorMode"], "Snapshot every 2 seconds (udev unavailable)");
  EXPECT_EQ(diagnostics["accelerometerAvailable"], false);
  ASSERT_EQ(diagnostics["ports"].size(), 5u);
  // With no devices to read, the kinds that cannot tell are unsupported, and nothing is connected.
  for (const auto& port : diagnostics["ports"]) EXPECT_EQ(port["connected"], false);
  EXPECT_EQ(diagnostics["ports"][0]["kind"], "charging");
  // Both commands must describe the ports identically, so a change to one report has to reach the
  // other.
  EXPECT_EQ(call("get_port_capabilities").value(), diagnostics["ports"]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : diagnostics.items()) keys.push_back(key);
  // Pins the names and order of the fields, so adding, renaming or moving one in the report needs
  // a change here.
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "portMonitorMode", "accelerometerAvailable",
                                            "ports", "micAnalysis", "accelerometerDevice",
                                            "accelerometerProblem", "detectorDevice"}));
  // The test app has no accelerometer, and says so; nothing runs while detection is off.
  EXPECT_EQ(diagnostics["accelerometerDevice"], nullptr);
  EXPECT_EQ(diagnostics["accelerometerProblem"], "no accelerometer on this machine");
  EXPECT_EQ(diagnostics["detectorDevice"], nullptr);
  EXPECT_EQ(diagnostics["micAnalysis"], "smart");
  // The report follows the stored analysis at once, even though detection is off and no detector
  // has been started with it.
  for (const char* analysis : {"strict", "classic"}) {
    ASSERT_TRUE(call("set_mic_analysis", {{"value", analysis}}));
    EXPECT_EQ(call("get_runtime_diagnostics").value()["micAnalysis"], analysis);
  }
}

}  // namespace
}  // namespace tamboro::testing
