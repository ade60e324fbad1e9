#pragma once
// What the app is really doing, told wherever the user looks: the page ("detector-state"), the
// tray's tooltip and icon, `tamboro ctl status`, and a desktop notification when detection is
// wanted and has heard nothing for a while.
//
// Threads: the detector thread reports the detector's state, the sound thread whether the output
// opened, the slap handler and the commands the count; anyone may read. Each change is announced
// under the board's lock, so announcements leave in the order of the changes; announcing never
// waits (events and tray changes are queued).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "detector/detector_state.h"
#include "util/json.h"
#include "util/page_events.h"

namespace tamboro {

struct RunStatus {
  DetectorState detector = DetectorState::Paused;
  bool output_ready = true;
  // What the running detector reads: "accelerometer", "microphone", or "" when none runs.
  std::string input;
  friend bool operator==(const RunStatus&, const RunStatus&) = default;
};

// {"state": "listening" | "paused" | "no-microphone", "output": "ready" | "unavailable"}, and
// "input": "accelerometer" | "microphone" while a detector runs: the event's payload and
// `get_detector_state`'s reply.
Json to_json(const RunStatus& status);
// "Tamboro — listening · 12 slaps", "Tamboro — paused", "Tamboro — no microphone", with a second
// line when sounds cannot play.
std::string tray_tooltip(const RunStatus& status, std::uint64_t slap_count);
TrayLook tray_look(const RunStatus& status);

class StatusBoard {
 public:
  explicit StatusBoard(std::shared_ptr<Shell> shell, std::uint64_t slap_count = 0);

  void set_detector(DetectorState state);
  void set_output_ready(bool ready);
  void set_slap_count(std::uint64_t count);
  // What the running detector reads ("" when none runs): for `ctl status` and the diagnostics;
  // the page is told which kind of input it is when that changes.
  void set_device(std::string device);
  std::string device() const;
  // From now on the tray icon shows the status too; it is brought up to date at once.
  void attach_tray(std::shared_ptr<TrayIconHandle> icon);
  // The one desktop notification of a long spell without a microphone.
  void tell_no_microphone();

  RunStatus status() const;

 private:
  void announce_locked(bool to_page);

  const std::shared_ptr<Shell> shell_;
  mutable std::mutex mutex_;
  RunStatus status_;
  std::uint64_t slap_count_;
  std::string device_;
  std::shared_ptr<TrayIconHandle> tray_;
};

}  // namespace tamboro
