/*
 * Checks how settings pass between the Settings struct and settings.json: the exact text written,
 * what the reader takes or rejects, how values are brought into range, and what load and save do
 * to the folder. The text tests work on strings alone, while the file tests run in a fresh
 * temporary folder and look at what is left in it. Load moves a rejected file aside and returns
 * the defaults, which reach the disk only with a following save. Two tests fork, so that a save
 * can die or run as another user without touching the test process; the replaced rename serves the
 * first of them.
 */
#include "settings/settings.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "support/pipe_guard.h"
#include "support/temp_dir.h"
#include "util/files.h"

// Stands in for the C library's rename in this test program, so that a save can be made to die
// at the one moment that matters: its temporary file written, the rename not yet done.
namespace {
// Set only in a forked child, which has its own copy of memory, so the test process goes on
// renaming normally.
bool g_die_at_rename = false;
// Differs from 0, the code the child gives if the save returns, so the parent can tell the two
// endings apart.
constexpr int kDiedAtRename = 42;
}  // namespace

// A definition in the program itself is found before the C library's when symbols are resolved at
// load time, so the save's call lands here. Name, linkage and signature must match the library's.
extern "C" int rename(const char* from, const char* to) noexcept {
  // _exit skips exit handlers and stream flushing, so the child ends as abruptly as a killed
  // process and does not print output buffered before the fork a second time.
  if (g_die_at_rename) ::_exit(kDiedAtRename);
  using RenameFn = int (*)(const char*, const char*);
  // RTLD_NEXT looks past this definition to the next one in search order. Calling rename by name
  // here would only call this function again. The lookup is done once and kept.
  static auto real = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace tamboro {
namespace {

using testing::TempDir;

// The expected bytes of a default file: two-space indent, fixed key order and no line end after
// the last brace. Floats appear in short form, 0.075 rather than the longer digits of the float
// widened to a double. There is no calibration key, because the defaults have none.
constexpr const char* kDefaultFile = R"({
  "sensitivity": 0.075,
  "cooldownMs": 750,
  "volume": 0.8,
  "enabled": false,
  "detectionMode": "accelerometer",
  "soundMode": "sexy",
  "customSoundPath": null,
  "bundle": "default",
  "portRules": [
    {
      "kind": "charging",
      "bundle": "default",
      "onConnect": false,
      "onDisconnect": false
    },
    {
      "kind": "usbStorage",
      "bundle": "default",
      "onConnect": false,
      "onDisconnect": false
    },
    {
      "kind": "externalDisplay",
      "bundle": "default",
      "onConnect": false,
      "onDisconnect": false
    },
    {
      "kind": "ethernet",
      "bundle": "default",
      "onConnect": false,
      "onDisconnect": false
    },
    {
      "kind": "thunderboltDock",
      "bundle": "default",
      "onConnect": false,
      "onDisconnect": false
    }
  ],
  "hideSupportPrompt": false,
  "micAnalysis": "smart"
})";

// A whole-text comparison, so a changed default, key order or indent fails here and kDefaultFile
// must change with it.
TEST(SettingsLayout, DefaultsAreWrittenInTheFileLayout) {
  EXPECT_EQ(settings_file_text(Settings{}), kDefaultFile);
}

// Volume 1.0 must keep its fraction and not become 1, quotes inside a path must be escaped, and an
// empty rule list is written as [] instead of being left out.
TEST(SettingsLayout, CompactFormAndCustomPackNestedOneLevelDeeper) {
  Settings s;
  s.volume = 1.0f;
  s.sound_mode = SoundMode::custom("/home/a \"b\"");
  s.custom_sound_path = "/home/a \"b\"";
  s.port_rules.clear();
  EXPECT_EQ(settings_compact_text(s),
            R"({"sensitivity":0.075,"cooldownMs":750,"volume":1.0,"enabled":false,)"
            R"("detectionMode":"accelerometer","soundMode":{"custom":"/home/a \"b\""},)"
            R"("customSoundPath":"/home/a \"b\"","bundle":"default","portRules":[],)"
            R"("hideSupportPrompt":false,"micAnalysis":"smart"})");
  // In the file form the pack's object opens on the key's line and its content sits four spaces
  // in, one level below the top-level keys.
  EXPECT_NE(
      settings_file_text(s).find("  \"soundMode\": {\n    \"custom\": \"/home/a \\\"b\\\"\"\n  },"),
      std::string::npos);
  // A calibration comes last, and only when there is one.
  s.calibration = SlapCalibration{{0.031f, 0.042f}, MicAnalysis::Classic, 0.0198f};
  // The compact text ends in three closing marks here: the string's end is followed by one brace
  // for the calibration and one for the document.
  const std::string text = settings_compact_text(s);
  EXPECT_TRUE(text.ends_with(R"("micAnalysis":"smart","calibration":{"levels":[0.031,0.042],)"
                             R"("analysis":"classic","sensitivity":0.0198}})"))
      << text;
}

