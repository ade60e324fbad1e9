#pragma once
// What a launch of `tamboro` is asked to do, read from its arguments before anything else starts:
// no display is needed and GTK is not touched for help, the version, `ctl` or a mistake.
//
// GTK's own options (--display, --class, --name, --gtk-module, --g-fatal-warnings) are let
// through for gtk_init_check to take; any other unknown option or stray argument is an error.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/linux/ctl/control_call.h"

namespace tamboro {

// Run the app.
struct AppOptions {
  bool automation = false;  // --automation: WebKitWebDriver may drive the window
  bool inspector = false;   // --inspect: the web inspector
  bool background = false;  // --background: the window stays hidden until asked for
  // --window-process=FD: run as the settings window's process of the app at the other end of the
  // socket FD (settings_window_process.h). Not for people: the app starts it so.
  std::optional<int> window_process;
  // --window-linger=MS: how long a hidden window's process stays (tests shorten it).
  int window_linger_ms = 60'000;
  // --tray-wait=MS: how long after the start the app waits for a panel that shows tray icons
  // before it tells the user, once, that it runs without one (tests shorten it).
  int tray_wait_ms = 5'000;
  friend bool operator==(const AppOptions&, const AppOptions&) = default;
};

struct ShowUsage {
  friend bool operator==(const ShowUsage&, const ShowUsage&) = default;
};
struct ShowVersion {
  friend bool operator==(const ShowVersion&, const ShowVersion&) = default;
};

// A mistake on the command line: the one line to print on standard error and the exit status
// (2 for the app's options, 1 for a `ctl` verb or its arguments).
struct UsageError {
  std::string text;
  int exit_status = 2;
  friend bool operator==(const UsageError&, const UsageError&) = default;
};

using LaunchRequest = std::variant<AppOptions, ControlCall, ShowUsage, ShowVersion, UsageError>;

// `args` are the arguments after the program's name.
LaunchRequest read_command_line(std::span<const std::string_view> args);

// The text of --help.
std::string_view usage_text();

}  // namespace tamboro
