// Telling the user once per machine that no panel shows the tray icon: the decision over every
// order of events, and the notice on GLib's loop with real marker files (the notification
// service is the one stand-in).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/tray/no_tray_decision.h"
#include "platform/linux/tray/no_tray_notice.h"
#include "platform/main_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tamboro {
namespace {

using testing::LogCapture;
using testing::loop_until;
using testing::TempDir;
using Action = NoTrayDecision::Action;

// Feeds the decision lists of events and compares the action returned for each, then runs the
// whole notice on the main loop against marker files in a temporary folder. The table part
// involves no time and no files. In the loop part a fake service keeps each completion callback,
// so the test decides when a notification ends and whether it succeeded. The order there is: the
// short wait ends, a callback arrives, the test answers it, and the marker is written or not. Each
// step is awaited on the loop before the next begins.
enum class Event { Watcher, WaitEnded, Shown };

struct Case {
  const char* name;
  // Stands for a marker found at the start.
  bool told_before;
  std::vector<Event> events;
  std::vector<Action> actions;  // one per event
  bool quiet = false;           // no notification because the machine was told before
};

TEST(NoTrayDecision, TellsOncePerMachineUntilATrayIsSeen) {
  // In the case where a tray appears while the notification is on its way, WaitEnded gives Notify.
  // Watcher then gives None, as there is no marker to remove yet, and Shown gives None instead of
  // WriteMarker. A marker written there would keep the user from being told later, although a tray
  // had been seen.
  const std::vector<Case> cases = {
      {"no tray: told, then remembered",
       false,
       {Event::WaitEnded, Event::Shown},
       {Action::Notify, Action::WriteMarker}},
      {"a tray within the wait: nothing to tell",
       false,
       {Event::Watcher, Event::WaitEnded},
       {Action::None, Action::None}},
      {"told before, still no tray: quiet", true, {Event::WaitEnded}, {Action::None}, true},
      {"told before, a tray now: the marker goes and nobody is told",
       true,
       {Event::Watcher, Event::WaitEnded},
       {Action::RemoveMarker, Action::None}},
      {"told, then a tray appears later: the marker goes again",
       false,
       {Event::WaitEnded, Event::Shown, Event::Watcher, Event::Watcher},
       {Action::Notify, Action::WriteMarker, Action::RemoveMarker, Action::None}},
      {"a tray appears while the notification is on its way: nothing remembered",
       false,
       {Event::WaitEnded, Event::Watcher, Event::Shown},
       {Action::Notify, Action::None, Action::None}},
      {"a later tray that goes again does not start a second wait",
       true,
       {Event::Watcher, Event::WaitEnded, Event::WaitEnded},
       {Action::RemoveMarker, Action::None, Action::None}},
      {"the wait ends once",
       false,
       {Event::WaitEnded, Event::WaitEnded},
       {Action::Notify, Action::None}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoTrayDecision decision(c.told_before);
    std::vector<Action> actions;
    for (Event event : c.events) {
      switch (event) {
        case Event::Watcher:
          actions.push_back(decision.watcher_appeared());
          break;
        case Event::WaitEnded:
          actions.push_back(decision.wait_ended());
          break;
        case Event::Shown:
          actions.push_back(decision.notification_shown());
          break;
      }
    }
    // Comparing whole lists also checks their order and length.
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(decision.quiet_for_marker(), c.quiet);
  }
}

// A notification service that answers when the test says so.
struct FakeNotifications {
  // Entries stay after they are answered, so the size is the number of notifications asked for so
  // far.
  std::vector<std::function<void(bool)>> pending;
  NoTrayNotice::Notify notify() {
    // Captures this fake by pointer, so it has to outlive the notice that holds the function.
    return [this](std::function<void(bool)> done) { pending.push_back(std::move(done)); };
  }
};

// Starts notices with a wait of one millisecond. They are handed out as unique_ptr, so a test can
// end one early by a reset or a scope. The folder and the service are members and so outlive the
// notices, which are locals of the tests.
class NoTrayNoticeTest : public ::testing::Test {
 protected:
  std::unique_ptr<NoTrayNotice> start(std::filesystem::path marker) {
    return std::make_unique<NoTrayNotice>(
        NoTrayNotice::Options{.marker = std::move(marker),
                              .wait = std::chrono::milliseconds(1),
                              .notify = service.notify()});
  }
  TempDir dir;
  FakeNotifications service;
};

TEST_F(NoTrayNoticeTest, TheMarkerIsWrittenOnceTheServiceTookItAndRemovedWhenATrayAppears) {
  const auto marker = dir / "state/com.tamboro.desktop/told-no-tray";  // folders made as needed
  auto notice = start(marker);
  ASSERT_TRUE(loop_until([&] { return service.pending.size() == 1; }));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "not before the service has answered";
  service.pending[0](true);
  ASSERT_TRUE(loop_until([&] { return std::filesystem::exists(marker); }));
  EXPECT_FALSE(testing::read_file(marker).empty());

  // Called directly in place of a real panel's arrival.
  notice->watcher_appeared();
  ASSERT_TRUE(loop_until([&] { return !std::filesystem::exists(marker); }));
  notice.reset();
  // Nothing but the marker was ever left in the folder (no temporary file).
  EXPECT_TRUE(std::filesystem::is_empty(marker.parent_path()));

  // The next start is told again, as the tray was seen.
  auto next = start(marker);
  // Two, because the answered request of the first notice is still in the list.
  EXPECT_TRUE(loop_until([&] { return service.pending.size() == 2; }));
}

TEST_F(NoTrayNoticeTest, ANotificationTheServiceRefusedIsNotRemembered) {
  const auto marker = dir / "told-no-tray";
  {
    auto notice = start(marker);
    ASSERT_TRUE(loop_until([&] { return service.pending.size() == 1; }));
    service.pending[0](false);
  }  // the writer, had it been asked, has finished by now
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(NoTrayNoticeTest, AMachineToldBeforeIsNotToldAgainAndSaysWhyInTheLog) {
  const auto marker = dir / "told-no-tray";
  testing::write_file(marker, "told\n");
  // Capturing starts before the notice, so that its line cannot be missed.
  LogCapture log;
  auto notice = start(marker);
  ASSERT_TRUE(loop_until(
      [&] { return log.count_containing("no notification, as this machine was told before"); }));
  // The log line shows that the decision has been made, so an empty list here means nobody was
  // asked, not that it is too early.
  EXPECT_TRUE(service.pending.empty());
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(NoTrayNoticeTest, AMarkerThatCannotBeWrittenIsOneLineInTheLog) {
  // A plain file in the folder's place makes creating the folders fail even for root, which
  // missing permissions would not.
  testing::write_file(dir / "state", "a file where the state folder should be");
  const auto marker = dir / "state/com.tamboro.desktop/told-no-tray";
  LogCapture log;
  {
    auto notice = start(marker);
    ASSERT_TRUE(loop_until([&] { return service.pending.size() == 1; }));
    service.pending[0](true);
    ASSERT_TRUE(log.wait_for("Tray: failed to write '" + marker.string() + "'"));
  }
  // Counted after the notice has ended, so that a second line written late would be caught too.
  EXPECT_EQ(log.count_containing("Tray: failed to write"), 1u);
}

}  // namespace
}  // namespace tamboro
