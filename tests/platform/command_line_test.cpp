// The command line of `tamboro`: the app's options, GTK's options passed through, `ctl` and its
// verbs, and every mistake with its exit status.

#include "platform/linux/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamboro::testing {
namespace {

// Checks read_command_line with tables: each entry pairs a list of arguments with the
// LaunchRequest it must give. The tests hand their tables to check, which parses the arguments,
// turns the result and the expected request into text with shown, and compares the two texts.
// Small builders make the expected requests, so an entry states only what differs from the
// defaults or from the usual exit status. The arguments are views of string literals, which
// outlive the table, and the tests share no state.
struct Case {
  std::vector<std::string_view> args;
  LaunchRequest expected;
};

// Two requests count as equal here when their texts are equal, and a failure prints both in
// readable form. A field that is not written into the text is not compared, so a new field of a
// request has to be added here before a test can notice it.
std::string shown(const LaunchRequest& request) {
  // std::visit needs a call operator that accepts each alternative of the variant, so a new kind
  // of request has to get its own overload before this compiles.
  struct {
    std::string operator()(const AppOptions& o) const {
      // The switches print as 0 or 1. An absent window_process prints as "-", which keeps it apart
      // from descriptor 0. The parentheses around the conditional are needed because + binds
      // tighter than ?:.
      return "run automation=" + std::to_string(o.automation) +
             " inspector=" + std::to_string(o.inspector) +
             " background=" + std::to_string(o.background) +
             " window_process=" + (o.window_process ? std::to_string(*o.window_process) : "-") +
             " linger=" + std::to_string(o.window_linger_ms) +
             " tray_wait=" + std::to_string(o.tray_wait_ms);
    }
    std::string operator()(const ControlCall& c) const {
      // The dump keeps the quotes around text, so a value sent as "1" differs from the number 1, a
      // difference the `set` cases depend on.
      return "ctl " + c.request.dump() + (c.json_output ? " --json" : "");
    }
    std::string operator()(const ShowUsage&) const { return "usage"; }
    std::string operator()(const ShowVersion&) const { return "version"; }
    std::string operator()(const UsageError& e) const {
      // The exit status is part of the text, so the right message with the wrong status still
      // fails.
      return "error " + std::to_string(e.exit_status) + ": " + e.text;
    }
  } visitor;
  return std::visit(visitor, request);
}

// The brackets show where each argument ends: "--display", ":1" gives [--display][:1], while the
// single argument "--display=:1" gives [--display=:1]. An empty command line gives an empty text.
std::string joined(const std::vector<std::string_view>& args) {
  std::string out;
  for (auto arg : args) out += "[" + std::string(arg) + "]";
  return out;
}

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing entry of a
// table.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The trace lasts until the end of this pass of the loop, so a failure names the arguments of
    // its own entry and no earlier one.
    SCOPED_TRACE(joined(c.args));
    EXPECT_EQ(shown(read_command_line(c.args)), shown(c.expected));
  }
}

// Mistakes in the app's own options end with status 2. The text is the whole message, including
// its "tamboro: " prefix, as it is compared in full.
UsageError app_error(std::string text) {
  return UsageError{std::move(text), 2};
}

// Mistakes after a leading `ctl` end with status 1.
UsageError control_error(std::string text) {
  return UsageError{std::move(text), 1};
}

// A braced list of key and value pairs becomes a JSON object, so the entries can write the request
// in place.
ControlCall call(Json request, bool json_output = false) {
  return ControlCall{std::move(request), json_output};
}

// The app's options with the named switches on.
AppOptions with(std::initializer_list<bool AppOptions::*> on) {
  // Fields not named keep the defaults of AppOptions, and with({}) gives the plain defaults. The
  // list takes pointers to bool members only, so numbers such as the tray wait are set by the
  // caller afterwards.
  AppOptions options;
  for (auto option : on) options.*option = true;
  return options;
}

// The linger is set in every case, so an entry whose command line leaves it out has to pass the
// default it expects, as the one with 60'000 does.
AppOptions window_process(int fd, int linger_ms, bool automation) {
  AppOptions options = with({});
  options.window_process = fd;
  options.window_linger_ms = linger_ms;
  options.automation = automation;
  return options;
}

