/*
 * Builds the app core in dependency order and takes it apart in reverse. When a step fails, the
 * parts already held by the local RunningApp are destroyed on return, the later ones first.
 */
#include "app/running_app.h"

#include <utility>

namespace tamboro {

Result<RunningApp> RunningApp::start(AppPlatform platform) {
  RunningApp running;
  TAMBORO_TRY(state, start_app(std::move(platform)));
  running.state = std::move(*state);
  auto commands = PageCommandRunner::start(*running.state);
  if (!commands) return fail("failed to start the command thread: " + commands.error());
  running.commands = std::make_unique<PageCommandRunner>(std::move(*commands));
  TAMBORO_TRY(tray, build_tray(*running.state, *running.commands));
  running.tray = std::move(*tray);
  return running;
}

std::unique_ptr<FileStore> RunningApp::stop() {
  tray.reset();
  commands.reset();
  // Taken out before the state is destroyed, so the writer outlives it; null when nothing was
  // started.
  std::unique_ptr<FileStore> store = state ? std::move(state->store) : nullptr;
  state.reset();
  return store;
}

RunningApp& RunningApp::operator=(RunningApp&& other) noexcept {
  if (this != &other) {
    // Destroys the returned writer here, before the other's parts move in.
    stop().reset();
    state = std::move(other.state);
    commands = std::move(other.commands);
    tray = std::move(other.tray);
  }
  return *this;
}

}  // namespace tamboro
