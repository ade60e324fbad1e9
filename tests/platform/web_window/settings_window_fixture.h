#pragma once
// A running app whose settings window is shown with its page loaded, on the real GTK loop and
// WebKit, for the tests of the window. Runs on a private display (scripts/with-desktop.sh).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "app/page_commands.h"
#include "app/startup.h"
#include "platform/desktop_app.h"
#include "platform/linux/shell/gtk_shell.h"
#include "platform/linux/web_window/settings_window.h"
#include "platform/main_loop.h"
#include "support/fake_audio_output.h"
#include "support/temp_dir.h"

namespace tamboro::testing {

// The web view of the shell's window, made by make_settings_window.
inline WebKitWebView* page_view(GtkShell& shell) {
  return static_cast<SettingsWindow*>(shell.window())->view();
}

class SettingsWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test through scripts/with-desktop.sh";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  void SetUp() override {
    MakeSettingsView make_view = [this](SettingsWindowOptions options,
                                        SettingsView::CommandHandler on_command) {
      options.release_hidden_page_after = release_hidden_page_after;
      return make_settings_window(options, std::move(on_command));
    };
    ASSERT_NO_FATAL_FAILURE(start_desktop_app(dir, std::make_shared<FakeAudioOutput>(), shell, app,
                                              std::move(make_view)));
    auto runner_started = PageCommandRunner::start(*app);
    ASSERT_TRUE(runner_started) << runner_started.error();
    runner.emplace(std::move(*runner_started));
    shell->set_command_runner(&*runner);
    shell->show_settings_window();
    ASSERT_TRUE(loop_until([&] { return !webkit_web_view_is_loading(view()); }));
  }

  void TearDown() override {
    if (shell) shell->set_command_runner(nullptr);
    runner.reset();
    app.reset();
    shell.reset();
  }

  WebKitWebView* view() { return page_view(*shell); }

  // How long the window stays hidden before its web process goes.
  std::chrono::milliseconds release_hidden_page_after = std::chrono::hours(1);
  TempDir dir;
  std::shared_ptr<GtkShell> shell;
  std::unique_ptr<AppState> app;
  std::optional<PageCommandRunner> runner;
};

}  // namespace tamboro::testing
