#include "detector/detector_service.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "detector/accel/accel_detector.h"
#include "detector/mic/mic_detector.h"
#include "util/log.h"

namespace tamboro {
namespace {

using Clock = std::chrono::steady_clock;

DetectorValues values_of(const DetectorCmd::Start& cmd) {
  return {cmd.sensitivity, cmd.cooldown_ms, cmd.analysis};
}

ActiveDetector start_microphone(const DetectorCmd::Start& cmd,
                                const std::shared_ptr<const SlapHandler>& on_slap,
                                const DetectorSet& detectors, const StreamLostHandler& on_lost,
                                bool quiet) {
  auto started = detectors.microphone->start(values_of(cmd), on_slap, on_lost);
  if (started) return std::move(*started);
  if (!quiet) log_line("Failed to start microphone detector: " + started.error());
  return {};
}

// What a start brought up, and whether it is the accelerometer.
struct Started {
  ActiveDetector detector;
  bool accelerometer = false;
};

// Starts what a Start asks for; a failure is logged unless `quiet` (a retry).
Started start_for_mode(const DetectorCmd::Start& cmd,
                       const std::shared_ptr<const SlapHandler>& on_slap,
                       const DetectorSet& detectors, const StreamLostHandler& on_lost, bool quiet) {
  if (cmd.mode == DetectionMode::Accelerometer) {
    auto started = detectors.accelerometer->start(values_of(cmd), on_slap, on_lost);
    if (started) return {std::move(*started), true};
    if (!quiet) {
      log_line("Accelerometer detector unavailable: " + started.error());
      log_line("No accelerometer found, using mic");
    }
  }
  return {start_microphone(cmd, on_slap, detectors, on_lost, quiet), false};
}

// How often a stream that has not delivered yet is looked at, and one that delivers.
constexpr std::chrono::milliseconds kFirstBufferPoll{50};
constexpr std::chrono::milliseconds kDeliveringPoll{1000};

class Service {
 public:
  Service(Receiver<DetectorCmd> commands, std::shared_ptr<const SlapHandler> on_slap,
          DetectorSet detectors, std::chrono::milliseconds first_retry, LevelHandler on_level,
          DetectorWatch watch)
      : commands_(std::move(commands)),
        on_slap_(std::move(on_slap)),
        detectors_(std::move(detectors)),
        on_level_(std::move(on_level)),
        watch_(std::move(watch)),
        first_retry_(first_retry),
        retry_delay_(first_retry) {
    // The stream's error handler tells this thread through its own queue, without keeping it.
    on_lost_ = [self = commands_.weak_sender()] { self.send(DetectorCmd::StreamLost{}); };
  }

  void run() {
    for (;;) {
      const std::optional<Clock::time_point> wake = next_wake();
      auto cmd = wake ? commands_.recv_until(*wake) : commands_.recv();
      if (cmd) {
        handle(*cmd);
      } else if (commands_.closed()) {
        break;
      } else {
        const auto now = Clock::now();
        if (retry_at_ && now >= *retry_at_) retry();
        if (check_at_ && now >= *check_at_) check_delivery(now);
        if (alert_at_ && now >= *alert_at_) alert();
        if (level_at_ && now >= *level_at_) read_level();
        if (recheck_at_ && now >= *recheck_at_) recheck();
        if (settle_at_ && now >= *settle_at_) {
          settle_at_.reset();
          recheck();
        }
        if (input_settle_at_ && now >= *input_settle_at_) input_settled();
      }
      keep_arrival_watch();
      keep_input_watch();
    }
    inputs_.reset();
    running_.stop();
  }

 private:
  // The earliest of the timers that are set; nothing when none is.
  std::optional<Clock::time_point> next_wake() {
    const bool metering = show_level_ && on_level_ && running_.meter() != nullptr;
    if (!metering) {
      level_at_.reset();
      level_sends_.reset();
    } else if (!level_at_) {
      level_at_ = Clock::now() + kLevelInterval;
    }
    std::optional<Clock::time_point> wake;
    for (const auto& at :
         {retry_at_, check_at_, alert_at_, level_at_, recheck_at_, settle_at_, input_settle_at_})
      if (at && (!wake || *at < *wake)) wake = at;
    return wake;
  }

  void read_level() {
    const auto now = Clock::now();
    level_at_ = now + kLevelInterval;
    InputLevelMeter* meter = running_.meter();
    if (!meter) return;
    const std::optional<InputLevel> level = meter->take();
    if (level && level_sends_.should_send(*level, now)) on_level_(*level);
  }

