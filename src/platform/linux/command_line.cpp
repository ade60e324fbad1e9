/*
 * Reads the launch arguments into one LaunchRequest without acting on any of them. A first
 * argument of "ctl" hands the rest to read_control, which builds the JSON request for the running
 * copy; otherwise a single pass fills AppOptions. Every mistake comes back as a UsageError, and
 * the first one met ends the reading.
 */
#include "platform/linux/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "app/control_requests.h"

namespace tamboro {
namespace {

constexpr std::string_view kHint = " (see tamboro --help)";

// GTK's options, which gtk_init_check takes out of the arguments later; whether each takes a value.
struct ToolkitOption {
  std::string_view name;
  bool takes_value;
};
constexpr std::array<ToolkitOption, 5> kToolkitOptions = {{
    {"--display", true},
    {"--class", true},
    {"--name", true},
    {"--gtk-module", true},
    {"--g-fatal-warnings", false},
}};

// Accepts the bare name or name=value. "--display=:1" matches because '=' follows the name,
// "--displays" does not, and "--g-fatal-warnings=1" does not either, since that option takes no
// value. The result points into the constant table, so it stays valid.
const ToolkitOption* toolkit_option(std::string_view arg) {
  for (const ToolkitOption& option : kToolkitOptions) {
    if (arg == option.name) return &option;
    if (option.takes_value && arg.starts_with(option.name) && arg.size() > option.name.size() &&
        arg[option.name.size()] == '=')
      return &option;
  }
  return nullptr;
}

UsageError app_error(std::string text) {
  return UsageError{"tamboro: " + std::move(text) + std::string(kHint), 2};
}

// Unlike app_error this adds no hint; callers append kHint where the help would list the right
// choices.
UsageError control_error(std::string text) {
  return UsageError{"tamboro ctl: " + std::move(text), 1};
}

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// A number from 0 to 2^31 - 1 written in decimal digits alone.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so "12ms" is refused by the end check,
  // and 2147483648 by the overflow error. It does read a minus sign: "-0" would pass as 0 without
  // the look at text[0]. The test for empty text has to come first, as text[0] needs a character.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
      text[0] == '-' || text[0] == '+')
    return std::nullopt;
  return value;
}

// The value as the commands take it: a number where the text is one (so that the command, not
// this parser, judges it), else the text itself.
Json setting_value(std::string_view setting, std::string_view text) {
  // The names of packs and analyses stay text even if they look like numbers. For the other
  // settings "0.2" becomes a number, while "loud" (not JSON) and "true" (JSON, but no number) are
  // sent as strings for the command to refuse or take.
  if (setting != "pack" && setting != "analysis")
    if (auto number = parse_json_document(text); number && number->is_number()) return *number;
  return std::string(text);
}

LaunchRequest read_set(std::span<const std::string_view> args) {
  if (args.empty()) return control_error("'set' needs a setting and a value" + std::string(kHint));
  const std::string_view setting = args[0];
  // The setting is checked before the count of arguments, so a misspelt name is reported even when
  // its value is missing too. The message lists the settings by hand: a change to kControlSettings
  // needs one here as well.
  if (std::ranges::find(kControlSettings, setting) == kControlSettings.end())
    return control_error("unknown setting " + quoted(setting) +
                         " (sensitivity, volume, cooldown, pack or analysis)");
  if (args.size() < 2) return control_error("'set " + std::string(setting) + "' needs a value");
  if (args.size() > 2) return control_error("unexpected argument " + quoted(args[2]));
  return ControlCall{
      Json{{"request", "set"}, {"setting", setting}, {"value", setting_value(setting, args[1])}}};
}

LaunchRequest read_control(std::span<const std::string_view> args) {
  if (args.empty()) return control_error("a verb is missing" + std::string(kHint));
  const std::string_view verb = args[0];
  const auto rest = args.subspan(1);
  if (verb == "set") return read_set(rest);
  // Verbs sent as they are, with no arguments in the request. "set" is handled above because it
  // carries a setting and a value.
  constexpr std::array<std::string_view, 8> kPlainVerbs = {
      "status", "pause", "resume", "test", "show", "quit", "reset-count", "calibrate"};
  if (std::ranges::find(kPlainVerbs, verb) == kPlainVerbs.end())
    return control_error("unknown verb " + quoted(verb) + std::string(kHint));
  ControlCall call{Json{{"request", verb}}};
  // "--json" counts only directly after "status". With any other word there, or after another
  // verb, control falls to the check below, which names the word: "pause now" gives "'pause' takes
  // no argument, not 'now'".
  if (verb == "status" && !rest.empty() && rest[0] == "--json") {
    call.json_output = true;
    if (rest.size() > 1) return control_error("unexpected argument " + quoted(rest[1]));
    return call;
  }
  if (!rest.empty())
    return control_error(quoted(verb) + " takes no argument, not " + quoted(rest[0]));
  return call;
}

}  // namespace

