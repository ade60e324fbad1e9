// The settings window on the real GTK loop and WebKit: the page's object, commands through the
// command thread, events from worker threads, the open panel, the locked-down view, hide and show.
// Runs on a private display (scripts/with-desktop.sh).

#include "platform/linux/web_window/settings_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/page_commands.h"
#include "app/startup.h"
#include "platform/desktop_app.h"
#include "platform/linux/instance/instance_handover.h"
#include "platform/linux/shell/gtk_shell.h"
#include "platform/main_loop.h"
#include "platform/web_window/settings_window_fixture.h"
#include "platform/web_window/web_page.h"
#include "support/fake_audio_capture.h"
#include "support/fake_audio_output.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tamboro::testing {
namespace {

using namespace std::chrono_literals;

// The scripts await the promise, so what is compared is the settled value. The volume is read back
// with a separate get_settings, which shows that the change was stored and not merely accepted.
TEST_F(SettingsWindowTest, CommandsResolveWithTheirResultOrRejectWithTheExactError) {
  EXPECT_EQ(run_js(view(), "return await window.tamboro.invoke('get_slap_count', {});"), Json(0));
  EXPECT_EQ(run_js(view(), R"js(
      await window.tamboro.invoke('set_volume', {value: 0.25});
      return (await window.tamboro.invoke('get_settings')).volume;)js"),
            Json(0.25));
  // The three calls fail for different reasons: the name, a missing value, and arguments of the
  // wrong type. The caught value is compared as it is, so a rejection must be a plain string and
  // not an Error object.
  const struct {
    const char* call;
    const char* error;
  } rejections[] = {
      {"window.tamboro.invoke('no_such_command', {})", "Unknown command 'no_such_command'"},
      {"window.tamboro.invoke('set_volume', {})",
       "invalid argument 'value' for command 'set_volume': missing required value"},
      {"window.tamboro.invoke('set_volume', 5)", "Command arguments must be an object"},
  };
  for (const auto& c : rejections) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(run_js(view(), std::string("try { await ") + c.call +
                                 "; return 'resolved'; } catch (e) { return e; }"),
              Json(c.error));
  }
}