  void handle(const DetectorCmd& cmd) {
    if (const auto* changed = std::get_if<DetectorCmd::DevicesChanged>(&cmd.value)) {
      devices_changed(*changed);
      return;
    }
    if (const auto* changed = std::get_if<DetectorCmd::InputsChanged>(&cmd.value)) {
      inputs_changed(*changed);
      return;
    }
    if (const auto* show = std::get_if<DetectorCmd::ShowLevel>(&cmd.value)) {
      show_level_ = show->wanted;
      return;
    }
    if (std::holds_alternative<DetectorCmd::StreamLost>(cmd.value)) {
      // A late report from a stream already replaced changes nothing.
      if (!wanted_ || !running_.running() || running_.healthy()) return;
      if (on_accelerometer_) {
        // Its stream has said so in a line of its own; the microphone takes over at once.
        running_.stop();
        on_accelerometer_ = false;
        running_ = start_microphone(*wanted_, wanted_on_slap_, detectors_, on_lost_, false);
        after_start();
        return;
      }
      lose_stream();
      return;
    }
    // Either command first stops what runs, so at most one stream is ever open.
    running_.stop();
    check_at_.reset();
    retry_at_.reset();
    input_settle_at_.reset();
    input_news_waiting_ = false;
    wanted_.reset();
    wanted_on_slap_.reset();
    if (const auto* start = std::get_if<DetectorCmd::Start>(&cmd.value)) {
      wanted_ = *start;
      wanted_on_slap_ = cmd.on_slap ? cmd.on_slap : on_slap_;
      retry_delay_ = first_retry_;
      take(start_for_mode(*start, wanted_on_slap_, detectors_, on_lost_, false));
      if (running_.running()) {
        after_start();
      } else {
        report(DetectorState::NoMicrophone);
        retry_at_ = Clock::now() + retry_delay_;
        tell_device();
      }
    } else {
      on_accelerometer_ = false;
      recheck_at_.reset();
      report(DetectorState::Paused);
      tell_device();
    }
  }

  void take(Started started) {
    running_ = std::move(started.detector);
    on_accelerometer_ = started.accelerometer;
  }

  // A detector runs, or should: its delivery is watched, who asks is told what it reads, and the
  // microphone that stands in for the accelerometer looks out for it to come (back).
  void after_start() {
    recheck_at_.reset();
    tell_device();
    if (!running_.running()) {
      report(DetectorState::NoMicrophone);
      retry_later();
      return;
    }
    watch_delivery();
  }

  // The microphone stands in for the accelerometer that is wanted.
  bool standing_in() const {
    return wanted_ && wanted_->mode == DetectionMode::Accelerometer && !on_accelerometer_ &&
           running_.running();
  }

  // While the microphone stands in, the accelerometer is watched for (or, without a watch, looked
  // for now and then); otherwise neither.
  void keep_arrival_watch() {
    if (!standing_in()) {
      arrivals_.reset();
      recheck_at_.reset();
      settle_at_.reset();
      return;
    }
    if (arrivals_ || recheck_at_) return;
    if (!watch_unavailable_) {
      auto watch = detectors_.accelerometer->watch_arrivals(
          [self = commands_.weak_sender()](ArrivalNews news) {
            self.send(DetectorCmd::DevicesChanged{news == ArrivalNews::WatchEnded});
          });
      if (watch) {
        arrivals_ = std::move(*watch);
        return;
      }
      fall_back_to_looking(watch.error());
    }
    if (watch_.accelerometer_recheck.count() > 0)
      recheck_at_ = Clock::now() + watch_.accelerometer_recheck;
  }

  void fall_back_to_looking(const std::string& why) {
    watch_unavailable_ = true;
    log_line("Accelerometer arrivals cannot be watched (" + why + "): looking for it every " +
             std::to_string(watch_.accelerometer_recheck.count()) +
             " ms while the microphone stands in");
  }

  void devices_changed(const DetectorCmd::DevicesChanged& changed) {
    if (changed.watch_ended) {
      arrivals_.reset();
      if (!watch_unavailable_) fall_back_to_looking("the watch ended");
      return;
    }
    if (!arrivals_) return;  // a late word from a watch already gone
    // A burst of arrivals (a dock's devices) costs one look now and one once they have settled.
    if (!settle_at_) recheck();
    if (standing_in()) settle_at_ = Clock::now() + watch_.arrival_settle;
  }

  void recheck() {
    recheck_at_.reset();
    if (!standing_in()) return;
    if (!detectors_.accelerometer->find_device()) return;
    // At most one stream is open: the microphone goes before the accelerometer starts, and
    // comes back when it cannot.
    running_.stop();
    check_at_.reset();
    auto started = detectors_.accelerometer->start(values_of(*wanted_), wanted_on_slap_, on_lost_);
    if (started) {
      take({std::move(*started), true});
    } else {
      on_accelerometer_ = false;
      running_ = start_microphone(*wanted_, wanted_on_slap_, detectors_, on_lost_, false);
    }
    after_start();
  }

