// The page bridge across page loads, on the real GTK loop and WebKit: a command still running
// when its page goes (the web process ended, or the page was reloaded) must not settle a request
// of the page loaded in its place, whose request ids start again at 1. Runs on a private display
// (scripts/with-desktop.sh).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/web_window/settings_window.h"
#include "platform/main_loop.h"
#include "platform/web_window/web_page.h"
#include "support/log_capture.h"

namespace tamboro::testing {
namespace {

// The window with a command handler that holds every "probe" back until the test answers it.
class PageBridgeAcrossLoads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this test through scripts/with-desktop.sh";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  void SetUp() override {
    auto made =
        SettingsWindow::create({}, [this](std::string cmd, Json, SettingsView::Reply reply) {
          if (cmd == "probe") {
            held.push_back(std::move(reply));
          } else {
            reply(fail(std::string("not part of this test")));  // the page's own start-up reads
          }
        });
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
    window->show();
    ASSERT_TRUE(loop_until([&] { return !webkit_web_view_is_loading(view()); }));
  }

  void TearDown() override {
    window.reset();
    held.clear();
  }

  WebKitWebView* view() { return window->view(); }

  // Sends `count` probes from the page and waits until all of them are held.
  void probe(int count) {
    const std::size_t before = held.size();
    ASSERT_TRUE(run_js(view(), "window.answers = []; for (let i = 0; i < " + std::to_string(count) +
                                   R"js(; i++) window.tamboro.invoke('probe', {}).then(
                                     (value) => answers.push(value),
                                     (error) => answers.push('rejected: ' + error));
                                   return null;)js"));
    ASSERT_TRUE(loop_until([&] { return held.size() == before + count; }));
  }

  void answer_across(const std::function<void()>& replace);

  std::unique_ptr<SettingsWindow> window;
  std::vector<SettingsView::Reply> held;
};

// Holds probes of the page, replaces the page with `replace`, and answers those probes once the
// new page has a probe of its own waiting. The new page starts its ids at 1 like the old one
// did: without the load's name one of the old page's 20 ids is its probe's.
void PageBridgeAcrossLoads::answer_across(const std::function<void()>& replace) {
  ASSERT_TRUE(run_js(view(), "window.oldPage = true; return null;"));
  ASSERT_NO_FATAL_FAILURE(probe(20));
  std::vector<SettingsView::Reply> stale = std::move(held);
  held.clear();

  LogCapture log;
  replace();
  // The settings page loaded anew, not the old one still there nor the blank one before it.
  ASSERT_TRUE(loop_until([&] {
    auto new_page = run_js(view(), R"js(
        return !window.oldPage && location.href === 'tamboro://app/settings.html' &&
               document.readyState === 'complete';)js");
    return !webkit_web_view_is_loading(view()) && new_page && *new_page == Json(true);
  }));
  ASSERT_NO_FATAL_FAILURE(probe(1));

  // The bridge drops the answers to the page that went.
  for (const auto& reply : stale) reply(Json("stale"));
  EXPECT_EQ(log.count_containing("dropped the answer to 'probe'"), stale.size()) << log.text();
  // And the page takes no answer that carries another load's name, whatever its id.
  ASSERT_TRUE(run_js(view(), R"js(
      for (let id = 1; id <= 100; id++) window.__tamboroSettle('another load', id, true, 'forged');
      return null;)js"));

  held.front()(Json("fresh"));
  Result<Json> answers = fail(std::string("no answer"));
  ASSERT_TRUE(loop_until([&] {
    answers = run_js(view(), "return window.answers;");
    return answers && !answers->empty();
  }));
  EXPECT_EQ(*answers, Json::parse(R"(["fresh"])"));
}

TEST_F(PageBridgeAcrossLoads, AnAnswerToAPageWhoseWebProcessEndedIsDropped) {
  answer_across([] {
    const std::vector<pid_t> processes = web_processes();
    ASSERT_FALSE(processes.empty()) << "no web process found";
    for (pid_t pid : processes) ::kill(pid, SIGKILL);
  });
}

TEST_F(PageBridgeAcrossLoads, AnAnswerToAPageThatWasReloadedIsDropped) {
  answer_across([this] { webkit_web_view_reload(view()); });
}

}  // namespace
}  // namespace tamboro::testing
