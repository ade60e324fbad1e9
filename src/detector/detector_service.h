#pragma once
// The detector service: one thread ("tamboro-detect") that owns at most one running detector and
// obeys commands.
//
// `Start` always restarts (the running detector is stopped, a fresh one with a fresh warm-up is
// started); `Stop` stops it. Choosing the accelerometer on a machine without one runs the
// microphone detector instead, with two lines. An accelerometer that goes while it runs hands over
// to the microphone at once (its stream writes one line); while the microphone stands in for it,
// the accelerometer detector's arrival watch runs (util/arrival_watch.h): each arrival it reports
// has the accelerometer looked for at once and once more `arrival_settle` later (udev's rules give
// a new device its files and permissions just after announcing it), and it takes over again once
// found. Nothing is looked for between arrivals. Where there is no watch to be had (no udev events
// in a container), or it ends, one line says so and the accelerometer is looked for every
// `accelerometer_recheck` instead.
//
// A failed start is logged; like a stream that fails while detection is wanted (the microphone
// unplugged, the sound server restarted), it is tried again after 1 s, then 2, 4 … up to every
// 30 s until it runs, quietly, with one line once it does. Meanwhile the microphone detector's
// arrival watch runs (the capture's news of inputs): news that a microphone may have come has it
// tried at once, and news that comes within `input_settle` of that try brings one more try once
// that has passed, however much of it there is. Where the news cannot be had (no sound server to
// ask), or it ends, one line says so, the back-off's timer alone tries, and each of its tries asks
// for the news again first. When the owner is destroyed and the last handle is gone, the thread
// stops the running detector and ends.
//
// The state it is really in (detector_state.h) is reported at every change: `Paused` after a
// `Stop`; `NoMicrophone` when a start fails, a stream fails, or a running stream that delivers
// steadily (the microphone, an IIO accelerometer; not an input-device one, which reports only
// changes) delivers no buffer for `stall_after` (it is then released and started again like a
// failed one); `Listening` once buffers arrive, or at once for a stream that is not watched. A
// stream that never delivers makes the wait before each new try grow; one that delivered starts the
// back-off again from the beginning. Detection wanted and deaf for `deaf_alert_after` is reported
// once, and again only after it has listened in between.
//
// The level meter: while it is wanted (`ShowLevel` true: the page is in view) and a detector
// runs, the thread takes the running stream's level ten times a second and hands the level
// handler the readings that change what the meter draws, and one at least every second however
// still the room is (input_level.h). Otherwise it waits for commands alone, with no timer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "audio/audio_capture.h"
#include "detector/detector.h"
#include "detector/detector_state.h"
#include "settings/value_types.h"
#include "util/result.h"
#include "util/worker.h"

namespace tamboro {

struct DetectorCmd {
  struct Start {
    DetectionMode mode = DetectionMode::Microphone;
    float sensitivity = kDefaultSensitivity;
    std::uint64_t cooldown_ms = kDefaultCooldownMs;
    MicAnalysis analysis = MicAnalysis::Classic;
  };
  struct Stop {};
  // Whether the level meter is wanted.
  struct ShowLevel {
    bool wanted = false;
  };
  // Sent by the running detector's stream when it fails; the service's own.
  struct StreamLost {};
  // Sent by the accelerometer's arrival watch: one may have come, or the watch ended.
  struct DevicesChanged {
    bool watch_ended = false;
  };
  // Sent by the microphone's arrival watch (the `watch`-th the service made): a microphone may
  // have come, or the watch ended.
  struct InputsChanged {
    std::uint64_t watch = 0;
    bool watch_ended = false;
  };

  DetectorCmd(Start start) : value(start) {}     // NOLINT: a command is one of the variants
  DetectorCmd(Stop stop) : value(stop) {}        // NOLINT
  DetectorCmd(ShowLevel show) : value(show) {}   // NOLINT
  DetectorCmd(StreamLost lost) : value(lost) {}  // NOLINT
  DetectorCmd(DevicesChanged changed) : value(changed) {}  // NOLINT
  DetectorCmd(InputsChanged changed) : value(changed) {}   // NOLINT
  DetectorCmd(Start start, std::shared_ptr<const SlapHandler> handler)
      : value(start), on_slap(std::move(handler)) {}