// An unknown key is skipped whatever its value, here an object holding an array.
TEST(SettingsReading, AbsentKeysTakeDefaultsAndUnknownKeysAreSkipped) {
  auto s = settings_from_text(R"({"volume": 0.5, "later": {"x": [1]}})");
  ASSERT_TRUE(s);
  Settings expected;
  expected.volume = 0.5f;
  // A file without the analysis was written before there was a choice: it keeps the classic one,
  // while new settings take the default.
  expected.mic_analysis = MicAnalysis::Classic;
  EXPECT_EQ(*s, expected);
  // Unknown keys are not carried along in Settings, so saving after a load drops them from the
  // file.
  EXPECT_EQ(settings_file_text(*s).find("later"), std::string::npos);
  EXPECT_EQ(Settings{}.mic_analysis, MicAnalysis::Smart);
}

// Reading checks form, not range: a cooldown of 50 and a volume of 3 come through unchanged, and
// it is normalize_settings that brings them to 100 and 1.
TEST(SettingsReading, AcceptedValues) {
  struct Case {
    const char* json;
    void (*check)(const Settings&);
  };
  // 18446744073709551615 is the largest 64-bit unsigned value and must not pass through a floating
  // type, which would round it. For sensitivity the reverse holds: neighbouring floats near 0.1
  // lie about 7e-9 apart, so 0.1000000001 reads as 0.1f.
  const Case cases[] = {
      {R"({"cooldownMs": 18446744073709551615})",
       [](const Settings& s) { EXPECT_EQ(s.cooldown_ms, 18446744073709551615ull); }},
      {R"({"cooldownMs": 50})", [](const Settings& s) { EXPECT_EQ(s.cooldown_ms, 50u); }},
      {R"({"volume": 3})", [](const Settings& s) { EXPECT_EQ(s.volume, 3.0f); }},
      {R"({"sensitivity": 0.1000000001})",
       [](const Settings& s) { EXPECT_EQ(s.sensitivity, 0.1f); }},
      {R"({"customSoundPath": null, "soundMode": {"custom": "/s"}})",
       [](const Settings& s) {
         // The two folder settings are read independently: a null path does not clear the folder
         // inside the sound mode. effective_sound_mode decides between them later.
         EXPECT_EQ(s.custom_sound_path, std::nullopt);
         EXPECT_EQ(s.sound_mode, SoundMode::custom("/s"));
       }},
      {R"({"detectionMode": {"microphone": null}, "bundle": "", "portRules": []})",
       [](const Settings& s) {
         // A plain name may also come as an object with that name as its key and null as its
         // value.
         EXPECT_EQ(s.detection_mode, DetectionMode::Microphone);
         EXPECT_EQ(s.bundle, "");
         EXPECT_TRUE(s.port_rules.empty());
       }},
      {R"({"micAnalysis": "strict"})",
       [](const Settings& s) { EXPECT_EQ(s.mic_analysis, MicAnalysis::Strict); }},
      {R"({"micAnalysis": {"classic": null}})",
       [](const Settings& s) { EXPECT_EQ(s.mic_analysis, MicAnalysis::Classic); }},
      {R"({"micAnalysis": "smart"})",
       [](const Settings& s) { EXPECT_EQ(s.mic_analysis, MicAnalysis::Smart); }},
      {R"({"calibration": {"levels": [0.031, 0.042], "analysis": "strict", "sensitivity": 0.02,
                           "later": true}})",
       [](const Settings& s) {
         // Unknown keys are skipped inside the calibration too. The parentheses around the
         // expected value keep the macro from splitting it at the commas in its braces.
         EXPECT_EQ(s.calibration, (SlapCalibration{{0.031f, 0.042f}, MicAnalysis::Strict, 0.02f}));
       }},
      {R"({"calibration": {"levels": [], "analysis": "smart", "sensitivity": 7}})",
       [](const Settings& s) {
         // An empty level list is valid, and a sensitivity of 7 is kept as read.
         EXPECT_EQ(s.calibration, (SlapCalibration{{}, MicAnalysis::Smart, 7.0f}));
       }},
      {R"({"calibration": null})", [](const Settings& s) { EXPECT_FALSE(s.calibration); }},
  };
  for (const auto& c : cases) {
    // The expectations run inside the case's lambda, so the trace is what names the JSON that
    // failed.
    SCOPED_TRACE(c.json);
    auto s = settings_from_text(c.json);
    // Must stop the test on failure, since the check dereferences the result.
    ASSERT_TRUE(s) << s.error();
    c.check(*s);
  }
}