// The first reset reaches both listeners in the order they were added, giving a with the payload
// and b with the event's name. After unlisten the second reset reaches a alone. The list is
// returned straight after the last await, so an event that came later than its command's answer
// would be missing.
TEST_F(SettingsWindowTest, EventsFromWorkerThreadsReachEveryListenerInOrder) {
  // reset_slap_count emits from the command thread, before its answer is posted.
  EXPECT_EQ(run_js(view(), R"js(
      const seen = [];
      await window.tamboro.listen('slap-count-changed', (e) => seen.push(['a', e.payload]));
      const unlisten = await window.tamboro.listen('slap-count-changed', (e) => seen.push(['b', e.event]));
      await window.tamboro.invoke('reset_slap_count', {});
      unlisten();
      await window.tamboro.invoke('reset_slap_count', {});
      return seen;)js"),
            Json::parse(R"([["a", 0], ["b", "slap-count-changed"], ["a", 0]])"));

  // The list hangs on window because a later script reads it. The listener is in place before the
  // worker starts, so the first count cannot be missed.
  ASSERT_TRUE(run_js(view(), R"js(
      window.seenCounts = [];
      await window.tamboro.listen('slap-count-changed', (e) => window.seenCounts.push(e.payload));)js"));
  // While this thread sits in join it runs no loop. emit must therefore queue the event and
  // return: waiting for delivery would lock both threads. The counts reach the page once the next
  // script runs the loop.
  std::thread worker([&] {
    for (int count = 1; count <= 3; ++count) shell->emit("slap-count-changed", count);
  });
  worker.join();
  // The page polls on a timer, which leaves it free to receive events between looks.
  EXPECT_EQ(run_js(view(), R"js(
      while (window.seenCounts.length < 3) await new Promise((wake) => setTimeout(wake, 5));
      return window.seenCounts;)js"),
            Json::parse("[1, 2, 3]"));
}

// None of the four messages carries both a load and a valid id, so no request can be answered and
// a log line is the only trace. They are posted directly to the handler because invoke would build
// a proper message.
TEST_F(SettingsWindowTest, AMalformedMessageIsDroppedWithOneLineAndTheBridgeGoesOn) {
  LogCapture log;
  ASSERT_TRUE(run_js(view(), R"js(
      const post = (m) => window.webkit.messageHandlers.tamboro.postMessage(m);
      post('not json');
      post(42);
      post(JSON.stringify({id: 0, cmd: 'get_settings'}));
      post(JSON.stringify({cmd: 'get_settings'}));)js"));
  // This round trip shows that the bridge still works, and it gives the messages posted before it
  // time to be handled before the log is counted.
  EXPECT_EQ(run_js(view(), "return await window.tamboro.invoke('get_slap_count', {});"), Json(0));
  EXPECT_EQ(log.count_containing("Page bridge: dropped"), 4u) << log.text();
}

// Requests too deep, too long or too large to take are answered with a short error, and the app
// goes on: no copy of a deep document overflows the stack, no error echoes what it was given.
TEST_F(SettingsWindowTest, RequestsTooDeepOrTooLargeAreRefusedWithShortErrorsAndTheBridgeGoesOn) {
  LogCapture log;
  // Each request meets a different limit. 100 levels are more than the 64 allowed. A name of
  // 500000 characters fits within 1 MiB, so it gets as far as the command lookup. 2 * 1024 * 1024
  // characters do not fit. outcome turns a rejection into text, so one failure does not end the
  // script and four results come back together.
  const auto answered = run_js(view(), R"js(
      const nest = (depth) => { let v = 0; for (let i = 0; i < depth; i++) v = {k: v}; return v; };
      const outcome = async (promise) => {
        try { await promise; return 'resolved'; } catch (e) { return String(e); }
      };
      return [
        await outcome(window.tamboro.invoke('set_volume', {value: nest(100)})),
        await outcome(window.tamboro.invoke('get_settings', {deep: nest(100000)})),
        await outcome(window.tamboro.invoke('x'.repeat(500000), {})),
        await outcome(window.tamboro.invoke('get_settings', {big: 'y'.repeat(2 * 1024 * 1024)})),
      ];)js");
  ASSERT_TRUE(answered) << answered.error();
  const Json& outcomes = *answered;
  ASSERT_EQ(outcomes.size(), 4u) << outcomes;
  EXPECT_EQ(outcomes[0], "Malformed request: not JSON: nested deeper than 64 levels");
  // The engine may refuse to write it out before the app ever sees it; either way it is refused.
  EXPECT_NE(outcomes[1], "resolved");
  // The limit of 300 characters shows that the request is not repeated in its error. The same
  // check on the next answer matters more, since that error quotes a name of 500000 characters and
  // must cut it.
  EXPECT_LT(outcomes[1].get<std::string>().size(), 300u);
  EXPECT_TRUE(outcomes[2].get<std::string>().starts_with("Unknown command 'xxx")) << outcomes[2];
  EXPECT_LT(outcomes[2].get<std::string>().size(), 300u);
  EXPECT_EQ(outcomes[3], "Request too large: more than 1 MiB");
  // This goes around invoke and has no id, so it can only be dropped and logged.
  ASSERT_TRUE(run_js(view(), R"js(
      window.webkit.messageHandlers.tamboro.postMessage('z'.repeat(2 * 1024 * 1024));)js"));
  EXPECT_EQ(run_js(view(), "return await window.tamboro.invoke('get_slap_count', {});"), Json(0));
  // The count is 1 although two texts were too large: the refused invoke above adds no such line.
  // The log is cut to 2000 characters to keep a failure readable.
  EXPECT_EQ(log.count_containing("over the limit of 1048576"), 1u) << log.text().substr(0, 2000);
}

// No panel was opened in this test, so no path counts as chosen. The refusals are compared whole,
// path included, as the page receives them.
TEST_F(SettingsWindowTest, OnlyPathsChosenInTheOpenPanelAreCopiedOrPlayed) {
  EXPECT_EQ(run_js(view(), R"js(
      try {
        await window.tamboro.invoke('add_sounds_to_pack', {mode: 'sexy', filePaths: ['/etc/passwd.wav']});
        return 'copied';
      } catch (e) { return e; })js"),
            Json("Only files chosen in the open panel can be added, not '/etc/passwd.wav'"));
  EXPECT_EQ(run_js(view(), R"js(
      try {
        await window.tamboro.invoke('set_sound_mode', {mode: 'custom', customPath: '/etc'});
        return 'chosen';
      } catch (e) { return e; })js"),
            Json("Only a folder chosen in the open panel can be the custom folder, not '/etc'"));
}

TEST_F(SettingsWindowTest, TheOpenPanelCancelledResolvesNull) {
  // Cancels the panel as soon as it is on screen.
  g_timeout_add(
      20,
      [](gpointer) -> gboolean {
        // The timer is set before the script because run_js does not return until the panel is
        // answered. It fires on the loop that runs meanwhile, every 20 ms until a chooser is
        // visible.
        GList* windows = gtk_window_list_toplevels();
        bool cancelled = false;
        for (GList* item = windows; item; item = item->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
              gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
            cancelled = true;
          }
        }
        // The list belongs to the caller but the windows in it do not, so just the list is freed.
        g_list_free(windows);
        // Once a panel was cancelled the timer removes itself. Otherwise it would go on and cancel
        // the panel of a later test.
        return cancelled ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      nullptr);
  EXPECT_EQ(run_js(view(), R"js(
      return await window.tamboro.dialog.open({multiple: true, filters: [{name: 'Audio', extensions: ['mp3']}]});)js"),
            Json(nullptr));
}

TEST_F(SettingsWindowTest, TheViewStaysOnThePageAndOffTheNetwork) {
  LogCapture log;
  EXPECT_EQ(run_js(view(), R"js(
      try { await fetch('http://127.0.0.1:9/'); return 'fetched'; } catch (e) { return 'refused'; })js"),
            Json("refused"));
  ASSERT_TRUE(run_js(view(), "window.location.href = 'https://example.com/'; return null;"));
  // Setting the address only asks for the navigation, and the script returns before it is decided.
  // The log line marks the decision, and checking the address earlier would prove nothing.
  ASSERT_TRUE(loop_until([&] { return log.count_containing("refused to leave the page") > 0; }));
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "tamboro://app/settings.html");
  // Even the app's own page may not be opened in a second window.
  EXPECT_EQ(run_js(view(), "return window.open('tamboro://app/settings.html') === null;"),
            Json(true));
}

TEST_F(SettingsWindowTest, ClosingHidesAndShowingBringsBackTheSamePage) {
  // A value on window is lost when a page loads again, so finding it later proves that this is the
  // same page. The fixture keeps a hidden page for an hour, far longer than the test takes.
  ASSERT_TRUE(run_js(view(), "window.keptState = 'still here'; return null;"));
  gtk_window_close(shell->window()->window());
  // gtk_window_close only queues the request, so the window hides once the loop has run.
  ASSERT_TRUE(loop_until([&] { return !shell->window()->visible(); }));
  shell->show_settings_window();
  EXPECT_TRUE(shell->window()->visible());
  EXPECT_EQ(run_js(view(), "return window.keptState;"), Json("still here"));
}

// A web process that crashes (or that the system kills for its memory) leaves no dead window:
// a shown page is loaded again at once, a hidden one at its next showing, and it works.
TEST_F(SettingsWindowTest, APageWhoseWebProcessDiesIsLoadedAgain) {
  // While the page is loading again a script can fail. That counts as not ready yet, and the call
  // is repeated until the command answers.
  auto page_answers = [&] {
    return loop_until([&] {
      auto count = run_js(view(), "return await window.tamboro.invoke('get_slap_count', {});");
      return count && *count == Json(0);
    });
  };
  // The second round uses the page that the first one brought back, so it also shows that recovery
  // works more than once.
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    if (!shown) {
      gtk_window_close(shell->window()->window());
      ASSERT_TRUE(loop_until([&] { return !shell->window()->visible(); }));
    }
    // The processes are looked up in each round, because those of the round before were killed.
    const std::vector<pid_t> before = web_processes();
    ASSERT_FALSE(before.empty()) << "no web process found";
    // A new capture for each round keeps the counts of exactly 1 apart. It starts before the kill
    // so that the first line about it is not missed.
    LogCapture log;
    for (pid_t pid : before) ::kill(pid, SIGKILL);
    ASSERT_TRUE(loop_until([&] { return log.count_containing("ended unexpectedly") > 0; }));
    if (!shown) {
      // This is checked before the window is shown, while the page is still waiting to be loaded.
      EXPECT_EQ(log.count_containing("the page loads again when shown"), 1u) << log.text();
      shell->show_settings_window();
    } else {
      EXPECT_EQ(log.count_containing("loading the page again"), 1u) << log.text();
    }
    EXPECT_TRUE(page_answers());
  }
}

// The core learns when the page is in view (the level meter runs only then): a watch set while
// the window is up is told at once, then at every hiding and showing.
TEST_F(SettingsWindowTest, AWatchIsToldWhenTheWindowIsShownAndHidden) {
  std::vector<bool> told;
  shell->watch_window_visibility([&](bool visible) { told.push_back(visible); });
  // No loop runs between setting the watch and this check, so the first call has to come from
  // within watch_window_visibility itself.
  EXPECT_EQ(told, std::vector<bool>{true});
  gtk_window_close(shell->window()->window());
  // Waiting for the exact number before the next step keeps the hiding and the showing apart. The
  // last check then also catches a repeated call.
  ASSERT_TRUE(loop_until([&] { return told.size() == 2; }));
  shell->show_settings_window();
  ASSERT_TRUE(loop_until([&] { return told.size() == 3; }));
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

TEST_F(SettingsWindowTest, ASecondLaunchExitsAndBringsTheHiddenWindowBack) {
  const char* binary = std::getenv("TAMBORO_BINARY");
  ASSERT_NE(binary, nullptr) << "TAMBORO_BINARY names the app to launch a second time";
  // A runtime directory of the test's own keeps the claim below away from a copy of the app that
  // may be running on the machine. XDG_RUNTIME_DIR is expected to be open to its owner only, hence
  // the mode 0700.
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto target = std::make_shared<InstanceTarget>(InstanceTargets{.shell = shell});
  // The claim must come before the launch, or the second copy would find no one to hand over to.
  // The result is kept in a variable to the end of the test because it holds the server.
  Handover first = claim_or_hand_over(target);
  ASSERT_TRUE(first.server) << "this test is the running copy";
  gtk_window_close(shell->window()->window());
  ASSERT_TRUE(loop_until([&] { return !shell->window()->visible(); }));

  // Launched through a shell that writes down its status: something in this process's libraries
  // may reap children it did not start, so waiting for the app itself is not reliable here.
  const std::string log_path = (runtime / "second.log").string();
  const std::string status_path = (runtime / "second.status").string();
  // $0, $1 and $2 are the binary, the log and the status file. The status is written to a .part
  // file and then renamed, so the file that the test waits for appears with its content complete.
  const char* argv[] = {"/bin/sh",
                        "-c",
                        R"sh("$0" 2>"$1"; echo $? >"$2.part" && mv "$2.part" "$2")sh",
                        binary,
                        log_path.c_str(),
                        status_path.c_str(),
                        nullptr};
  pid_t shell_pid = 0;
  ASSERT_EQ(
      ::posix_spawn(&shell_pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // The loop has to run during this wait, since showing the window again is work for this thread.
  // The log of the second launch is printed if it does not end.
  ASSERT_TRUE(loop_until([&] { return std::filesystem::exists(status_path); }))
      << "the second launch did not end; it said: " << read_file(log_path);
  // echo ends the status with a newline, so success reads as "0\n".
  EXPECT_EQ(read_file(status_path), "0\n") << read_file(log_path);
  EXPECT_TRUE(loop_until([&] { return shell->window()->visible(); }));
}

// The window and its web processes are made at the first showing; what changed before then is
// on the page when it loads.
TEST(SettingsWindowMadeWhenShown, TheFirstShowingLoadsTheStateOfThatMoment) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test through scripts/with-desktop.sh";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  TempDir dir;
  std::filesystem::create_directories(dir / "config" / "com.tamboro.desktop");
  // The count is on disk before the app starts, so the 7 expected on the page must come from the
  // stored state.
  ASSERT_TRUE(
      write_file_atomically(dir / "config" / "com.tamboro.desktop" / "slap_count.txt", "7"));
  std::shared_ptr<GtkShell> shell;
  std::unique_ptr<AppState> app;
  ASSERT_NO_FATAL_FAILURE(start_desktop_app(dir, std::make_shared<FakeAudioOutput>(), shell, app,
                                            make_settings_window));
  auto started = PageCommandRunner::start(*app);
  ASSERT_TRUE(started) << started.error();
  std::optional<PageCommandRunner> runner(std::move(*started));
  shell->set_command_runner(&*runner);

  ASSERT_TRUE(dispatch_command(*app, "set_volume", {{"value", 0.35}}));  // emits to no page
  bool drained = false;
  // This serves as a marker in the queue. When it has run, work posted earlier by the volume
  // change has run too, and there must still be no window.
  shell->post([&] { drained = true; });
  ASSERT_TRUE(loop_until([&] { return drained; }));
  EXPECT_EQ(shell->window(), nullptr);

  ASSERT_TRUE(shell->open_settings_window());
  ASSERT_NE(shell->window(), nullptr);
  // The texts are polled because the page fills them in after it has loaded. 0.35 is shown as 35%.
  auto shows = [&](const char* id, const char* text) {
    return loop_until([&] {
      auto shown = run_js(page_view(*shell),
                          std::string("return document.getElementById('") + id + "').textContent;");
      return shown && *shown == Json(text);
    });
  };
  EXPECT_TRUE(shows("count", "7"));
  EXPECT_TRUE(shows("volume-value", "35%"));

  // The order matters: the shell lets go of the runner before it is destroyed, and the runner goes
  // before the app it was started on.
  shell->set_command_runner(nullptr);
  runner.reset();
  app.reset();
  shell.reset();
}

}  // namespace
}  // namespace tamboro::testing
