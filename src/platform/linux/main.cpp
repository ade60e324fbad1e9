// The entry point: the settings window and the app on GTK's main loop, or, when no display can be
// opened, the app alone in the terminal; `tamboro ctl` controls the copy that runs. The options
// are in command_line.h and `tamboro --help`.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_version.h"
#include "app/page_commands.h"
#include "app/running_app.h"
#include "app/startup.h"
#include "audio/playback_echo.h"
#include "detector/accel/accel_detector.h"
#include "detector/mic/mic_detector.h"
#include "platform/linux/accelerometer/linux_accelerometer.h"
#include "platform/linux/audio/pulse_audio_capture.h"
#include "platform/linux/audio/pulse_audio_output.h"
#include "platform/linux/audio/pulse_connection.h"
#include "platform/linux/command_line.h"
#include "platform/linux/ctl/control_client.h"
#include "platform/linux/desktop/background_portal.h"
#include "platform/linux/desktop/gio_trash.h"
#include "platform/linux/desktop/portal_start_at_login.h"
#include "platform/linux/desktop/xdg_autostart.h"
#include "platform/linux/instance/instance_handover.h"
#include "platform/linux/ports/udev_port_wakeup.h"
#include "platform/linux/quit_watchdog.h"
#include "platform/linux/shell/console_shell.h"
#include "platform/linux/shell/gtk_shell.h"
#include "platform/linux/window_host/settings_window_process.h"
#include "util/app_dirs.h"
#include "util/log.h"

namespace tamboro {
namespace {

// From the moment the app begins to quit (a signal, the tray's Quit, `tamboro ctl quit`) to the
// process's end, at most this long: the quit watchdog ends a teardown that hangs.
constexpr std::chrono::milliseconds kQuitLimit{1500};

AppPlatform linux_platform(std::shared_ptr<Shell> shell) {
  AppPlatform platform;
  platform.shell = std::move(shell);
  // What the output plays, the microphone detector expects to hear back.
  auto echo = std::make_shared<PlaybackEcho>();
  platform.detectors = {std::make_shared<MicDetector>(make_pulse_audio_capture(), echo),
                        std::make_shared<AccelerometerDetector>(make_linux_accelerometer())};
  platform.open_output = [echo] { return open_pulse_audio_output_with_echo(echo); };
  platform.sound_options.move_to_trash = move_to_desktop_trash;
  platform.port_wakeup = make_udev_port_wakeup();
  if (inside_sandbox()) {
    // The autostart folder a sandbox sees is not the desktop's: the portal writes the entry.
    if (auto state_dir = app_state_dir())
      platform.start_at_login = std::make_shared<PortalStartAtLogin>(
          platform.shell, *state_dir / kStartAtLoginMarkerName);
    else
      log_line(
          "Start at login: the state folder is unknown, as neither XDG_STATE_HOME nor HOME "
          "is set");
  } else if (auto autostart = make_xdg_autostart()) {
    platform.start_at_login = std::move(*autostart);
  } else {
    log_line(autostart.error());  // the page then says start at login is not available
  }
  return platform;
}

// Inside a sandbox, tells the desktop's Background portal that the app runs on without its
// window, and keeps the portal's start at login as the settings have it. Outside one the portal is
// never asked: it would set the app's autostart entry too (removing the one the settings wrote, or
// writing one that starts it through the sandbox), and nothing ends an app of the host for
// running without a window.
void ask_to_run_in_background(AppState& app) {
  if (!inside_sandbox()) return;
  const bool autostart = app.start_at_login && app.start_at_login->enabled().value_or(false);
  request_background(autostart, [](const BackgroundAnswer& answer) {
    if (answer.outcome == BackgroundAnswer::Outcome::Failed)
      log_line("Background: the desktop's portal failed: " + answer.why);
    else if (answer.outcome == BackgroundAnswer::Outcome::Answered && !answer.background)
      log_line("Background: the desktop refused to let Tamboro run in the background" +
               (answer.why.empty() ? std::string() : " (" + answer.why + ")") +
               "; it may end Tamboro when the window is closed");
  });
}

// The app core on this platform, or the fatal line already written.
std::optional<RunningApp> start_core(const std::shared_ptr<Shell>& shell) {
  auto app = RunningApp::start(linux_platform(shell));
  if (!app) {
    log_line(app.error());
    return std::nullopt;
  }
  return std::move(*app);
}

// Ends the app in order; the writer's last writes go under the watchdog's hold-off, so that they
// are never cut short.
void stop_core(std::optional<RunningApp>& app, const QuitWatchdog& watchdog) {
  std::unique_ptr<FileStore> store = app->stop();
  app.reset();
  const auto hold = watchdog.hold_off();
  store.reset();
}

// GLib takes SIGINT and SIGTERM from the start, so neither kills the app half-way through its
// start; they are dispatched once the main loop runs, by which time the shell exists.
gboolean quit_on_signal(gpointer shell) {
  if (auto* target = *static_cast<GtkShell**>(shell)) target->exit(0);
  return G_SOURCE_CONTINUE;
}

void serve_commands(InstanceTarget& target, const PageCommandRunner* runner) {
  target.with_locked([&](InstanceTargets& targets) { targets.commands = runner; });
}

int run_desktop(const AppOptions& options) {
  GtkShell* quit_target = nullptr;
  const guint on_interrupt = g_unix_signal_add(SIGINT, quit_on_signal, &quit_target);
  const guint on_terminate = g_unix_signal_add(SIGTERM, quit_on_signal, &quit_target);
  auto target = std::make_shared<InstanceTarget>();
  Handover instance = claim_or_hand_over(target);
  if (instance.exit_status) return *instance.exit_status;
  std::shared_ptr<GtkShell> shell = GtkShell::create(
      {.automation = options.automation, .inspector = options.inspector},
      settings_window_process(
          {.program = {}, .linger = std::chrono::milliseconds(options.window_linger_ms)}));
  target->with_locked([&](InstanceTargets& targets) { targets.shell = shell; });
  const auto state_dir = app_state_dir();
  shell->tell_when_no_tray(
      {.marker = state_dir ? *state_dir / kNoTrayMarkerName : std::filesystem::path(),
       .wait = std::chrono::milliseconds(options.tray_wait_ms),
       .notify = nullptr});
  if (!options.background) {
    if (auto shown = shell->open_settings_window(); !shown) {
      log_line(shown.error());
      return EXIT_FAILURE;
    }
  }
  std::optional<RunningApp> app = start_core(shell);
  if (!app) return EXIT_FAILURE;
  shell->set_command_runner(app->commands.get());
  serve_commands(*target, app->commands.get());
  quit_target = shell.get();
  ask_to_run_in_background(*app->state);

  const int status = shell->run();
  const QuitWatchdog watchdog(status, kQuitLimit);

  g_source_remove(on_interrupt);
  g_source_remove(on_terminate);
  // No request can arrive any more, the core ends with its last writes, then the window and its
  // web process go.
  instance.server.reset();
  serve_commands(*target, nullptr);
  shell->set_command_runner(nullptr);
  stop_core(app, watchdog);
  shell.reset();
  return status;
}

int run_headless() {
  auto shell = std::make_shared<ConsoleShell>();  // first, so that a quit is never missed
  auto target = std::make_shared<InstanceTarget>();
  Handover instance = claim_or_hand_over(target);
  if (instance.exit_status) return *instance.exit_status;
  target->with_locked([&](InstanceTargets& targets) { targets.shell = shell; });
  std::optional<RunningApp> app = start_core(shell);
  if (!app) return EXIT_FAILURE;
  serve_commands(*target, app->commands.get());
  const Settings settings = app->state->settings->copy();
  std::printf("Settings: %s\nSlap detection is %s. Slaps so far: %llu. Ctrl-C quits.\n",
              Settings::config_path(app->state->config_dir).c_str(),
              settings.enabled ? "on" : "off",
              static_cast<unsigned long long>(app->state->slap_counter->count()));
  std::fflush(stdout);

  const int status = shell->run();
  const QuitWatchdog watchdog(status, kQuitLimit);
  instance.server.reset();
  serve_commands(*target, nullptr);
  stop_core(app, watchdog);
  return status;
}

// WebKit says once, as a warning, that GTK gave it no OpenGL: that is the GDK_GL set in main, and
// the page draws without GL anyway. Every other message goes on as before.
void drop_expected_gl_warning() {
  g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        if (!g_str_has_prefix(message, "Disabled hardware acceleration because GTK failed"))
          g_log_default_handler(domain, level, message, nullptr);
      },
      nullptr);
}

}  // namespace
}  // namespace tamboro

