/*
 * Runs a calibration in the running copy from the terminal and reports it as it goes.
 * run_calibration starts it, then polls; each answer goes through CalibrationFollower::follow,
 * which turns it into a Step, and show prints the step and hands back an exit status once there is
 * one. A signal only sets a flag, which the polling loop reads in order to send the cancel request
 * itself.
 */
#include "platform/linux/ctl/control_calibration.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "app/calibration.h"
#include "platform/linux/ctl/control_call.h"
#include "platform/linux/ctl/control_client.h"
#include "platform/linux/instance/single_instance.h"

namespace tamboro {
namespace {

constexpr long kPollNanoseconds = 100'000'000;
// The app ends every calibration itself after 20 s; this only guards against one that never does.
constexpr auto kGiveUpAfter = kCalibrationTimeLimit + std::chrono::seconds(10);

// Shared with a signal handler, hence volatile sig_atomic_t, a type that a handler may write.
volatile sig_atomic_t g_interrupted = 0;

// Does no more than set the flag: printing or using the socket is not allowed inside a handler.
void note_interrupt(int) {
  g_interrupted = 1;
}

// What ends the client early, each cancelling the calibration in the app first: Ctrl+C, a kill,
// and the terminal closing (SIGHUP, whose default would end the client and leave the app
// listening until it notices the silence).
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Sets the handler for kInterrupts while it lives, without SA_RESTART, so the wait ends.
class InterruptWatch {
 public:
  InterruptWatch() {
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i)
      ::sigaction(kInterrupts[i], &action, &old_[i]);
  }
  ~InterruptWatch() {
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i)
      ::sigaction(kInterrupts[i], &old_[i], nullptr);
  }
  // A copy would restore the old handlers a second time, possibly while the other watch still
  // lives.
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct sigaction old_[std::size(kInterrupts)]{};
};

CalibrationFollower::Step ended(std::string err) {
  return {"", std::move(err) + "\n", kCtlFailed};
}

// Prints a step; its exit status once the calibration has ended.
std::optional<int> show(const CalibrationFollower::Step& step) {
  std::fputs(step.out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(step.err.c_str(), stderr);
  return step.exit_status;
}

std::optional<Result<Json>> ask(const std::filesystem::path& dir, const char* request) {
  return send_instance_request(dir, Json{{"request", request}});
}

}  // namespace

// The scale runs backwards, as a lower threshold hears more: 0.01 is 100 % and 0.5 is 0 %. For
// 0.1, 0.09 / 0.49 is about 0.184, which leaves 81.6 and rounds to 82. The tiny 1e-9 keeps a half
// that floating point puts just below .5 from rounding down.
int sensitivity_percent(double sensitivity) {
  const double t = std::clamp(sensitivity, 0.01, 0.5);
  return static_cast<int>(std::floor((1.0 - (t - 0.01) / 0.49) * 100.0 + 0.5 + 1e-9));
}

CalibrationFollower::Step CalibrationFollower::follow(const Json& progress) {
  // The kinds are checked first because get() throws on a value of the wrong kind.
  if (!progress.is_object() || !progress.contains("session") || !progress.contains("state") ||
      !progress["state"].is_string() || !progress.contains("heard") ||
      !progress["heard"].is_number_integer())
    return ended("the running copy sent an unreadable calibration progress");
  // Slaps of another session must not be counted as this one's, so a changed number ends the
  // follower.
  if (progress["session"] != session_)
    return ended("Another calibration has taken this one's place");
  const std::string state = progress["state"].get<std::string>();
  const int heard = progress["heard"].get<int>();
  const int needed = progress.value("needed", kCalibrationSlaps);

  Step step;
  // heard_shown_ lasts between calls, so a poll that finds the count gone from 1 to 3 prints slaps
  // 2 and 3, and an unchanged count prints nothing. This comes before the state is judged, so the
  // last slaps are shown even when the same answer says "done".
  for (; heard_shown_ < heard; ++heard_shown_)
    step.out +=
        "Heard slap " + std::to_string(heard_shown_ + 1) + " of " + std::to_string(needed) + "\n";
  // Still under way: exit_status stays empty, which keeps the caller polling.
  if (state == "listening" || state == "heard") return step;
  // "done" without a numeric sensitivity falls through to the unreadable answer at the end.
  if (state == "done" && progress.contains("sensitivity") && progress["sensitivity"].is_number()) {
    const Json& sensitivity = progress["sensitivity"];
    step.out += "Sensitivity set to " + dump_json(sensitivity, false) + " (" +
                std::to_string(sensitivity_percent(sensitivity.get<double>())) + " %)\n";
    step.exit_status = 0;
    return step;
  }
  if (state == "cancelled") {
    step.err = "Calibration cancelled; nothing changed\n";
  } else if (state == "timed-out") {
    step.err = "Calibration timed out: " + std::to_string(heard) + " of " + std::to_string(needed) +
               " slaps heard in " + std::to_string(kCalibrationTimeLimit.count()) +
               " s; nothing changed\n";
  } else if (state == "failed") {
    step.err = progress.value("error", std::string("Calibration failed")) + "\n";
  } else {
    step.err = "the running copy sent an unreadable calibration progress\n";
  }
  step.exit_status = kCtlFailed;
  return step;
}

int run_calibration() {
  const auto dir = instance_dir();
  // With no instance directory there is nobody to ask; an empty answer makes report_no_answer say
  // that Tamboro is not running, and it always gives a status then.
  if (!dir) return *report_no_answer(std::nullopt);
  const auto started = ask(*dir, "calibrate");
  if (const auto status = report_no_answer(started)) return *status;
  const Json& first = **started;
  if (!first.is_object() || !first.contains("session") || !first["session"].is_number_unsigned())
    return *show(ended("the running copy sent an unreadable calibration progress"));

  std::printf("Slap the laptop %d times…\n", first.value("needed", kCalibrationSlaps));
  CalibrationFollower follower(first["session"].get<std::uint64_t>());
  // The start's answer is followed like any other, so a slap or an end it already reports is not
  // missed.
  if (const auto status = show(follower.follow(first))) return *status;

  // Cleared before the handlers are set, so that a signal caught by them is not wiped out.
  g_interrupted = 0;
  const InterruptWatch watch;
  const auto give_up_at = std::chrono::steady_clock::now() + kGiveUpAfter;
  for (;;) {
    const timespec pause{0, kPollNanoseconds};
    ::nanosleep(&pause, nullptr);  // Ctrl+C ends it early
    if (g_interrupted || std::chrono::steady_clock::now() > give_up_at) {
      // Tells a user's interrupt from the time guard; both cancel, but only the guard needs its
      // own message.
      const bool asked = g_interrupted;
      const auto cancelled = ask(*dir, "calibrate-cancel");
      if (const auto status = report_no_answer(cancelled)) return *status;
      // The cancel's answer decides the outcome: if it says "done", the sensitivity is printed and
      // the status is 0 despite the interrupt.
      auto step = follower.follow(**cancelled);
      // An empty exit_status also compares unequal to 0, so anything but "done" is replaced here.
      if (!asked && step.exit_status != 0)
        step = ended("the running copy did not end the calibration; it is cancelled");
      // Should the answer still say "listening", there is no status; the client stops all the
      // same, with 1.
      return show(step).value_or(kCtlFailed);
    }
    const auto progress = ask(*dir, "calibrate-progress");
    if (const auto status = report_no_answer(progress)) return *status;
    if (const auto status = show(follower.follow(**progress))) return *status;
  }
}

}  // namespace tamboro
