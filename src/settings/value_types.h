#pragma once
// The small value types held in the settings record, with their fixed orders and JSON forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// The sensitivity, an rms threshold (lower hears softer slaps): its default and its one range.
inline constexpr float kDefaultSensitivity = 0.075f;
inline constexpr float kMinSensitivity = 0.01f;
inline constexpr float kMaxSensitivity = 0.5f;
// The cooldown: its default and its one range (the page's slider, its setter, `ctl` and the
// normalisation).
inline constexpr std::uint64_t kDefaultCooldownMs = 750;
inline constexpr std::uint64_t kMinCooldownMs = 100;
inline constexpr std::uint64_t kMaxCooldownMs = 2000;

enum class DetectionMode { Microphone, Accelerometer };

// How the microphone's sound is judged: the classic loudness and spikiness tests, the strict
// analysis that also tells a slap from a voice or music that starts loudly, or the smart analysis
// that judges the shape of each onset with a classifier trained on recorded hits and backgrounds.
enum class MicAnalysis { Classic, Strict, Smart };
inline constexpr std::array<MicAnalysis, 3> kMicAnalyses = {
    MicAnalysis::Classic, MicAnalysis::Strict, MicAnalysis::Smart};
// The analysis of new settings: the one with the best figures on recordings it was not fitted on
// (docs/detection.md).
inline constexpr MicAnalysis kDefaultMicAnalysis = MicAnalysis::Smart;
// What a settings file without the key means: it was written before the choice existed, when every
// slap was judged by the classic analysis, and keeps it.
inline constexpr MicAnalysis kUnstoredMicAnalysis = MicAnalysis::Classic;

// A sound pack. The first seven carry nothing; `Custom` carries a folder path (maybe empty).
struct SoundMode {
  enum class Kind { Sexy, Halo, Pain, ComboHit, EvilLaugh, Fart, Shuffle, Custom };

  Kind kind = Kind::Sexy;
  std::string path;  // meaningful for Custom only

  static SoundMode fixed(Kind kind) { return SoundMode{kind, {}}; }
  static SoundMode custom(std::string path) { return SoundMode{Kind::Custom, std::move(path)}; }
  // A pack from a name typed by a person (trimmed, any case) and the custom pack's folder.
  // Defined with the sound catalogue.
  static Result<SoundMode> from_parts(std::string_view name, std::optional<std::string> folder);
  bool is_custom() const { return kind == Kind::Custom; }
  friend bool operator==(const SoundMode&, const SoundMode&) = default;
};

enum class PortKind { Charging, UsbStorage, ExternalDisplay, Ethernet, ThunderboltDock };

// Every kind in its fixed order; lists of kinds are always formed in this order.
inline constexpr std::array<PortKind, 5> kPortKinds = {
    PortKind::Charging, PortKind::UsbStorage, PortKind::ExternalDisplay, PortKind::Ethernet,
    PortKind::ThunderboltDock};

struct PortRule {
  PortKind kind = PortKind::Charging;
  std::string bundle = "default";
  bool on_connect = false;
  bool on_disconnect = false;
  friend bool operator==(const PortRule&, const PortRule&) = default;
};

// The default rule of a kind: bundle "default", both switches off.
PortRule default_port_rule(PortKind kind);
// One default rule per kind, in kind order.
std::vector<PortRule> default_port_rules();

std::string_view json_name(DetectionMode mode);
std::string_view json_name(MicAnalysis analysis);
std::string_view json_name(PortKind kind);
std::string_view port_kind_label(PortKind kind);
// The JSON name of a pack without data ("custom" for Custom).
std::string_view json_name(SoundMode::Kind kind);

Json to_json(DetectionMode mode);
Json to_json(MicAnalysis analysis);
Json to_json(const SoundMode& mode);
Json to_json(PortKind kind);
Json to_json(const PortRule& rule);

// Strict readers: exact, case-sensitive names. A plain value may be written as its bare name or
// as an object whose only member is that name holding null.
Result<DetectionMode> detection_mode_from_json(const Json& value);
Result<MicAnalysis> mic_analysis_from_json(const Json& value);
Result<SoundMode> sound_mode_from_json(const Json& value);
Result<PortKind> port_kind_from_json(const Json& value);
Result<PortRule> port_rule_from_json(const Json& value);

}  // namespace tamboro
