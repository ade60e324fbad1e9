/*
 * Translates the small settings values between their enums, their JSON names and the names people
 * type. The name tables are the shared state: writing indexes a table by the enum's number, and
 * reading searches the same table and casts the position found back to the enum. A table must
 * therefore keep the order of its enum. Sound modes and port rules build on this with checks of
 * their own, since a custom pack carries a folder and a rule is a whole object.
 */
#include "settings/value_types.h"

#include <optional>

#include "util/text.h"

namespace tamboro {
namespace {

// Position is meaning here: Microphone is 0 and Accelerometer is 1 in the enum, so swapping these
// two names would silently swap the stored modes.
constexpr std::array<std::string_view, 2> kDetectionNames = {"microphone", "accelerometer"};
constexpr std::array<std::string_view, 3> kMicAnalysisNames = {"classic", "strict", "smart"};
// "custom" has to stay last: sound_mode_from_json drops the final name by passing size() - 1,
// because that pack cannot be read from a bare name.
constexpr std::array<std::string_view, 8> kSoundNames = {"sexy",      "halo", "pain",    "comboHit",
                                                         "evilLaugh", "fart", "shuffle", "custom"};
constexpr std::array<std::string_view, 5> kPortNames = {"charging", "usbStorage", "externalDisplay",
                                                        "ethernet", "thunderboltDock"};
// Indexed by PortKind like kPortNames above, so both tables change together when a kind is added.
// These are display texts; the readers do not accept them.
constexpr std::array<std::string_view, 5> kPortLabels = {
    "Charging / power", "USB storage / pendrive", "HDMI / external display", "LAN / ethernet",
    "Thunderbolt / dock"};

// `count` may be smaller than the table, which keeps a trailing name out of the message. For the
// three analyses the result reads `classic`, `strict`, `smart`. A `count` above N would read past
// the array.
template <std::size_t N>
std::string accepted_list(const std::array<std::string_view, N>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// The name of a unit variant: a bare string, or an object {name: null}. Nothing when the value
// has neither shape.
std::optional<std::string> unit_variant_name(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The size test comes before begin(), so an empty object is never dereferenced. {"classic":
  // null} yields "classic", while {"classic": 1} yields nothing.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return value.begin().key();
  return std::nullopt;
}

// Finds `name` among the first `count` names; fails with an error listing what is accepted.
template <std::size_t N>
Result<std::size_t> variant_index(const Json& value, const std::array<std::string_view, N>& names,
                                  std::size_t count, std::string_view what) {
  auto name = unit_variant_name(value);
  if (!name) return fail("invalid type for " + std::string(what) + ": expected a variant name");
  // Compared exactly, without trimming or case folding: "smart" gives 2, "Smart" ends in the error
  // below. The index returned is always below `count`, which is what makes the callers' casts to
  // an enum valid.
  for (std::size_t i = 0; i < count; ++i)
    if (names[i] == *name) return i;
  return fail("unknown variant `" + *name + "`, expected one of " + accepted_list(names, count));
}

}  // namespace

// The name is trimmed and lowercased once, then compared with lowercase keys, so " ComboHit "
// becomes "combohit" and matches. Both spellings of the two-word packs are needed: the underscore
// form is the folder key of the catalogue, the joined form is the lowercased JSON name.
Result<SoundMode> SoundMode::from_parts(std::string_view name, std::optional<std::string> folder) {
  // A name that is not UTF-8 cannot be trimmed as text; it matches nothing either way.
  const std::string key = ascii_lowercase(is_valid_utf8(name) ? trim_whitespace(name) : name);
  if (key == "sexy") return fixed(SoundMode::Kind::Sexy);
  if (key == "halo") return fixed(SoundMode::Kind::Halo);
  if (key == "pain") return fixed(SoundMode::Kind::Pain);
  if (key == "fart") return fixed(SoundMode::Kind::Fart);
  if (key == "shuffle") return fixed(SoundMode::Kind::Shuffle);
  if (key == "combo_hit" || key == "combohit") return fixed(SoundMode::Kind::ComboHit);
  if (key == "evil_laugh" || key == "evillaugh") return fixed(SoundMode::Kind::EvilLaugh);
  // The folder is kept exactly as given, untrimmed. With none given the path is empty, which
  // has_chosen_folder in the catalogue treats as no folder chosen. For the other packs `folder` is
  // ignored.
  if (key == "custom") return custom(folder.value_or(std::string{}));
  return fail("Unknown sound mode " + quote_excerpt(key));
}

PortRule default_port_rule(PortKind kind) {
  return PortRule{kind, "default", false, false};
}

std::vector<PortRule> default_port_rules() {
  std::vector<PortRule> rules;
  for (PortKind kind : kPortKinds) rules.push_back(default_port_rule(kind));
  return rules;
}

// There is no range check in this lookup or the ones below, so the argument must be one of the
// enum's own values.
std::string_view json_name(DetectionMode mode) {
  return kDetectionNames[static_cast<std::size_t>(mode)];
}
std::string_view json_name(MicAnalysis analysis) {
  return kMicAnalysisNames[static_cast<std::size_t>(analysis)];
}
std::string_view json_name(PortKind kind) {
  return kPortNames[static_cast<std::size_t>(kind)];
}
std::string_view port_kind_label(PortKind kind) {
  return kPortLabels[static_cast<std::size_t>(kind)];
}
std::string_view json_name(SoundMode::Kind kind) {
  return kSoundNames[static_cast<std::size_t>(kind)];
}

Json to_json(DetectionMode mode) {
  return json_name(mode);
}
Json to_json(MicAnalysis analysis) {
  return json_name(analysis);
}
Json to_json(PortKind kind) {
  return json_name(kind);
}

Json to_json(const SoundMode& mode) {
  // Custom is the one mode written as an object, {"custom": "<folder>"}, so that the folder
  // travels with the name. An empty folder is written too and reads back as Custom.
  if (mode.is_custom()) return Json{{"custom", mode.path}};
  return json_name(mode.kind);
}

// The four keys must match those port_rule_from_json asks for, since it refuses a rule that lacks
// one.
Json to_json(const PortRule& rule) {
  Json out = Json::object();
  out["kind"] = to_json(rule.kind);
  out["bundle"] = rule.bundle;
  out["onConnect"] = rule.on_connect;
  out["onDisconnect"] = rule.on_disconnect;
  return out;
}

Result<DetectionMode> detection_mode_from_json(const Json& value) {
  TAMBORO_TRY(i, variant_index(value, kDetectionNames, kDetectionNames.size(), "DetectionMode"));
  return static_cast<DetectionMode>(*i);
}

Result<MicAnalysis> mic_analysis_from_json(const Json& value) {
  TAMBORO_TRY(i, variant_index(value, kMicAnalysisNames, kMicAnalysisNames.size(), "MicAnalysis"));
  return static_cast<MicAnalysis>(*i);
}

Result<PortKind> port_kind_from_json(const Json& value) {
  TAMBORO_TRY(i, variant_index(value, kPortNames, kPortNames.size(), "PortKind"));
  return static_cast<PortKind>(*i);
}

Result<SoundMode> sound_mode_from_json(const Json& value) {
  // Custom carries data, so only its object form with a string reads.
  if (value.is_object() && value.size() == 1 && value.begin().key() == "custom") {
    // {"custom": null} has the shape of a plain variant, so it is caught here and gets an error
    // about the missing string.
    if (!value.begin().value().is_string())
      return fail("invalid type for SoundMode::Custom: expected a string");
    return SoundMode::custom(value.begin().value().get<std::string>());
  }
  // A bare "custom" is a known name without its folder, so it gets its own message instead of
  // being reported as unknown.
  if (value.is_string() && value.get<std::string>() == "custom")
    return fail("invalid type: unit variant, expected newtype variant `custom`");
  // Seven of the eight names are searched, so the error for an unknown name does not offer
  // "custom" as a plain choice.
  TAMBORO_TRY(i, variant_index(value, kSoundNames, kSoundNames.size() - 1, "SoundMode"));
  return SoundMode::fixed(static_cast<SoundMode::Kind>(*i));
}

// Members are checked in the order kind, bundle, onConnect, onDisconnect, and the first failure
// decides the error. Members with other names are ignored. The bundle may be any string, even an
// empty one.
Result<PortRule> port_rule_from_json(const Json& value) {
  if (!value.is_object()) return fail("invalid type for PortRule: expected an object");
  auto member = [&](const char* key) -> Result<const Json*> {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    return &*it;
  };
  TAMBORO_TRY(kind_member, member("kind"));
  TAMBORO_TRY(kind, port_kind_from_json(**kind_member));
  // These are placeholders: each remaining field is overwritten below or the read fails, so the
  // defaults of PortRule never stand in for a missing key.
  PortRule rule{*kind, {}, false, false};

  TAMBORO_TRY(bundle, member("bundle"));
  if (!(*bundle)->is_string()) return fail("invalid type for `bundle`: expected a string");
  rule.bundle = (*bundle)->get<std::string>();

  // Each key is paired with the address of its field, so both switches share one check. Only true
  // and false pass; 0 and 1 are refused.
  for (auto [key, field] :
       {std::pair{"onConnect", &rule.on_connect}, std::pair{"onDisconnect", &rule.on_disconnect}}) {
    TAMBORO_TRY(flag, member(key));
    if (!(*flag)->is_boolean())
      return fail(std::string("invalid type for `") + key + "`: expected a boolean");
    *field = (*flag)->get<bool>();
  }
  return rule;
}

}  // namespace tamboro