  void tell_device() {
    const std::string& device = running_.device();
    if (device == told_device_) return;
    told_device_ = device;
    if (watch_.on_device) watch_.on_device(device);
  }

  void retry() {
    retry_at_.reset();
    if (!wanted_) return;
    // A watch that could not be had, or ended, is asked for again before the try, so that a
    // microphone that comes after this try is heard of.
    inputs_unwatched_ = false;
    keep_input_watch();
    if (!start_again()) retry_later();
  }

  // Starts what is wanted, quietly; true once it runs.
  bool start_again() {
    take(start_for_mode(*wanted_, wanted_on_slap_, detectors_, on_lost_, true));
    if (!running_.running()) return false;
    log_line("Slap detection runs again");
    retry_at_.reset();
    after_start();
    return true;
  }

  // While detection is wanted and nothing runs, news of a microphone has it tried at once; the
  // back-off's timer goes on beside it, and alone where there is no news to be had.
  void keep_input_watch() {
    if (!wanted_ || running_.running()) {
      inputs_.reset();
      inputs_unwatched_ = false;
      told_inputs_unwatched_ = false;
      input_settle_at_.reset();
      input_news_waiting_ = false;
      return;
    }
    if (inputs_ || inputs_unwatched_) return;
    auto watch = detectors_.microphone->watch_arrivals([self = commands_.weak_sender(),
                                                        queued = input_news_queued_,
                                                        watch = ++inputs_watch_](ArrivalNews news) {
      const bool ended = news == ArrivalNews::WatchEnded;
      // A storm of news waits on the queue as one word: the thread is woken once for it.
      if (!ended && queued->exchange(true, std::memory_order_acq_rel)) return;
      self.send(DetectorCmd::InputsChanged{watch, ended});
    });
    if (watch) {
      inputs_ = std::move(*watch);
      return;
    }
    inputs_unwatched(watch.error());
  }

  // Until the next retry asks again, the timer alone tries; said once while nothing runs.
  void inputs_unwatched(const std::string& why) {
    inputs_unwatched_ = true;
    if (told_inputs_unwatched_) return;
    told_inputs_unwatched_ = true;
    log_line("Microphone arrivals cannot be watched (" + why + "): trying again after each wait");
  }

  void inputs_changed(const DetectorCmd::InputsChanged& changed) {
    if (changed.watch_ended) {
      if (!inputs_ || changed.watch != inputs_watch_) return;  // a watch already gone
      inputs_.reset();
      inputs_unwatched("the watch ended");
      return;
    }
    // From here on, news is a word of its own. A late word from a watch already replaced is
    // news all the same.
    input_news_queued_->store(false, std::memory_order_release);
    if (!wanted_ || running_.running()) return;
    if (input_settle_at_) {
      input_news_waiting_ = true;
      return;
    }
    try_on_news();
  }

  // One try for news now, and at most one more once `input_settle` has passed, for news that
  // came meanwhile. A failed try leaves the back-off as it was.
  void try_on_news() {
    input_news_waiting_ = false;
    input_settle_at_ = Clock::now() + watch_.input_settle;
    start_again();
  }

  void input_settled() {
    input_settle_at_.reset();
    if (input_news_waiting_ && wanted_ && !running_.running()) try_on_news();
  }

  // The stream that runs failed or went silent: it goes, and a new one is tried later. One that
  // delivered starts the back-off again; one that never did waits longer each time.
  void lose_stream() {
    running_.stop();
    check_at_.reset();
    recheck_at_.reset();
    on_accelerometer_ = false;
    tell_device();
    if (delivered_) retry_delay_ = first_retry_ / 2;
    report(DetectorState::NoMicrophone);
    retry_later();
  }

  void retry_later() {
    retry_delay_ = std::clamp(retry_delay_ * 2, first_retry_, first_retry_ * 30);
    retry_at_ = Clock::now() + retry_delay_;
  }

  // A stream that has just started is listening once its buffers arrive. One that cannot be
  // watched (it measures nothing, or delivers only when its values change) is taken at its word.
  void watch_delivery() {
    delivered_ = false;
    if (!running_.watched_for_stalls()) {
      report(DetectorState::Listening);
      return;
    }
    // Each stream has a meter of its own, counting from 0: buffers that came before this look
    // count too.
    const auto now = Clock::now();
    buffers_seen_ = 0;
    progress_at_ = now;
    check_at_ = now + kFirstBufferPoll;
  }