  std::variant<Start, Stop, ShowLevel, StreamLost, DevicesChanged, InputsChanged> value;
  // With a Start: where the slaps of the detector it starts go instead of the service's handler
  // (none: the service's). Calibration listens this way, so that no slap of its stream is counted
  // or answered and no slap of another stream reaches it.
  std::shared_ptr<const SlapHandler> on_slap;
};

// Called on the detector thread with each reading of the level meter.
using LevelHandler = std::function<void(const InputLevel& level)>;

// How often the level meter is read while it is wanted: ten times a second, as a level meter
// needs; each reading the page draws costs a frame in two processes.
inline constexpr std::chrono::milliseconds kLevelInterval{100};
// The longest time between two readings handed on while the meter runs: the page shows an idle
// meter after 1500 ms without one. A steady level (a quiet room) costs one reading a second.
inline constexpr std::chrono::milliseconds kLevelLongestGap{1000};

// Who is told of the service's state, on the detector thread, and how soon a stream counts as
// stalled. A zero duration switches that watch off.
struct DetectorWatch {
  std::function<void(DetectorState state)> on_state;  // at every change
  std::function<void()> on_long_deaf;                 // once per spell without a microphone
  std::chrono::milliseconds stall_after{0};
  std::chrono::milliseconds deaf_alert_after{0};
  // What the running detector reads (ActiveDetector::device), at every change; empty when none.
  std::function<void(const std::string& device)> on_device = {};
  // Only where the accelerometer's arrivals cannot be watched: while the microphone stands in
  // for it, how often to look whether it has come (back); zero: never.
  std::chrono::milliseconds accelerometer_recheck{0};
  // After an arrival, when to look once more.
  std::chrono::milliseconds arrival_settle{1000};
  // After news of a microphone brought a try, how long further news waits for the next: a
  // server announces a source a moment before it becomes the default (a policy or a mixer picks
  // it), and a storm of news costs at most four tries a second.
  std::chrono::milliseconds input_settle{250};
};

// The app's watch: a stream silent for 2 s is lost; 10 s without a microphone is worth a word;
// without arrival events, a missing accelerometer is looked for every 3 s (a listing of two
// device classes: cheap, but not free for weeks on end, hence the events).
inline constexpr std::chrono::milliseconds kStreamStallAfter{2000};
inline constexpr std::chrono::milliseconds kDeafAlertAfter{10000};
inline constexpr std::chrono::milliseconds kAccelerometerRecheck{3000};

// The detectors a `Start` can choose from.
struct DetectorSet {
  std::shared_ptr<Detector> microphone;
  std::shared_ptr<Detector> accelerometer;
};

// The microphone detector on this capture, and the accelerometer detector.
DetectorSet default_detectors(std::shared_ptr<AudioCapture> capture);

// The sending end of the service's queue; cheap to copy. Sends never block and are dropped once
// the thread has ended.
class DetectorHandle {
 public:
  using Owner = Worker<DetectorCmd>;

  // Starts the service thread, or fails with the system's text. `first_retry` is the wait before
  // a failed stream is started again; it doubles up to 30 times as long. News of a microphone
  // does not wait for it.
  static Result<Owner> spawn(SlapHandler on_slap, DetectorSet detectors,
                             std::chrono::milliseconds first_retry = std::chrono::seconds(1),
                             LevelHandler on_level = {}, DetectorWatch watch = {});

  DetectorHandle() = default;  // sends nowhere
  explicit DetectorHandle(const Owner& owner) : sender_(owner.sender()) {}

  void send(DetectorCmd cmd) const { sender_.send(std::move(cmd)); }
  void start(DetectionMode mode, float sensitivity, std::uint64_t cooldown_ms,
             MicAnalysis analysis = MicAnalysis::Classic) const {
    send(DetectorCmd::Start{mode, sensitivity, cooldown_ms, analysis});
  }
  void stop() const { send(DetectorCmd::Stop{}); }
  void show_level(bool wanted) const { send(DetectorCmd::ShowLevel{wanted}); }
  // A sender that does not keep the thread alive: for those who outlive the app's state (the
  // shell's window watch).
  WeakSender<DetectorCmd> weak() const { return sender_.weak(); }

 private:
  Sender<DetectorCmd> sender_{nullptr};
};

}  // namespace tamboro