// Switches may come in any order and may be repeated. The value after a GTK option is skipped
// whatever it looks like: "ctl" after --class starts no control call, and "--help" after --name
// shows no usage.
TEST(CommandLine, TheAppsOptionsAndGtksOwn) {
  check({
      {{}, AppOptions{}},
      {{"--background"}, with({&AppOptions::background})},
      {{"--automation", "--inspect"}, with({&AppOptions::automation, &AppOptions::inspector})},
      {{"--inspect", "--background", "--inspect"},
       with({&AppOptions::inspector, &AppOptions::background})},
      // GTK takes these later; their values are never read as ours.
      {{"--display", ":1", "--background"}, with({&AppOptions::background})},
      {{"--display=:1", "--class", "ctl", "--name", "--help"}, AppOptions{}},
      {{"--gtk-module", "canberra-gtk-module", "--g-fatal-warnings"}, AppOptions{}},
      {{"--help"}, ShowUsage{}},
      {{"-h"}, ShowUsage{}},
      {{"--version"}, ShowVersion{}},
      {{"--background", "--version"}, ShowVersion{}},
      // How the app starts its settings window's process.
      {{"--window-process=3", "--window-linger=500", "--automation", "--display", ":1"},
       window_process(3, 500, true)},
      {{"--window-process=3"}, window_process(3, 60'000, false)},
      // How long the app waits for a tray before it says there is none (tests shorten it).
      {{"--tray-wait=250", "--background"},
       [] {
         // The tray wait is a number, which with cannot set, so this lambda, called on the spot,
         // fills it in.
         AppOptions options = with({&AppOptions::background});
         options.tray_wait_ms = 250;
         return options;
       }()},
  });
}

// Options are matched whole: a switch takes no "=yes", and "--display-x" does not pass as
// --display. Numbers are too: "5s" is refused, not read as 5, and an empty or negative value is
// refused where shown. `ctl` counts only as the first argument; after --background it is a stray
// word with status 2.
TEST(CommandLine, AnythingElseIsAnErrorThatNamesItAndPointsToHelp) {
  check({
      {{"--bogus"}, app_error("tamboro: unknown option '--bogus' (see tamboro --help)")},
      {{"-x"}, app_error("tamboro: unknown option '-x' (see tamboro --help)")},
      {{"--background=yes"},
       app_error("tamboro: unknown option '--background=yes' (see tamboro --help)")},
      {{"--"}, app_error("tamboro: unknown option '--' (see tamboro --help)")},
      {{"--display-x"}, app_error("tamboro: unknown option '--display-x' (see tamboro --help)")},
      {{"--g-fatal-warnings=1"},
       app_error("tamboro: unknown option '--g-fatal-warnings=1' (see tamboro --help)")},
      {{"settings"}, app_error("tamboro: unexpected argument 'settings' (see tamboro --help)")},
      // The first mistake is reported, before a later --help.
      {{"stray", "--help"}, app_error("tamboro: unexpected argument 'stray' (see tamboro --help)")},
      {{"--background", "ctl", "status"},
       app_error("tamboro: unexpected argument 'ctl' (see tamboro --help)")},
      {{"--display"}, app_error("tamboro: option '--display' needs a value (see tamboro --help)")},
      {{"--window-process=x"},
       app_error("tamboro: option '--window-process=x' needs a descriptor (see tamboro --help)")},
      {{"--window-process=-1"},
       app_error("tamboro: option '--window-process=-1' needs a descriptor (see tamboro --help)")},
      {{"--window-linger="},
       app_error("tamboro: option '--window-linger=' needs milliseconds (see tamboro --help)")},
      {{"--tray-wait=5s"},
       app_error("tamboro: option '--tray-wait=5s' needs milliseconds (see tamboro --help)")},
  });
}

// Whether a value becomes a number depends on the setting: "300" for cooldown is sent as 300, but
// "1" for pack and "2" for analysis stay text. Ranges are not checked here, so a volume of -1 goes
// through. --json is kept beside the request in json_output and is not part of what is sent.
TEST(CommandLine, ControlVerbsBecomeRequests) {
  check({
      {{"ctl", "status"}, call({{"request", "status"}})},
      {{"ctl", "status", "--json"}, call({{"request", "status"}}, true)},
      {{"ctl", "pause"}, call({{"request", "pause"}})},
      {{"ctl", "resume"}, call({{"request", "resume"}})},
      {{"ctl", "test"}, call({{"request", "test"}})},
      {{"ctl", "show"}, call({{"request", "show"}})},
      {{"ctl", "quit"}, call({{"request", "quit"}})},
      {{"ctl", "reset-count"}, call({{"request", "reset-count"}})},
      {{"ctl", "calibrate"}, call({{"request", "calibrate"}})},
      // Numbers go as numbers, anything else as text, for the command to judge.
      {{"ctl", "set", "sensitivity", "0.2"},
       call({{"request", "set"}, {"setting", "sensitivity"}, {"value", 0.2}})},
      {{"ctl", "set", "volume", "-1"},
       call({{"request", "set"}, {"setting", "volume"}, {"value", -1}})},
      {{"ctl", "set", "volume", "loud"},
       call({{"request", "set"}, {"setting", "volume"}, {"value", "loud"}})},
      {{"ctl", "set", "volume", "true"},
       call({{"request", "set"}, {"setting", "volume"}, {"value", "true"}})},
      {{"ctl", "set", "volume", "NaN"},
       call({{"request", "set"}, {"setting", "volume"}, {"value", "NaN"}})},
      {{"ctl", "set", "cooldown", "300"},
       call({{"request", "set"}, {"setting", "cooldown"}, {"value", 300}})},
      {{"ctl", "set", "cooldown", "1e3"},
       call({{"request", "set"}, {"setting", "cooldown"}, {"value", 1000.0}})},
      {{"ctl", "set", "pack", "comboHit"},
       call({{"request", "set"}, {"setting", "pack"}, {"value", "comboHit"}})},
      {{"ctl", "set", "pack", "1"},
       call({{"request", "set"}, {"setting", "pack"}, {"value", "1"}})},
      {{"ctl", "set", "analysis", "strict"},
       call({{"request", "set"}, {"setting", "analysis"}, {"value", "strict"}})},
      {{"ctl", "set", "analysis", "smart"},
       call({{"request", "set"}, {"setting", "analysis"}, {"value", "smart"}})},
      {{"ctl", "set", "analysis", "2"},
       call({{"request", "set"}, {"setting", "analysis"}, {"value", "2"}})},
      // After `ctl`, the app's options are plain words.
      {{"ctl", "set", "pack", "--help"},
       call({{"request", "set"}, {"setting", "pack"}, {"value", "--help"}})},
  });
}

// Verbs are case-sensitive, and of the verbs tried here only `status` takes --json, and only once:
// a second one is an unexpected argument. `set` reports a missing setting, a missing value and a
// surplus value with different messages, and refuses an unknown setting by listing the five it
// knows.
TEST(CommandLine, AControlMistakeEndsWithStatus1) {
  check({
      {{"ctl"}, control_error("tamboro ctl: a verb is missing (see tamboro --help)")},
      {{"ctl", "frobnicate"},
       control_error("tamboro ctl: unknown verb 'frobnicate' (see tamboro --help)")},
      {{"ctl", "--help"}, control_error("tamboro ctl: unknown verb '--help' (see tamboro --help)")},
      {{"ctl", "Status"}, control_error("tamboro ctl: unknown verb 'Status' (see tamboro --help)")},
      {{"ctl", "pause", "now"}, control_error("tamboro ctl: 'pause' takes no argument, not 'now'")},
      {{"ctl", "calibrate", "3"},
       control_error("tamboro ctl: 'calibrate' takes no argument, not '3'")},
      {{"ctl", "quit", "--json"},
       control_error("tamboro ctl: 'quit' takes no argument, not '--json'")},
      {{"ctl", "status", "--yaml"},
       control_error("tamboro ctl: 'status' takes no argument, not '--yaml'")},
      {{"ctl", "status", "--json", "--json"},
       control_error("tamboro ctl: unexpected argument '--json'")},
      {{"ctl", "set"},
       control_error("tamboro ctl: 'set' needs a setting and a value (see tamboro --help)")},
      {{"ctl", "set", "volume"}, control_error("tamboro ctl: 'set volume' needs a value")},
      {{"ctl", "set", "volume", "0.5", "0.6"},
       control_error("tamboro ctl: unexpected argument '0.6'")},
      {{"ctl", "set", "colour", "red"},
       control_error("tamboro ctl: unknown setting 'colour' (sensitivity, volume, cooldown, pack "
                     "or analysis)")},
      {{"ctl", "set", "enabled", "true"},
       control_error("tamboro ctl: unknown setting 'enabled' (sensitivity, volume, cooldown, pack "
                     "or analysis)")},
  });
}

}  // namespace
}  // namespace tamboro::testing
