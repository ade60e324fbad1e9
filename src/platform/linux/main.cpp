// The entry point: the settings window and the app on GTK's main loop, or, when no display can be
// opened, the app alone in the terminal.
//
// Options (for development and tests): --automation lets WebKitWebDriver drive the window,
// --inspect turns on the web inspector.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/page_commands.h"
#include "app/startup.h"
#include "app/tray_actions.h"
#include "platform/linux/console_shell.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/instance_handover.h"
#include "platform/linux/sdl_audio_capture.h"
#include "platform/linux/sdl_audio_output.h"
#include "platform/linux/udev_port_wakeup.h"
#include "platform/linux/xdg_autostart.h"
#include "util/log.h"

namespace tamboro {
namespace {

AppPlatform linux_platform(std::shared_ptr<Shell> shell) {
  AppPlatform platform;
  platform.shell = std::move(shell);
  platform.detectors = default_detectors(make_sdl_audio_capture());
  platform.open_output = open_sdl_audio_output;
  platform.port_wakeup = make_udev_port_wakeup();
  if (auto autostart = make_xdg_autostart())
    platform.start_at_login = std::move(*autostart);
  else
    log_line(autostart.error());  // the page then says start at login is not available
  return platform;
}

// GLib takes SIGINT and SIGTERM from the start, so neither kills the app half-way through its
// start; they are dispatched once the main loop runs, by which time the shell exists.
// The app core and its tray on this shell, or the fatal line already written.
struct RunningApp {
  std::unique_ptr<AppState> state;
  std::unique_ptr<TrayController> tray;  // goes before the state it acts on
};

std::optional<RunningApp> start_core(const std::shared_ptr<Shell>& shell) {
  auto app = start_app(linux_platform(shell));
  if (!app) {
    log_line(app.error());
    return std::nullopt;
  }
  auto tray = build_tray(**app);
  if (!tray) {
    log_line(tray.error());
    return std::nullopt;
  }
  return RunningApp{std::move(*app), std::move(*tray)};
}

gboolean quit_on_signal(gpointer shell) {
  if (auto* target = *static_cast<GtkShell**>(shell)) target->exit(0);
  return G_SOURCE_CONTINUE;
}

int run_desktop(SettingsWindowOptions options) {
  GtkShell* quit_target = nullptr;
  const guint on_interrupt = g_unix_signal_add(SIGINT, quit_on_signal, &quit_target);
  const guint on_terminate = g_unix_signal_add(SIGTERM, quit_on_signal, &quit_target);
  auto show_target = std::make_shared<ShowTarget>();
  Handover instance = claim_or_hand_over(show_target);
  if (instance.exit_status) return *instance.exit_status;
  auto shell = GtkShell::create(options);
  if (!shell) {
    log_line(shell.error());
    return EXIT_FAILURE;
  }
  show_target->with_locked([&](std::weak_ptr<Shell>& target) { target = *shell; });
  (*shell)->show_settings_window();
  std::optional<RunningApp> app = start_core(*shell);
  if (!app) return EXIT_FAILURE;
  auto started_runner = PageCommandRunner::start(*app->state);
  if (!started_runner) {
    log_line("failed to start the command thread: " + started_runner.error());
    return EXIT_FAILURE;
  }
  std::optional<PageCommandRunner> runner(std::move(*started_runner));
  (*shell)->set_command_runner(&*runner);
  quit_target = shell->get();

  const int status = (*shell)->run();

  g_source_remove(on_interrupt);
  g_source_remove(on_terminate);
  // In order: no command is running, the workers have ended and closed their audio streams, then
  // the window and its web process go.
  instance.server.reset();
  (*shell)->set_command_runner(nullptr);
  runner.reset();
  app.reset();
  shell->reset();
  return status;
}

int run_headless() {
  auto shell = std::make_shared<ConsoleShell>();  // first, so that a quit is never missed
  auto show_target = std::make_shared<ShowTarget>();
  Handover instance = claim_or_hand_over(show_target);
  if (instance.exit_status) return *instance.exit_status;
  show_target->with_locked([&](std::weak_ptr<Shell>& target) { target = shell; });
  std::optional<RunningApp> app = start_core(shell);
  if (!app) return EXIT_FAILURE;
  const Settings settings = app->state->settings->copy();
  std::printf("Settings: %s\nSlap detection is %s. Slaps so far: %llu. Ctrl-C quits.\n",
              Settings::config_path(app->state->config_dir).c_str(),
              settings.enabled ? "on" : "off",
              static_cast<unsigned long long>(app->state->slap_counter->count()));
  std::fflush(stdout);

  const int status = shell->run();
  instance.server.reset();
  app.reset();
  return status;
}

}  // namespace
}  // namespace tamboro

int main(int argc, char** argv) {
  using namespace tamboro;
  SettingsWindowOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    if (arg == "--inspect") options.inspector = true;
  }
  if (!gtk_init_check(&argc, &argv)) {
    log_line("No display could be opened: Tamboro runs without its window and tray");
    return run_headless();
  }
  return run_desktop(options);
}