LaunchRequest read_command_line(std::span<const std::string_view> args) {
  // Only the first place counts: in "--background ctl" the word is a stray argument and an error.
  if (!args.empty() && args[0] == "ctl") return read_control(args.subspan(1));
  AppOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Arguments are taken in order, so help or the version wins over mistakes that come after it
    // but not over those before it.
    if (arg == "--help" || arg == "-h") return ShowUsage{};
    if (arg == "--version") return ShowVersion{};
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--inspect") {
      options.inspector = true;
    } else if (arg == "--background") {
      options.background = true;
    } else if (arg.starts_with("--window-process=")) {
      // An empty value, as in "--window-process=", is refused by whole_number; without the '=' the
      // argument doesn't match here and ends as an unknown option. When an option is repeated, the
      // last value stands.
      const auto fd = whole_number(arg.substr(arg.find('=') + 1));
      if (!fd) return app_error("option " + quoted(arg) + " needs a descriptor");
      options.window_process = *fd;
    } else if (arg.starts_with("--window-linger=")) {
      const auto ms = whole_number(arg.substr(arg.find('=') + 1));
      if (!ms) return app_error("option " + quoted(arg) + " needs milliseconds");
      options.window_linger_ms = *ms;
    } else if (arg.starts_with("--tray-wait=")) {
      const auto ms = whole_number(arg.substr(arg.find('=') + 1));
      if (!ms) return app_error("option " + quoted(arg) + " needs milliseconds");
      options.tray_wait_ms = *ms;
    } else if (const ToolkitOption* gtk = toolkit_option(arg)) {
      // Steps over a value given as its own argument: for "--display :1" the index moves on to
      // ":1", which would otherwise be a stray argument. With "--display=:1" arg differs from the
      // name, so && stops before ++i and nothing is skipped. The value itself isn't examined, so
      // "--name --help" takes "--help" as the name.
      if (gtk->takes_value && arg == gtk->name && ++i == args.size())
        return app_error("option " + quoted(arg) + " needs a value");
    } else if (arg.starts_with("-")) {
      return app_error("unknown option " + quoted(arg));
    } else {
      return app_error("unexpected argument " + quoted(arg));
    }
  }
  return options;
}

std::string_view usage_text() {
  // The view refers to a string literal, so it never dangles. Verbs, settings and ranges are
  // written out by hand here and must be kept in step with the parser and the commands.
  return R"(Usage: tamboro [OPTION...]
       tamboro ctl VERB [ARGUMENT...]

Hears a slap on the laptop through the microphone and answers with a sound.

Options:
  --background     start with the settings window hidden (the tray, or another
                   launch, shows it)
  --automation     let WebKitWebDriver drive the settings window
  --inspect        turn on the web inspector of the settings window
  -h, --help       show this help and exit
  --version        show the version and exit
GTK's own options, such as --display DISPLAY, are passed on to GTK.

Control of the running copy, tamboro ctl VERB:
  status [--json]        the settings and the slap count (--json: one JSON object)
  pause, resume          turn slap detection off or on
  test                   play the test sound
  show                   bring up the settings window
  quit                   end the running copy
  set sensitivity VALUE  a threshold from 0.01 to 0.5: lower hears softer slaps
  set volume VALUE       0 to 1
  set cooldown MS        100 to 2000 milliseconds between two sounds
  set pack NAME          sexy, halo, pain, comboHit, evilLaugh, fart or shuffle
  set analysis NAME      classic; strict (ignores voices and music); or smart (tells
                         slaps from voices, music and typing)
  reset-count            set the slap count back to 0
  calibrate              listen for 3 slaps and set the sensitivity just below the
                         softest of them (Ctrl+C cancels; detection must be on)
Exit status of ctl: 0 done, 1 refused, misused, cancelled or timed out,
2 Tamboro is not running.
)";
}

}  // namespace tamboro
