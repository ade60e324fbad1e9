#pragma once
// The persisted settings record, its JSON forms, its file and its normalisation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/slap_calibration.h"
#include "settings/value_types.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

inline constexpr float kDefaultVolume = 0.8f;

// Fields in the order of their keys in every JSON form. The defaults are the first-launch values.
struct Settings {
  float sensitivity = kDefaultSensitivity;
  std::uint64_t cooldown_ms = kDefaultCooldownMs;
  float volume = kDefaultVolume;
  bool enabled = false;
  DetectionMode detection_mode = DetectionMode::Accelerometer;
  SoundMode sound_mode = SoundMode::fixed(SoundMode::Kind::Sexy);
  std::optional<std::string> custom_sound_path;
  std::string bundle = "default";
  std::vector<PortRule> port_rules = default_port_rules();
  bool hide_support_prompt = false;
  MicAnalysis mic_analysis = kDefaultMicAnalysis;
  // What the last calibration learnt; written only when there is one, so a file of someone who
  // never calibrated keeps its layout.
  std::optional<SlapCalibration> calibration;

  friend bool operator==(const Settings&, const Settings&) = default;

  // The settings file inside the configuration folder; creates the folder on the way (a failure
  // to create it shows later as a failed write).
  static std::filesystem::path config_path(const std::filesystem::path& config_dir);
  // The stored record, or the defaults when the file is missing, unreadable or invalid. A file
  // that exists but yields no record is first moved aside (`settings.json.invalid`, or a
  // time-stamped name when that is taken) with one line on standard error saying why and where.
  static Settings load(const std::filesystem::path& config_dir);
  // Writes the record whole, through a temporary file and a rename; fails with "Failed to save
  // settings: <reason>" and leaves the file as it was.
  static Result<void> save(const Settings& settings, const std::filesystem::path& config_dir);
};

Json to_json(const Settings& settings);
// Indented with two spaces, no line end after the closing brace: the file layout.
std::string settings_file_text(const Settings& settings);
// One line: the layout of command results and events.
std::string settings_compact_text(const Settings& settings);

// Reads a record from an already-parsed object: listed keys must hold their forms, absent keys
// take their defaults, unknown keys are skipped. Any wrong form fails the whole record.
Result<Settings> settings_from_json(const Json& value);
// Reads a whole document (one object, nothing after it, no key twice) into a record.
Result<Settings> settings_from_text(std::string_view text);

// The clamps applied at startup, by the tray's pause and resume, and when a whole record is saved.
void normalize_settings(Settings& settings);

// The pack the sound manager is told to play: `sound_mode`, except that Custom takes
// `custom_sound_path` as its folder when one is stored.
SoundMode effective_sound_mode(const Settings& settings);

}  // namespace tamboro