int main(int argc, char** argv) {
  using namespace tamboro;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const LaunchRequest launch = read_command_line(args);
  // Everything but running the app needs neither a display nor GTK.
  if (const auto* error = std::get_if<UsageError>(&launch)) {
    std::fprintf(stderr, "%s\n", error->text.c_str());
    return error->exit_status;
  }
  if (std::holds_alternative<ShowUsage>(launch)) {
    std::fputs(std::string(usage_text()).c_str(), stdout);
    return EXIT_SUCCESS;
  }
  if (std::holds_alternative<ShowVersion>(launch)) {
    std::printf("tamboro %s\n", std::string(app_version()).c_str());
    return EXIT_SUCCESS;
  }
  if (const auto* call = std::get_if<ControlCall>(&launch)) return run_control(*call);
  const AppOptions& options = std::get<AppOptions>(launch);
  // The desktop entry's name as the window's class (X11) and app id (Wayland), so that a panel
  // or dock matches the window to the installed entry and its icon.
  g_set_prgname("com.tamboro.desktop");
  // What a library of GLib's world calls the app when it names itself to a service (a sound
  // server's mixer above all); without it, the program name above.
  g_set_application_name("Tamboro");
  name_every_sound_client();
  // Nothing of ours draws with OpenGL, so GDK need not open it to pick its visuals: that would
  // map the graphics driver (with a software driver, a whole compiler: about 50 MB) into an app
  // that mostly sits in the tray. A GDK_GL the user set is left as it is.
  if (g_setenv("GDK_GL", "disable", FALSE) && std::string_view(g_getenv("GDK_GL")) == "disable")
    drop_expected_gl_warning();
  // GTK takes its own options (--display …) out of the arguments here.
  if (!gtk_init_check(&argc, &argv)) {
    log_line("No display could be opened: Tamboro runs without its window and tray");
    return run_headless();
  }
  gdk_set_program_class("com.tamboro.desktop");  // after the start-up, which sets its own
  if (options.window_process)
    return run_window_process(UniqueFd(*options.window_process),
                              {.automation = options.automation, .inspector = options.inspector},
                              std::chrono::milliseconds(options.window_linger_ms));
  return run_desktop(options);
}
