#pragma once
// Teaching the detector the user's slap. Calibration listens for three slaps with the sensitivity
// at the bottom of its range (so that soft slaps are heard too), with the user's analysis and
// cooldown; then it sets the sensitivity a margin below the softest of them, keeps what it learnt
// in the settings ("calibration", settings/slap_calibration.h), saves and announces them as any
// change, and starts detection again on them.
//
// While it listens, its slaps go to it alone (its detector Start carries a handler of its own):
// none is counted, and none is answered with a sound, which the microphone would hear and, at
// that sensitivity, take for the next slap. The level meter runs on as ever. Cancelled, timed
// out (after kCalibrationTimeLimit) or interrupted by another change to detection (a pause, a new
// sensitivity, analysis, cooldown or mode, a saved record), it leaves the settings, the count and
// the values detection runs with as they were. A calibration started by `tamboro ctl`, whose
// client asks for its progress every 100 ms, is also cancelled once no such request has come for
// kCalibrationClientSilence: its client is gone (a closed terminal, a killed process), and the
// slaps it would swallow belong to detection again; the log says so once ("Calibration
// cancelled: `tamboro ctl calibrate` has not asked for its progress for 2000 ms"). One started from
// the settings page, which follows the events and asks nothing, runs to its end. It refuses to
// start while detection is paused (resuming by itself would undo the user's choice), while no
// microphone delivers, and while one already runs.
//
// Each step goes to the page as a "calibration-progress" event and is kept for `ctl` to ask for:
//   {"session": n, "state": "listening" | "heard" | "done" | "cancelled" | "timed-out" | "failed",
//    "heard": n, "needed": 3, "sensitivity": x, "error": text}
// with "sensitivity" once it is set and "error" when it failed. "done" comes once the new
// settings are written; "failed" says why they could not be (the new sensitivity is in effect all
// the same, as after any change that could not be saved).
//
// Threads: the commands and every step run on the command thread (page_commands.h), the one that
// changes the settings: a slap goes there from the capture thread, and the time-out is work queued
// there for its time. The session and the last progress are each kept under a lock of their own,
// held only for a change or a copy.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_reply.h"
#include "app/shell.h"
#include "util/json.h"
#include "util/locked.h"
#include "util/page_events.h"

namespace tamboro {

inline constexpr int kCalibrationSlaps = 3;
inline constexpr std::chrono::seconds kCalibrationTimeLimit{20};
// How long a calibration started by `tamboro ctl` runs without a progress request before the app
// takes its client for gone and cancels it. The client asks every 100 ms, so this is twenty missed
// requests, far more than a busy machine delays one (a request waiting behind a long command on
// the command thread still counts, see calibration.cpp); and it is short enough that the user's
// next slaps after closing the terminal are counted and answered again.
inline constexpr std::chrono::seconds kCalibrationClientSilence{2};
// The sensitivity set is this share of the softest slap's level. Just under 1/√2: the classic
// analysis measures whole buffers, and a slap that falls across two of them measures at least
// 1/√2 of what it does in one, so a slap as loud as the softest is heard wherever it falls.
inline constexpr float kCalibrationMargin = 0.7f;
// The least time between two slaps it takes, whatever the cooldown: one slap is never two.
inline constexpr std::uint64_t kCalibrationSpacingMs = 300;

enum class CalibrationStage { Listening, Heard, Done, Cancelled, TimedOut, Failed };

struct CalibrationProgress {
  std::uint64_t session = 0;
  CalibrationStage stage = CalibrationStage::Listening;
  int heard = 0;
  std::optional<float> sensitivity;
  std::string error;
  friend bool operator==(const CalibrationProgress&, const CalibrationProgress&) = default;
};

// The event's payload, as above.
Json to_json(const CalibrationProgress& progress);

// The sensitivity for the levels of the slaps heard: kCalibrationMargin × the softest, on the step
// of the page's slider at or below it (so that the page shows it exactly and its Save keeps it),
// within the sensitivity's range. Nothing for no levels.
std::optional<float> calibrated_sensitivity(std::span<const float> levels);

// Who started a calibration, and so how it is followed: the settings page follows its events;
// `tamboro ctl` asks for its progress every 100 ms and is gone when it stops asking.
enum class CalibrationClient { Page, Ctl };

// The calibration's state in the app.
struct CalibrationSession {
  std::uint64_t id = 0;  // of the latest session, counted from 1
  bool running = false;
  std::vector<float> levels;  // of the slaps heard so far
  // Whether its client asks for its progress (CalibrationClient::Ctl), and when it last did.
  bool polled = false;
  std::chrono::steady_clock::time_point last_poll{};
};

struct Calibration {
  Locked<CalibrationSession> session;
  Locked<std::optional<CalibrationProgress>> last;  // the latest progress of any session
  // How long a session listens; set (by tests) before the first start, read on the command thread.
  std::chrono::milliseconds time_limit = kCalibrationTimeLimit;
  // How long a polled session goes without a progress request before it is cancelled; the same.
  std::chrono::milliseconds client_silence_limit = kCalibrationClientSilence;
};

struct AppState;

// The commands. The answer to a start is its first progress ("listening"); to a cancel, the
// progress it ends with, or the last one when none runs (null before the first); the same for
// `calibration_progress`. A request for the progress by `tamboro ctl` (CalibrationClient::Ctl)
// tells a session it started that its client is still there; the page's tells nothing.
CommandReply start_calibration(AppState& app, CalibrationClient client = CalibrationClient::Page);
CommandReply cancel_calibration(AppState& app);
CommandReply calibration_progress(AppState& app,
                                  CalibrationClient client = CalibrationClient::Page);

// Ends a running calibration, as cancelled, without touching the detector: whoever calls it is
// about to start or stop detection with other values. Command thread.
void interrupt_calibration(AppState& app);

}  // namespace tamboro
