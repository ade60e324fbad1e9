// Entry point of the app while the desktop shell (window and tray) is still to come: the whole core
// runs from the terminal, with events printed, until Ctrl-C.

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "app/tray_actions.h"
#include "platform/linux/console_shell.h"
#include "platform/linux/sdl_audio_capture.h"
#include "platform/linux/sdl_audio_output.h"
#include "platform/linux/udev_port_wakeup.h"
#include "util/log.h"

int main() {
  using namespace tamboro;
  // Ctrl-C and a termination request end the shell's loop; blocked before any thread starts, so
  // that every thread inherits the mask and none is interrupted by them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto shell = std::make_shared<ConsoleShell>(stop_signals);
  AppPlatform platform;
  platform.shell = shell;
  platform.detectors = default_detectors(make_sdl_audio_capture());
  platform.open_output = open_sdl_audio_output;
  platform.port_wakeup = make_udev_port_wakeup();
  auto app = start_app(std::move(platform));
  if (!app) {
    log_line(app.error());
    return EXIT_FAILURE;
  }
  auto tray = build_tray(**app);
  if (!tray) {
    log_line(tray.error());
    return EXIT_FAILURE;
  }

  const Settings settings = (*app)->settings->copy();
  std::printf(
      "Tamboro runs in this terminal until its window and tray arrive with the desktop shell.\n"
      "Settings: %s\nSlap detection is %s%s. Slaps so far: %llu. Ctrl-C quits.\n",
      Settings::config_path((*app)->config_dir).c_str(), settings.enabled ? "on" : "off",
      settings.enabled ? "" : " (set \"enabled\": true in the settings file to turn it on)",
      static_cast<unsigned long long>((*app)->slap_counter->count()));
  std::fflush(stdout);

  const int status = shell->run();
  // The workers end here, in order, closing their audio streams before SDL goes with the process.
  tray->reset();
  app->reset();
  return status;
}