// One bad field rejects everything; there is no partial result with the good fields kept. Integers
// may not be written with a fraction, even 150.0, and 18446744073709551616 is one past the 64-bit
// range. Names are case-sensitive, duplicate keys are errors also inside a port rule, and a
// calibration needs all three of its keys. Null is refused here for the analysis, enabled, bundle
// and the rules, though customSoundPath and calibration accept it.
TEST(SettingsReading, AnyWrongFormFailsTheWholeDocument) {
  const char* cases[] = {
      R"({"volume": "0.5"})",
      R"({"cooldownMs": 150.5})",
      R"({"cooldownMs": 150.0})",
      R"({"cooldownMs": -1})",
      R"({"cooldownMs": 18446744073709551616})",
      R"({"volume": 0.5, "volume": 0.6})",
      R"({"volume": 0.5} trailing)",
      R"({"soundMode": "custom"})",
      R"({"detectionMode": "Microphone"})",
      R"({"micAnalysis": "Strict"})",
      R"({"micAnalysis": "loose"})",
      R"({"micAnalysis": null})",
      R"({"calibration": 0.02})",
      R"({"calibration": []})",
      R"({"calibration": {"levels": [0.03], "analysis": "classic"}})",
      R"({"calibration": {"levels": [0.03], "sensitivity": 0.02}})",
      R"({"calibration": {"analysis": "classic", "sensitivity": 0.02}})",
      R"({"calibration": {"levels": 0.03, "analysis": "classic", "sensitivity": 0.02}})",
      R"({"calibration": {"levels": [0.03, "0.04"], "analysis": "classic", "sensitivity": 0.02}})",
      R"({"calibration": {"levels": [0.03], "analysis": "loose", "sensitivity": 0.02}})",
      R"({"calibration": {"levels": [0.03], "analysis": "classic", "sensitivity": "0.02"}})",
      R"({"enabled": null})",
      R"({"bundle": null})",
      R"({"portRules": null})",
      R"({"portRules": [{"kind": "charging", "bundle": "default", "onConnect": false}]})",
      R"({"portRules": [{"kind": "charging", "bundle": "d", "onConnect": false,
                         "onDisconnect": false, "onConnect": true}]})",
      R"([])",
      "",
      "not json",
  };
  for (const char* text : cases) EXPECT_FALSE(settings_from_text(text)) << text;
}

// Cooldown is clamped to 100..2000 and volume to 0..1, but sensitivity is not a plain clamp. Too
// low a value is raised, 0.005 to 0.01, while 0.6 falls back to 0.075 and not to the upper end of
// 0.5. The values 0.08 and 0.0805 also become 0.075, although 0.2, which is larger, is kept.
TEST(SettingsNormalization, ClampsInOrder) {
  struct Case {
    float sensitivity;
    std::uint64_t cooldown;
    float volume;
    float want_sensitivity;
    std::uint64_t want_cooldown;
    float want_volume;
  };
  // The rows sit on and beside the limits: 99 becomes 100 while 100 stays, and 2001 becomes 2000
  // while 2000 stays.
  const Case cases[] = {
      {0.08f, 50, 2.0f, 0.075f, 100, 1.0f}, {0.0805f, 20000, -1.0f, 0.075f, 2000, 0.0f},
      {0.6f, 150, 0.0f, 0.075f, 150, 0.0f}, {0.005f, 2000, 1.0f, 0.01f, 2000, 1.0f},
      {0.5f, 99, 0.5f, 0.5f, 100, 0.5f},    {0.01f, 2001, 0.8f, 0.01f, 2000, 0.8f},
      {0.2f, 750, 0.3f, 0.2f, 750, 0.3f},   {0.2f, 100, 0.3f, 0.2f, 100, 0.3f},
  };
  for (const auto& c : cases) {
    Settings s;
    s.sensitivity = c.sensitivity;
    s.cooldown_ms = c.cooldown;
    s.volume = c.volume;
    normalize_settings(s);
    EXPECT_EQ(s.sensitivity, c.want_sensitivity) << c.sensitivity;
    EXPECT_EQ(s.cooldown_ms, c.want_cooldown) << c.cooldown;
    EXPECT_EQ(s.volume, c.want_volume) << c.volume;
  }
}

