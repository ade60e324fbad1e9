#pragma once
// The settings window in a process of its own. The window, its web engine and its web processes
// cost about 200 MB while they run; an app that sits in the tray for weeks should not keep that
// after the user has closed the window. So the app starts a window process (this program, run
// with --window-process) when the window is first asked for, and that process ends once the
// window has been hidden for a while; the next showing starts a fresh one, whose page asks for
// everything anew. The app itself never maps WebKit.
//
// Between the two runs a MessageChannel (message_channel.h). From the window process:
//   {"command": NAME, "args": {…}, "id": N}   a page's command, answered with
//                                             {"reply": N, "result": …} or {"reply": N, "error":
//                                             "…"}
//   {"shown": true|false}                     the window was shown or hidden
//   {"quit": true}                            the user asked to quit (Ctrl+Q)
// To the window process: {"event": NAME, "payload": …}, {"show": true}, {"hide": true}.
// Main (GTK) thread only, on both sides.

#include <chrono>
#include <filesystem>

#include "platform/linux/window_host/settings_view.h"
#include "util/unique_fd.h"

namespace tamboro {

// How the app starts its window process: the program (empty: this one) and how long a hidden
// window's process lingers before it ends.
struct WindowProcessOptions {
  std::filesystem::path program;
  std::chrono::milliseconds linger = std::chrono::seconds(60);
};

// A MakeSettingsView whose views run the window in a process of their own.
MakeSettingsView settings_window_process(WindowProcessOptions process);

// The window process's side: makes the window through the module (settings_view_loader.h) and
// serves it over `app`, until the app goes or the window has been hidden for `linger`. GTK must
// be initialised. Returns the process's exit status.
int run_window_process(UniqueFd app, SettingsWindowOptions options,
                       std::chrono::milliseconds linger);

}  // namespace tamboro
