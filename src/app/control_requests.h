#pragma once
// What `tamboro ctl` asks of the running copy. Every request is carried out through the page's
// commands (commands.h), so the page and the tray follow a change exactly as they follow the
// page's own.
//
// A request is a JSON object that names itself in "request":
//   status                        the settings `tamboro ctl status` shows, and the slap count
//   pause, resume                 detection off or on
//   test                          the test sound, as the tray's "Test Sound" plays it, once it
//                                 has started ("Failed to play sound: ..." when it cannot)
//   reset-count                   the slap count back to 0
//   set {setting, value}          setting is sensitivity, volume, cooldown, pack or analysis
//   calibrate                     starts a calibration (calibration.h); answers its first progress
//   calibrate-progress            the latest progress of a calibration (null before the first)
//   calibrate-cancel              cancels the calibration that runs; answers its last progress
// A calibration takes up to 20 s, longer than a request may hold the socket: its client starts
// it, then asks for its progress until it ends (and cancels it when it is interrupted); the app
// cancels one whose client has stopped asking (kCalibrationClientSilence). These two are the
// page's start_calibration and get_calibration_progress, told that their client polls.
// Runs on the command thread (page_commands.h), in turn with the page's commands.

#include <array>
#include <string_view>

#include "app/app_state.h"
#include "app/command_reply.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

inline constexpr std::array<std::string_view, 9> kControlRequests = {
    "status",          "pause", "resume",    "test",
    "reset-count",     "set",   "calibrate", "calibrate-progress",
    "calibrate-cancel"};

// The settings `set` changes, by the name `tamboro ctl set` takes.
inline constexpr std::array<std::string_view, 5> kControlSettings = {
    "sensitivity", "volume", "cooldown", "pack", "analysis"};

// The answer to one request: for "status" an object with the keys enabled, detectionMode,
// sensitivity, volume, cooldownMs, soundMode, micAnalysis (their settings-file forms),
// slapCount, detector ("listening", "paused" or "no-microphone"), output ("ready" or
// "unavailable") and device (what the running detector reads, e.g. "accelerometer accel_3d (IIO,
// /dev/iio:device0)" or "microphone (…)"; null when none runs); null for the others. A refused
// value is answered with the command's own error text and changes nothing. A change answers once it
// is written (command_reply.h).
CommandReply answer_control_request(AppState& app, const Json& request);

}  // namespace tamboro
