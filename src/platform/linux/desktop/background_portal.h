#pragma once
// Running in the background through the desktop portal (org.freedesktop.portal.Background on
// org.freedesktop.portal.Desktop), for an app inside a sandbox (Flatpak): the desktop, which
// limits what sandboxed apps do without a window, learns that Tamboro means to and why, and the
// portal is also how it starts at login. The portal sets the app's autostart entry at every
// request, so an app of the host never asks it. Where no portal offers it, nothing happens.
//
// Every D-Bus call is asynchronous and bounded: the portal's version is asked with a short
// limit, the request with a longer one, and the answer (which may wait on the user's choice in a
// dialog of the desktop) is given up after kBackgroundAnswerLimit. Main (GLib) thread only.

#include <chrono>
#include <functional>
#include <string>

namespace tamboro {

inline constexpr auto kBackgroundAnswerLimit = std::chrono::minutes(2);
// The reason the portal shows the user.
inline constexpr const char* kBackgroundReason =
    "Tamboro listens for slaps while its window is closed";

struct BackgroundAnswer {
  enum class Outcome {
    NoPortal,  // no portal on the bus, or none with the Background interface
    Answered,  // the portal answered; `background` and `autostart` say what it allowed
    Failed,    // the request failed, or no answer came in time; `why` says so
  };
  Outcome outcome = Outcome::NoPortal;
  bool background = false;
  bool autostart = false;
  std::string why;
};

// Asks to run in the background, starting at login (with --background) when `autostart`.
// `done` (may be empty) is called once, on the main thread.
void request_background(bool autostart, std::function<void(const BackgroundAnswer&)> done);

// Whether the app runs inside a sandbox (Flatpak: /.flatpak-info, or FLATPAK_ID in the
// environment), where the portal is its way to run without a window and to start at login.
bool inside_sandbox();

}  // namespace tamboro
