#pragma once
// The app core as it runs: the shared state, the command thread that the page, the tray and ctl
// send to, and the tray. It starts in one order and ends in the reverse, in the app and in the
// tests alike.
//
// Threads: main thread (the tray lives there). Failures: `start` fails with the fatal text the
// process ends with ("failed to start the command thread: …", or start_app's and build_tray's).

#include <memory>

#include "app/app_state.h"
#include "app/page_commands.h"
#include "app/startup.h"
#include "app/tray_actions.h"
#include "util/file_store.h"
#include "util/result.h"

namespace tamboro {

struct RunningApp {
  // The state (start_app), then the command thread on it, then the tray that sends to it.
  static Result<RunningApp> start(AppPlatform platform);

  // Ends all of it but the writer, in reverse: no tray click and no command runs any more, then
  // the workers end and close their streams. Hands back the writer, the last to go: destroying it
  // writes what is still pending (the app holds its quit watchdog off for that). Empty afterwards.
  [[nodiscard]] std::unique_ptr<FileStore> stop();

  RunningApp() = default;
  RunningApp(RunningApp&&) noexcept = default;
  // Ends this one in order before it takes the other's place.
  RunningApp& operator=(RunningApp&& other) noexcept;
  // Members go in reverse: the tray first, then the command thread, then the state they act on.
  ~RunningApp() = default;

  std::unique_ptr<AppState> state;
  std::unique_ptr<PageCommandRunner> commands;  // where the tray finds it: it never moves
  std::unique_ptr<TrayController> tray;
};

}  // namespace tamboro
