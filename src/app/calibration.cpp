#include "app/calibration.h"

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/settings_change.h"
#include "util/log.h"

namespace tamboro {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view stage_name(CalibrationStage stage) {
  switch (stage) {
    case CalibrationStage::Listening:
      return "listening";
    case CalibrationStage::Heard:
      return "heard";
    case CalibrationStage::Done:
      return "done";
    case CalibrationStage::Cancelled:
      return "cancelled";
    case CalibrationStage::TimedOut:
      return "timed-out";
    case CalibrationStage::Failed:
      return "failed";
  }
  return "failed";
}

// Keeps the progress for those who ask and tells the page. Any thread.
void publish(Calibration& calibration, Shell& shell, const CalibrationProgress& progress) {
  calibration.last.with_locked([&](std::optional<CalibrationProgress>& last) { last = progress; });
  shell.emit(kCalibrationProgress, to_json(progress));
}

void publish(AppState& app, const CalibrationProgress& progress) {
  publish(*app.calibration, *app.shell, progress);
}

// A session that has just ended: which, and how many slaps it had heard.
struct Ended {
  std::uint64_t id = 0;
  int heard = 0;
};

// Ends session `id` (any session when none is named) if it still runs.
std::optional<Ended> end_session(Calibration& calibration,
                                 std::optional<std::uint64_t> id = std::nullopt) {
  return calibration.session.with_locked([&](CalibrationSession& s) -> std::optional<Ended> {
    if (!s.running || (id && s.id != *id)) return std::nullopt;
    s.running = false;
    return Ended{s.id, static_cast<int>(s.levels.size())};
  });
}

int heard_count(const std::vector<float>& levels) {
  return static_cast<int>(levels.size());
}

// The slaps heard: the sensitivity they call for becomes the setting, saved and announced as any
// change, and detection starts again on it.
void finish(AppState& app, std::uint64_t id, const std::vector<float>& levels) {
  const float sensitivity = calibrated_sensitivity(levels).value_or(kDefaultSensitivity);
  const auto changed = change_settings(app, [&](Settings& s) {
    s.sensitivity = sensitivity;
    s.calibration = SlapCalibration{levels, s.mic_analysis, sensitivity};
  });
  send_detector_state(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  const CalibrationProgress done{id, CalibrationStage::Done, heard_count(levels), sensitivity, {}};
  // "done" waits for the write as a change's reply does, without holding up the commands: it is
  // the answer of a task whose reply depends on that write.
  app.command_thread(
      "Calibration", {},
      [saved = changed.saved](AppState&) {
        return CommandReply(nullptr, CommandReply::PendingWrite{saved, "settings"});
      },
      [calibration = app.calibration, shell = app.shell, done](Result<Json> written) {
        CalibrationProgress outcome = done;
        if (!written) {
          outcome.stage = CalibrationStage::Failed;
          outcome.error = written.error();
        }
        publish(*calibration, *shell, outcome);
      });
}

// A slap heard by session `id`'s detector.
void hear(AppState& app, std::uint64_t id, float level) {
  std::optional<std::vector<float>> complete;
  const std::optional<int> heard =
      app.calibration->session.with_locked([&](CalibrationSession& s) -> std::optional<int> {
        if (!s.running || s.id != id) return std::nullopt;  // a late slap of an ended session
        s.levels.push_back(level);
        if (heard_count(s.levels) >= kCalibrationSlaps) {
          s.running = false;
          complete = std::move(s.levels);
          return kCalibrationSlaps;
        }
        return heard_count(s.levels);
      });
  if (!heard) return;
  publish(app, CalibrationProgress{id, CalibrationStage::Heard, *heard, {}, {}});
  if (complete) finish(app, id, *complete);
}

// Ends session `id` (or any), if it still runs, as `stage`; detection goes back to the settings.
std::optional<CalibrationProgress> give_up(AppState& app, CalibrationStage stage,
                                           std::optional<std::uint64_t> id = std::nullopt) {
  const auto ended = end_session(*app.calibration, id);
  if (!ended) return std::nullopt;
  send_detector_state(app, app.settings->copy());
  const CalibrationProgress progress{ended->id, stage, ended->heard, {}, {}};
  publish(app, progress);
  return progress;
}

void judge_client(AppState& app, std::uint64_t id);

// Has session `id`, started by a client that polls, judged at `at`. The judgement itself is work
// queued then behind whatever the command thread holds, so that a progress request that waited
// behind a long command is counted before the silence is.
void watch_client(AppState& app, std::uint64_t id, Clock::time_point at) {
  app.command_thread(
      "Calibration", at,
      [id](AppState& app) -> CommandReply {
        app.command_thread(
            "Calibration", {},
            [id](AppState& app) -> CommandReply {
              judge_client(app, id);
              return nullptr;
            },
            nullptr);
        return nullptr;
      },
      nullptr);
}

// Cancels session `id` if its client has not asked for its progress for the limit; watches it
// again otherwise.
void judge_client(AppState& app, std::uint64_t id) {
  const auto limit = app.calibration->client_silence_limit;
  const auto last_poll = app.calibration->session.with_locked(
      [&](const CalibrationSession& s) -> std::optional<Clock::time_point> {
        if (!s.running || s.id != id) return std::nullopt;
        return s.last_poll;
      });
  if (!last_poll) return;
  if (Clock::now() - *last_poll < limit) return watch_client(app, id, *last_poll + limit);
  if (give_up(app, CalibrationStage::Cancelled, id))
    log_line("Calibration cancelled: `tamboro ctl calibrate` has not asked for its progress for " +
             std::to_string(limit.count()) + " ms");
}

Json last_progress(AppState& app) {
  const auto last = app.calibration->last.copy();
  return last ? to_json(*last) : Json(nullptr);
}

}  // namespace

Json to_json(const CalibrationProgress& p) {
  Json out = Json::object();
  out["session"] = p.session;
  out["state"] = stage_name(p.stage);
  out["heard"] = p.heard;
  out["needed"] = kCalibrationSlaps;
  if (p.sensitivity) out["sensitivity"] = json_float(*p.sensitivity);
  if (!p.error.empty()) out["error"] = p.error;
  return out;
}

std::optional<float> calibrated_sensitivity(std::span<const float> levels) {
  if (levels.empty()) return std::nullopt;
  const float wanted = kCalibrationMargin * std::ranges::min(levels);
  // The slider's steps lie 0.0049 apart from 0.01 (100 %) up: 0.01 + 0.0049 k, k = 0 … 99.
  const double steps = std::floor((static_cast<double>(wanted) * 10000.0 - 100.0) / 49.0 + 1e-6);
  const int k = static_cast<int>(std::clamp(steps, 0.0, 99.0));
  return static_cast<float>((100 + 49 * k) / 10000.0);
}

CommandReply start_calibration(AppState& app, CalibrationClient client) {
  if (!app.command_thread) return fail("Calibration cannot run before the app has started");
  const Settings settings = app.settings->copy();
  if (!settings.enabled) return fail("Slap detection is paused: resume it to calibrate");
  if (app.status && app.status->status().detector == DetectorState::NoMicrophone)
    return fail("No microphone delivers sound: calibration needs one");
  const auto now = Clock::now();
  const bool polled = client == CalibrationClient::Ctl;
  const auto id = app.calibration->session.with_locked(
      [&](CalibrationSession& s) -> std::optional<std::uint64_t> {
        if (s.running) return std::nullopt;
        s.running = true;
        s.levels.clear();
        s.polled = polled;
        s.last_poll = now;
        return ++s.id;
      });
  if (!id) return fail("A calibration is already running");

  // Runs on the capture thread: it only hands the slap's level over.
  auto on_slap =
      std::make_shared<const SlapHandler>([post = app.command_thread, id = *id](const Slap& slap) {
        post(
            "Calibration", {},
            [id, level = slap.level](AppState& app) -> CommandReply {
              hear(app, id, level);
              return nullptr;
            },
            nullptr);
      });
  app.detector.send(
      DetectorCmd(DetectorCmd::Start{settings.detection_mode, kMinSensitivity,
                                     std::max(settings.cooldown_ms, kCalibrationSpacingMs),
                                     settings.mic_analysis},
                  std::move(on_slap)));
  app.command_thread(
      "Calibration", Clock::now() + app.calibration->time_limit,
      [id = *id](AppState& app) -> CommandReply {
        give_up(app, CalibrationStage::TimedOut, id);
        return nullptr;
      },
      nullptr);
  if (polled) watch_client(app, *id, now + app.calibration->client_silence_limit);
  const CalibrationProgress listening{*id, CalibrationStage::Listening, 0, {}, {}};
  publish(app, listening);
  return to_json(listening);
}

CommandReply cancel_calibration(AppState& app) {
  if (const auto cancelled = give_up(app, CalibrationStage::Cancelled)) return to_json(*cancelled);
  return last_progress(app);
}

CommandReply calibration_progress(AppState& app, CalibrationClient client) {
  if (client == CalibrationClient::Ctl)
    app.calibration->session.with_locked([](CalibrationSession& s) {
      if (s.running && s.polled) s.last_poll = Clock::now();
    });
  return last_progress(app);
}

void interrupt_calibration(AppState& app) {
  if (const auto ended = end_session(*app.calibration))
    publish(app, CalibrationProgress{ended->id, CalibrationStage::Cancelled, ended->heard, {}, {}});
}

}  // namespace tamboro