// Unlike the main sensitivity, a calibration's own is clamped at both ends: 0.001 becomes 0.01 and
// 0.9 becomes 0.5. Levels are clamped one by one to 0..1, so their number and order stay the same.
TEST(SettingsNormalization, ACalibrationIsHeldInItsRangesAndKeptOtherwise) {
  struct Case {
    SlapCalibration stored;
    SlapCalibration normalised;
  };
  const Case cases[] = {
      {{{0.03f, 0.04f}, MicAnalysis::Classic, 0.02f},
       {{0.03f, 0.04f}, MicAnalysis::Classic, 0.02f}},
      {{{-0.1f, 1.5f}, MicAnalysis::Strict, 0.001f}, {{0.0f, 1.0f}, MicAnalysis::Strict, 0.01f}},
      {{{}, MicAnalysis::Smart, 0.9f}, {{}, MicAnalysis::Smart, 0.5f}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.calibration = c.stored;
    normalize_settings(s);
    EXPECT_EQ(s.calibration, c.normalised) << to_json(c.stored).dump();
  }
  // Normalizing must not create a calibration where there was none, or the settings would seem to
  // have been calibrated.
  Settings never;
  normalize_settings(never);
  EXPECT_FALSE(never.calibration);
}

// The folder inside the mode counts only while no path is stored; a stored path wins over it.
TEST(EffectiveSoundMode, CustomTakesTheStoredFolder) {
  Settings s;
  s.sound_mode = SoundMode::custom("/inside");
  EXPECT_EQ(effective_sound_mode(s), SoundMode::custom("/inside"));
  s.custom_sound_path = "/stored";
  EXPECT_EQ(effective_sound_mode(s), SoundMode::custom("/stored"));
  // The stored path is still set at this point and must have no effect on a fixed pack.
  s.sound_mode = SoundMode::fixed(SoundMode::Kind::Halo);
  EXPECT_EQ(effective_sound_mode(s), SoundMode::fixed(SoundMode::Kind::Halo));
}

// Every entry of a folder by name, with the bytes of the files among them.
using FolderFiles = std::map<std::string, std::string>;
// Does not descend into subfolders, and gives anything but a regular file an empty text. The map
// orders by name, so results compare equal whatever order the directory is listed in.
FolderFiles folder_files(const std::filesystem::path& dir) {
  FolderFiles files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? testing::read_file(entry.path()) : "";
  return files;
}

// Load creates the missing folders but writes no file, so settings.json appears only with the
// first save.
TEST(SettingsFile, AMissingFileLoadsTheDefaultsAndLeavesTheFolderEmpty) {
  TempDir dir;
  const auto config = dir / "nested" / "config";
  EXPECT_EQ(Settings::load(config), Settings{});
  EXPECT_TRUE(std::filesystem::is_directory(config));  // created on the way
  EXPECT_TRUE(folder_files(config).empty());
}

// Loading must not rewrite the file in its own layout, which would lose the unknown key.
TEST(SettingsFile, AValidFileIsLoadedAndLeftAlone) {
  TempDir dir;
  const std::string text = R"({"volume": 0.5, "unknownKey": [1]})";
  testing::write_file(dir / "settings.json", text);
  Settings want;
  want.volume = 0.5f;
  want.mic_analysis = MicAnalysis::Classic;  // a file from before the choice keeps its analysis
  EXPECT_EQ(Settings::load(dir.path()), want);
  EXPECT_EQ(folder_files(dir.path()), (FolderFiles{{"settings.json", text}}));
}

// An empty file counts as unreadable, not as missing, so it is kept aside as well. In the third
// case the valid "enabled" must not survive next to the bad volume.
TEST(SettingsFile, AnUnreadableFileIsKeptAsideAndTheDefaultsSavedInItsPlace) {
  const std::string cases[] = {
      "",
      "{\"volume\": 0.5} {}",
      "{\"volume\": \"loud\", \"enabled\": true}",
      "{\"enabled\": true, \"soundMode\": \"fromANewerVersion\"}",
      "{\"volume\": 0.5, \"volume\": 0.6}",
      "\xFF\xFE",
      "{\"bundle\": \"caf\xE9\"}",  // Latin-1, not UTF-8
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // A new folder for each case, because an earlier settings.json.invalid would push the next one
    // to a longer name.
    TempDir dir;
    testing::write_file(dir / "settings.json", text);
    const Settings loaded = Settings::load(dir.path());
    EXPECT_EQ(loaded, Settings{});
    EXPECT_EQ(folder_files(dir.path()), (FolderFiles{{"settings.json.invalid", text}}));

    // What startup does next.
    Settings::save(loaded, dir.path());
    EXPECT_EQ(folder_files(dir.path()),
              (FolderFiles{{"settings.json", settings_file_text(Settings{})},
                           {"settings.json.invalid", text}}));
  }
}

// The first rejected file takes the plain .invalid name; later ones get a suffix after a dash, so
// no rename lands on an existing name.
TEST(SettingsFile, ALaterUnreadableFileNeverReplacesAnEarlierKeptOne) {
  TempDir dir;
  const std::string texts[] = {"first {", "second {", "third {"};
  for (const std::string& text : texts) {
    testing::write_file(dir / "settings.json", text);
    EXPECT_EQ(Settings::load(dir.path()), Settings{});
  }
  // The later two may share a second; then the third carries a counter. Either way each is kept.
  const auto files = folder_files(dir.path());
  // Stops the test on a wrong count, since the lookup by name below needs its entry to exist.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.at("settings.json.invalid"), "first {");
  // Compared as a set of contents, because the suffixes depend on the clock and do not tell which
  // file came second.
  std::set<std::string> later;
  for (const auto& [name, bytes] : files) {
    if (name == "settings.json.invalid") continue;
    EXPECT_TRUE(name.starts_with("settings.json.invalid-")) << name;
    later.insert(bytes);
  }
  EXPECT_EQ(later, (std::set<std::string>{"second {", "third {"}));
}

// The folder is moved as a whole, which frees the name; otherwise the save below could not put a
// file there.
TEST(SettingsFile, AFolderInThePlaceOfTheFileIsKeptAsideWithItsContent) {
  TempDir dir;
  testing::write_file(dir / "settings.json" / "inside.txt", "mine");
  EXPECT_EQ(Settings::load(dir.path()), Settings{});
  EXPECT_EQ(testing::read_file(dir / "settings.json.invalid" / "inside.txt"), "mine");
  Settings::save(Settings{}, dir.path());
  EXPECT_EQ(testing::read_file(dir / "settings.json"), settings_file_text(Settings{}));
}

// Opening a pipe for reading normally blocks until something opens it for writing, so a load that
// just opened the path would hang at startup.
TEST(SettingsFile, ANamedPipeInThePlaceOfTheFileIsKeptAsideWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);
  // A value that differs from the defaults, so the comparison below proves that the load returned
  // and assigned its result.
  Settings loaded;
  loaded.volume = 0.1f;
  EXPECT_TRUE(testing::finishes_without_waiting_on(dir / "settings.json", [&] {
    loaded = Settings::load(dir.path());
  })) << "the load waited for a writer";
  EXPECT_EQ(loaded, Settings{});
  // The pipe itself was moved, not read and replaced by a file.
  EXPECT_EQ(std::filesystem::status(dir / "settings.json.invalid").type(),
            std::filesystem::file_type::fifo);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

// Renaming a temporary file onto settings.json would replace the link with a plain file and leave
// the linked one stale, so the save has to work on the link's target.
TEST(SettingsFile, ALinkedFileIsReadAndWrittenThroughItsLink) {
  TempDir dir;
  Settings stored;
  stored.volume = 0.25f;
  testing::write_file(dir / "dotfiles" / "tamboro.json", settings_file_text(stored));
  std::filesystem::create_directories(dir / "config");
  // A relative target is resolved from the folder holding the link, hence the step up out of
  // config.
  std::filesystem::create_symlink("../dotfiles/tamboro.json", dir / "config" / "settings.json");
  EXPECT_EQ(Settings::load(dir / "config"), stored);
  stored.volume = 0.75f;
  Settings::save(stored, dir / "config");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config" / "settings.json"));
  EXPECT_EQ(testing::read_file(dir / "dotfiles" / "tamboro.json"), settings_file_text(stored));
  EXPECT_EQ(Settings::load(dir / "config"), stored);
}

// The numbers lie inside the ranges normalize_settings keeps, so clamping cannot disturb the
// comparison.
TEST(SettingsFile, SaveThenLoadRoundTripsEveryField) {
  TempDir dir;
  Settings s;
  s.sensitivity = 0.123f;
  s.cooldown_ms = 1234;
  s.volume = 0.33f;
  s.enabled = true;
  s.detection_mode = DetectionMode::Microphone;
  // The path holds a two-byte UTF-8 character, which must come back byte for byte.
  s.sound_mode = SoundMode::custom("/m\xC3\xBCsic");
  s.custom_sound_path = "/m\xC3\xBCsic";
  s.bundle = "mine";
  s.port_rules = {PortRule{PortKind::Ethernet, "x", true, false}};
  s.hide_support_prompt = true;
  // Smart is the default of new settings, yet losing the key would still show, because the reader
  // takes Classic when it is absent.
  s.mic_analysis = MicAnalysis::Smart;
  s.calibration = SlapCalibration{{0.031f, 0.0425f, 0.036f}, MicAnalysis::Strict, 0.0198f};
  Settings::save(s, dir.path());
  EXPECT_EQ(Settings::load(dir.path()), s);
  const auto text = testing::read_file(dir / "settings.json");
  EXPECT_EQ(text.substr(0, 2), "{\n");
  EXPECT_EQ(text.substr(2, text.find('\n', 2) - 2), "  \"sensitivity\": 0.123,");
  EXPECT_EQ(text.back(), '}');
}

TEST(SettingsFile, ASaveThatDiesBeforeItsRenameLeavesTheOldFileWhole) {
  TempDir dir;
  Settings before;
  before.volume = 0.25f;
  Settings::save(before, dir.path());
  Settings after;
  // A path of 1048576 characters makes the new file large, so one cut short would be noticed when
  // it is parsed below.
  after.custom_sound_path = std::string(1 << 20, 'x');

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_die_at_rename = true;
    Settings::save(after, dir.path());
    ::_exit(0);  // not reached: the save dies once its temporary file is written
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code, so this has to hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), kDiedAtRename);

  // The old file is still in place and readable, because only the rename would have replaced it.
  EXPECT_EQ(Settings::load(dir.path()), before);
  // The temporary file it left was complete, which shows the process died after writing it.
  std::size_t temp_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename() == "settings.json") continue;
    ++temp_files;
    EXPECT_EQ(settings_from_text(testing::read_file(entry.path())).value(), after);
  }
  // Also proves that the loop above checked something; with no leftover file it would pass without
  // a single comparison.
  EXPECT_EQ(temp_files, 1u);
  // The next save goes through as usual.
  Settings::save(after, dir.path());
  EXPECT_EQ(Settings::load(dir.path()), after);
}

