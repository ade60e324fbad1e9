#pragma once
// The app's shared state: made once at startup, then reached by every command and tray action.
//
// Who changes what: the settings record is changed only on the command thread ("tamboro-cmd",
// page_commands.h), one change at a time, and there in one order: change the record, ask the
// writer to save it, tell the workers (detector, sound manager, tray marks), then announce it to
// the page. Every other thread only reads copies, under the settings lock, which is held for
// nothing but the change or the copy. The GTK main thread sends its tray actions to the command
// thread too, so it never writes a file or waits on a worker.
//
// What is kept on disk (settings.json, slap_count.txt) is written by the one writer, `store`,
// from the live state; a change only tells it.
//
// Shutdown follows the members: destroying the state releases the handles and the port monitor
// (last member first) and then the worker owners, which wait for their threads. The detector's
// owner goes before the sound thread's, since the detector's slap handler holds a sound handle.
// The store goes last, after every thread that could change what it writes, and writes what is
// still pending; the app's entry point takes it out first to run that last write under its quit
// watchdog.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/calibration.h"
#include "app/command_reply.h"
#include "app/run_status.h"
#include "app/shell.h"
#include "app/start_at_login.h"
#include "detector/detector_service.h"
#include "ports/port_monitor.h"
#include "settings/shared_settings.h"
#include "slap_counter/slap_counter.h"
#include "sounds/sound_manager.h"
#include "util/file_store.h"
#include "util/locked.h"

namespace tamboro {

// The level of the test sound, from the tray and from the page.
inline constexpr float kTestSoundLevel = 0.7f;

struct AppState;

// Work made of commands, run on the command thread in turn with them (page_commands.h).
using CommandTask = std::function<CommandReply(AppState& app)>;
// Called with a task's result: on the command thread, or on the writer's thread when the result
// waited for a write.
using TaskDone = std::function<void(Result<Json> result)>;
// Queues `task` for the command thread, to run once `at` has come (at once for a time already
// past), with `done` (may be empty) told its result. Any thread; never waits; dropped once the
// command thread has stopped.
using PostToCommandThread = std::function<void(
    std::string what, std::chrono::steady_clock::time_point at, CommandTask task, TaskDone done)>;

struct AppState {
  // The writer and the worker owners come first, so that they are destroyed last.
  std::unique_ptr<FileStore> store;
  FileStore::FileId settings_file = 0;  // settings.json in `store`, rendered from `settings`
  SoundManagerHandle::Owner sound_thread;
  DetectorHandle::Owner detector_thread;

  std::shared_ptr<SharedSettings> settings;
  DetectorHandle detector;
  PortMonitorHandle port_monitor;
  SoundManagerHandle sound_manager;
  Locked<std::optional<TrayItems>> tray_items;  // empty until the tray is built
  std::shared_ptr<SlapCounterInner> slap_counter;
  std::shared_ptr<StatusBoard> status;  // what detection and the output really do
  // The accelerometer detector the detector service starts, asked whether it finds its device.
  std::shared_ptr<Detector> accelerometer;
  // How the capture thread and timers reach the command thread; given by the command thread's
  // runner when it starts, before any command runs, and empty until then.
  PostToCommandThread command_thread;
  // The calibration of the user's slap (calibration.h).
  std::shared_ptr<Calibration> calibration = std::make_shared<Calibration>();

  std::shared_ptr<Shell> shell;
  std::shared_ptr<StartAtLogin> start_at_login;  // null where the desktop offers none
  std::filesystem::path config_dir;
  std::filesystem::path sysfs_root;  // where the port probe reads the machine's devices
};

// Sends the detector what these settings ask for: Start with their values when detection is on,
// Stop otherwise. A calibration that runs ends first, as cancelled (calibration.h). Command thread.
void send_detector_state(AppState& app, const Settings& settings);

// Announces a settled record to the page.
void emit_settings_changed(Shell& shell, const Settings& settings);

}  // namespace tamboro
