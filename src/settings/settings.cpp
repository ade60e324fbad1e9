#include "settings/settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "util/files.h"
#include "util/keep_aside.h"
#include "util/log.h"

namespace tamboro {
namespace {

constexpr std::string_view kSettingsFileName = "settings.json";

Result<float> read_float(const Json& v, const char* key) {
  if (!v.is_number()) return fail(std::string("invalid type for `") + key + "`: expected a number");
  return json_to_float(v);
}

Result<bool> read_bool(const Json& v, const char* key) {
  if (!v.is_boolean())
    return fail(std::string("invalid type for `") + key + "`: expected a boolean");
  return v.get<bool>();
}

Result<std::string> read_string(const Json& v, const char* key) {
  if (!v.is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
  return v.get<std::string>();
}

// Reads one field into `out` when the key is present; an absent key keeps the default.
template <class T, class Reader>
Result<void> read_field(const Json& object, const char* key, T& out, Reader reader) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  TAMBORO_TRY(value, reader(*it, key));
  out = std::move(*value);
  return {};
}

// The stored record; nothing when there is no file; the reason when it cannot be read or holds
// no valid record.
Result<std::optional<Settings>> read_settings_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) {
    std::error_code ignored;
    if (std::filesystem::symlink_status(path, ignored).type() ==
        std::filesystem::file_type::not_found)
      return std::nullopt;
    return fail(text.error());
  }
  TAMBORO_TRY(settings, settings_from_text(*text));
  return std::optional(std::move(*settings));
}

}  // namespace

Json to_json(const Settings& s) {
  Json out = Json::object();
  out["sensitivity"] = json_float(s.sensitivity);
  out["cooldownMs"] = s.cooldown_ms;
  out["volume"] = json_float(s.volume);
  out["enabled"] = s.enabled;
  out["detectionMode"] = to_json(s.detection_mode);
  out["soundMode"] = to_json(s.sound_mode);
  out["customSoundPath"] = s.custom_sound_path ? Json(*s.custom_sound_path) : Json(nullptr);
  out["bundle"] = s.bundle;
  Json rules = Json::array();
  for (const auto& rule : s.port_rules) rules.push_back(to_json(rule));
  out["portRules"] = std::move(rules);
  out["hideSupportPrompt"] = s.hide_support_prompt;
  out["micAnalysis"] = to_json(s.mic_analysis);
  if (s.calibration) out["calibration"] = to_json(*s.calibration);
  return out;
}

std::string settings_file_text(const Settings& s) {
  return dump_json(to_json(s), true);
}
std::string settings_compact_text(const Settings& s) {
  return dump_json(to_json(s), false);
}

Result<Settings> settings_from_json(const Json& object) {
  if (!object.is_object()) return fail("invalid type: expected a settings object");
  Settings s;
  s.mic_analysis = kUnstoredMicAnalysis;
  auto cooldown = [](const Json& v, const char* key) -> Result<std::uint64_t> {
    if (!is_unsigned_integer(v))
      return fail(std::string("invalid value for `") + key + "`: expected an unsigned integer");
    return v.get<std::uint64_t>();
  };
  auto detection = [](const Json& v, const char*) { return detection_mode_from_json(v); };
  auto analysis = [](const Json& v, const char*) { return mic_analysis_from_json(v); };
  auto sound = [](const Json& v, const char*) { return sound_mode_from_json(v); };
  auto custom_path = [](const Json& v, const char* key) -> Result<std::optional<std::string>> {
    if (v.is_null()) return std::optional<std::string>{};
    TAMBORO_TRY(path, read_string(v, key));
    return std::optional(std::move(*path));
  };
  auto calibration = [](const Json& v, const char*) -> Result<std::optional<SlapCalibration>> {
    if (v.is_null()) return std::optional<SlapCalibration>{};
    TAMBORO_TRY(read, slap_calibration_from_json(v));
    return std::optional(std::move(*read));
  };
  auto rules = [](const Json& v, const char* key) -> Result<std::vector<PortRule>> {
    if (!v.is_array()) return fail(std::string("invalid type for `") + key + "`: expected a list");
    std::vector<PortRule> out;
    for (const auto& item : v) {
      TAMBORO_TRY(rule, port_rule_from_json(item));
      out.push_back(std::move(*rule));
    }
    return out;
  };

  for (auto result : {read_field(object, "sensitivity", s.sensitivity, read_float),
                      read_field(object, "cooldownMs", s.cooldown_ms, cooldown),
                      read_field(object, "volume", s.volume, read_float),
                      read_field(object, "enabled", s.enabled, read_bool),
                      read_field(object, "detectionMode", s.detection_mode, detection),
                      read_field(object, "soundMode", s.sound_mode, sound),
                      read_field(object, "customSoundPath", s.custom_sound_path, custom_path),
                      read_field(object, "bundle", s.bundle, read_string),
                      read_field(object, "portRules", s.port_rules, rules),
                      read_field(object, "hideSupportPrompt", s.hide_support_prompt, read_bool),
                      read_field(object, "micAnalysis", s.mic_analysis, analysis),
                      read_field(object, "calibration", s.calibration, calibration)}) {
    if (!result) return fail(result.error());
  }
  return s;
}