  void check_delivery(Clock::time_point now) {
    check_at_.reset();
    InputLevelMeter* meter = running_.meter();
    if (!meter || !running_.watched_for_stalls()) return;
    if (const std::uint64_t buffers = meter->buffers(); buffers != buffers_seen_) {
      buffers_seen_ = buffers;
      progress_at_ = now;
      delivered_ = true;
      report(DetectorState::Listening);
    } else if (watch_.stall_after.count() > 0 && now - progress_at_ >= watch_.stall_after) {
      log_line((on_accelerometer_ ? "Accelerometer stalled: no readings for "
                                  : "Audio input stalled: no sound data for ") +
               std::to_string(watch_.stall_after.count()) + " ms");
      lose_stream();
      return;
    }
    check_at_ = now + (delivered_ ? kDeliveringPoll : kFirstBufferPoll);
  }

  void report(DetectorState state) {
    if (state == DetectorState::Listening) {
      alert_at_.reset();
      alerted_ = false;
    } else if (state == DetectorState::NoMicrophone) {
      if (!alerted_ && !alert_at_ && watch_.deaf_alert_after.count() > 0)
        alert_at_ = Clock::now() + watch_.deaf_alert_after;
    } else {
      alert_at_.reset();
    }
    if (state == state_) return;
    state_ = state;
    if (watch_.on_state) watch_.on_state(state);
  }

  void alert() {
    alert_at_.reset();
    if (state_ != DetectorState::NoMicrophone) return;
    alerted_ = true;
    if (watch_.on_long_deaf) watch_.on_long_deaf();
  }

  Receiver<DetectorCmd> commands_;
  std::shared_ptr<const SlapHandler> on_slap_;
  DetectorSet detectors_;
  StreamLostHandler on_lost_;
  LevelHandler on_level_;
  DetectorWatch watch_;
  bool show_level_ = false;
  std::optional<Clock::time_point> level_at_;
  LevelSendFilter level_sends_{kLevelLongestGap, kLevelInterval};
  const std::chrono::milliseconds first_retry_;
  std::chrono::milliseconds retry_delay_;
  std::optional<DetectorCmd::Start> wanted_;  // what runs, or should, while detection is on
  std::shared_ptr<const SlapHandler> wanted_on_slap_;  // and where its slaps go
  ActiveDetector running_;                             // empty at first, and after a failed start
  std::optional<Clock::time_point> retry_at_;
  bool on_accelerometer_ = false;                // the running detector reads the accelerometer
  std::optional<Clock::time_point> recheck_at_;  // without a watch: when to look for it again
  std::unique_ptr<ArrivalWatch> arrivals_;       // while the microphone stands in for it
  std::optional<Clock::time_point> settle_at_;   // after an arrival: when to look once more
  bool watch_unavailable_ = false;               // its arrivals cannot be watched here
  std::string told_device_;                      // what `on_device` was told last
  // The capture's news of microphones, while detection is wanted and nothing runs: the watch and
  // which it is, whether a word of it waits on the queue, whether none is to be had now and that
  // was said, and after news, when the next may bring a try and whether some came meanwhile.
  std::unique_ptr<ArrivalWatch> inputs_;
  std::uint64_t inputs_watch_ = 0;
  std::shared_ptr<std::atomic<bool>> input_news_queued_ = std::make_shared<std::atomic<bool>>();
  bool inputs_unwatched_ = false;
  bool told_inputs_unwatched_ = false;
  std::optional<Clock::time_point> input_settle_at_;
  bool input_news_waiting_ = false;

  DetectorState state_ = DetectorState::Paused;
  // The watch on the running stream: the buffers counted at the last look, when they last grew,
  // whether any came at all, and when to look again.
  std::uint64_t buffers_seen_ = 0;
  Clock::time_point progress_at_;
  bool delivered_ = false;
  std::optional<Clock::time_point> check_at_;
  // The word about a long spell without a microphone: when it is due, and whether it was said.
  std::optional<Clock::time_point> alert_at_;
  bool alerted_ = false;
};

}  // namespace

DetectorSet default_detectors(std::shared_ptr<AudioCapture> capture) {
  return {std::make_shared<MicDetector>(std::move(capture)),
          std::make_shared<AccelerometerDetector>()};
}

Result<DetectorHandle::Owner> DetectorHandle::spawn(SlapHandler on_slap, DetectorSet detectors,
                                                    std::chrono::milliseconds first_retry,
                                                    LevelHandler on_level, DetectorWatch watch) {
  auto handler = std::make_shared<const SlapHandler>(std::move(on_slap));
  return Owner::start("tamboro-detect",
                      [handler = std::move(handler), detectors = std::move(detectors), first_retry,
                       on_level = std::move(on_level),
                       watch = std::move(watch)](Receiver<DetectorCmd> commands) mutable {
                        // The handlers and the capture go with the service, not with the owner.
                        Service(std::move(commands), std::move(handler), std::move(detectors),
                                first_retry, std::move(on_level), std::move(watch))
                            .run();
                      });
}

}  // namespace tamboro