// Mode 0555 takes away the right to create files in the folder, so the save fails at its first
// step. The outer folder is opened to 0755 so that another user can still reach config.
TEST(SettingsFile, SaveIntoAReadOnlyFolderChangesNothingAndSaysNothing) {
  TempDir dir;
  const auto config = dir / "config";
  Settings before;
  Settings::save(before, config);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(config.c_str(), 0555);

  // Collects the child's standard output and error together, so a message on either one fails the
  // test.
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::dup2(err_pipe[1], STDOUT_FILENO);
    // Permissions do not bind root; run the save as an ordinary user.
    if (::geteuid() == 0) {
      // The group is changed first, since after giving up the root user the process may no longer
      // change it. Exit code 2 reports that this step failed, not the save.
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    }
    Settings changed;
    changed.volume = 0.1f;
    Settings::save(changed, config);
    ::_exit(0);
  }
  ::close(err_pipe[1]);
  std::string output;
  char buf[256];
  // Reading ends when no write end is left open, which is why the parent closes its own first.
  // Draining before waitpid also keeps a child with much output from blocking on a full pipe while
  // the parent waits for it.
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) output.append(buf, n);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "could not drop privileges";

  EXPECT_EQ(output, "");
  EXPECT_EQ(testing::read_file(config / "settings.json"), settings_file_text(before));
  // One entry means that no temporary file was left beside settings.json.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config), {}), 1);
}

}  // namespace
}  // namespace tamboro