Result<Settings> settings_from_text(std::string_view text) {
  TAMBORO_TRY(document, parse_json_document(text));
  return settings_from_json(*document);
}

void normalize_settings(Settings& s) {
  s.cooldown_ms = std::clamp(s.cooldown_ms, kMinCooldownMs, kMaxCooldownMs);

  // An out-of-range threshold goes back to the default rather than to the edge, and the old
  // default of 0.08 is moved to the current one.
  if (s.sensitivity > kMaxSensitivity) s.sensitivity = kDefaultSensitivity;
  if (std::fabs(s.sensitivity - 0.08f) < 0.001f) s.sensitivity = kDefaultSensitivity;
  if (s.sensitivity < kMinSensitivity) s.sensitivity = kMinSensitivity;

  if (s.volume < 0.0f) s.volume = 0.0f;
  if (s.volume > 1.0f) s.volume = 1.0f;

  // A calibration's numbers are what it measured and set: held in their ranges, never replaced.
  if (s.calibration) {
    for (float& level : s.calibration->levels) level = std::clamp(level, 0.0f, 1.0f);
    s.calibration->sensitivity =
        std::clamp(s.calibration->sensitivity, kMinSensitivity, kMaxSensitivity);
  }
}

SoundMode effective_sound_mode(const Settings& s) {
  if (s.sound_mode.is_custom() && s.custom_sound_path)
    return SoundMode::custom(*s.custom_sound_path);
  return s.sound_mode;
}

std::filesystem::path Settings::config_path(const std::filesystem::path& config_dir) {
  (void)ensure_directory(config_dir);  // a failure shows in the read or write that follows
  return config_dir / kSettingsFileName;
}

Settings Settings::load(const std::filesystem::path& config_dir) {
  const auto path = config_path(config_dir);
  auto settings = read_settings_file(path);
  if (settings) return settings->value_or(Settings{});

  // The caller saves the defaults over this file at once, so it is moved aside first. A rename
  // rather than a copy: it is atomic and cheap, works even when the bytes cannot be read, and
  // frees the name so no later save can touch the kept bytes. A rename that fails almost always
  // means the folder refuses changes, and then the save fails too; the line says so either way.
  std::string line = "Settings file unreadable, using the defaults: ";
  line += settings.error();
  auto kept = keep_aside(path, std::chrono::system_clock::now());
  if (kept) {
    line += "; kept it as '";
    line += kept->string();
    line += "'";
  } else {
    line += "; could not move it aside, so it may be overwritten: ";
    line += kept.error();
  }
  log_line(line);
  return Settings{};
}

Result<void> Settings::save(const Settings& settings, const std::filesystem::path& config_dir) {
  auto written = write_file_atomically(config_path(config_dir), settings_file_text(settings));
  if (!written) return fail("Failed to save settings: " + written.error());
  return {};
}

}  // namespace tamboro
