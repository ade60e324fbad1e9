/*
 * These tests check how consecutive snapshots turn into connect and disconnect events, first
 * through emit_changes alone and then through a live monitor thread. A fake sysfs tree supplies
 * the readings, Recorder collects events and counts snapshots under one mutex, and PokedWakeup
 * lets a test decide when the next snapshot is taken. The first snapshot only sets the baseline,
 * so a test must wait until it has been counted before changing the tree; a change made earlier
 * would produce no event.
 */
#include "ports/port_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "ports/port_sound.h"
#include "ports/port_wakeup.h"
#include "sysfs_fixture.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using Event = std::pair<PortKind, bool>;
constexpr auto C = PortReading::Connected;
constexpr auto N = PortReading::NotConnected;
constexpr auto U = PortReading::Unknown;

// Compares each cycle with its immediate predecessor, so n cycles give n - 1 comparisons, and a
// list of one or none gives no events.
std::vector<Event> changes_over(const std::vector<PortSnapshot>& cycles) {
  std::vector<Event> events;
  for (std::size_t i = 1; i < cycles.size(); ++i)
    emit_changes(cycles[i - 1], cycles[i],
                 [&](PortKind kind, bool connected) { events.emplace_back(kind, connected); });
  return events;
}

TEST(EmitChanges, OnlyKnownToKnownChangesInKindOrder) {
  struct Case {
    const char* name;
    std::vector<PortSnapshot> cycles;
    std::vector<Event> expected;
  };
  // In the second case the step from C to U and the step from U to N each have an unknown side, so
  // the lost connection is not reported even later. In the last case all five columns change, but
  // the display goes from N to U and drops out, leaving four events.
  const std::vector<Case> cases = {
      {"nothing changes", {{N, N, N, N, N}, {N, N, N, N, N}}, {}},
      {"connected, unknown, not connected reports nothing",
       {{C, N, N, N, N}, {U, N, N, N, N}, {N, N, N, N, N}},
       {}},
      {"unknown to connected reports nothing", {{N, N, U, N, N}, {N, N, C, N, N}}, {}},
      {"several changes in one cycle arrive in kind order",
       {{N, C, N, C, N}, {C, N, U, N, C}},
       {{PortKind::Charging, true},
        {PortKind::UsbStorage, false},
        {PortKind::Ethernet, false},
        {PortKind::ThunderboltDock, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changes_over(c.cycles), c.expected);
  }
}

// Records what the monitor reports and when it has taken a snapshot.
class Recorder {
 public:
  // The returned function keeps a pointer to this recorder and runs on the monitor thread, so the
  // recorder must outlive the monitor. The tests ensure this by declaring it first.
  PortEventHandler handler() {
    return [this](PortKind kind, bool connected) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(kind, connected);
      changed_.notify_all();
    };
  }
  // The address check is asked once per snapshot for the fixture's one wired interface.
  Ipv4AddressCheck snapshot_counter() {
    return [this](const std::string&) {
      std::lock_guard lock(mutex_);
      ++snapshots_;
      changed_.notify_all();
      // Answering false keeps the Ethernet reading at NotConnected in every snapshot, so counting
      // adds no events of its own.
      return false;
    };
  }
  bool wait_for_snapshots(int count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a count reached earlier returns at once. After
    // ten seconds without success the result is false, and a stuck monitor fails the test instead
    // of hanging it.
    return changed_.wait_for(lock, 10s, [&] { return snapshots_ >= count; });
  }
  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
  }
  int snapshots() {
    std::lock_guard lock(mutex_);
    return snapshots_;
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  int snapshots_ = 0;
};

void laptop_on_battery(const testing::SysfsTree& tree) {
  tree.power_supply("AC", "Mains", "0");
  tree.power_supply("BAT0", "Battery", std::nullopt, "Discharging");
  // The device link, link type, carrier and flags together describe a wired port that is plugged
  // in and up. The Ethernet reader then gets as far as asking for an address, and that question is
  // what Recorder counts.
  tree.link("class/net/enp0s31f6/device", "../../../devices/pci0000:00/0000:00:1f.6");
  tree.attribute("class/net/enp0s31f6/type", "1");
  tree.attribute("class/net/enp0s31f6/carrier", "1");
  tree.attribute("class/net/enp0s31f6/flags", "0x1003");
}

// A wake-up the test pokes, standing in for device events; the period never passes on its own,
// so snapshots come exactly when the test asks for them.
class PokedWakeup final : public PortWakeup {
 public:
  explicit PokedWakeup(bool event_driven = true) : event_driven_(event_driven) {}
  void wait(std::chrono::milliseconds) override {
    std::unique_lock lock(mutex_);
    // Counting pokes instead of setting a flag means a poke sent before the thread waits is not
    // lost, and two quick pokes end two waits.
    woken_.wait(lock, [&] { return pokes_ > 0; });
    --pokes_;
  }
  // A stop ends the wait in the same way as a device event. Since wait returns nothing, its caller
  // has to learn of the stop by other means.
  void interrupt() override { poke(); }
  bool event_driven() const override { return event_driven_; }
  void poke() {
    {
      std::lock_guard lock(mutex_);
      ++pokes_;
    }
    // Notifying after the inner scope has released the mutex lets the woken thread take it without
    // blocking again.
    woken_.notify_all();
  }

 private:
  bool event_driven_;
  std::mutex mutex_;
  std::condition_variable woken_;
  int pokes_ = 0;
};

TEST(PortMonitorThread, ReportsAPluggedAdapterAtTheNextSnapshotAndItsRuleSounds) {
  testing::SysfsTree tree;
  laptop_on_battery(tree);
  Recorder recorder;
  auto settings = std::make_shared<SharedSettings>(Settings{});
  settings->with_locked([](Settings& s) { s.port_rules[0].on_connect = true; });  // connect only
  std::atomic<int> plays = 0;
  auto sound = make_port_sound_handler(
      settings, make_port_sound_clock(), [&](float) { ++plays; },
      [] { return std::chrono::steady_clock::now(); });
  PortEventHandler record = recorder.handler();
  auto wakeup = std::make_unique<PokedWakeup>();
  // The reference is taken before ownership moves into the monitor. Moving the pointer leaves the
  // object where it is, so the reference stays usable for as long as the monitor keeps the
  // wake-up.
  PokedWakeup& device_events = *wakeup;
  auto monitor = PortMonitorHandle::spawn(
      [&](PortKind kind, bool connected) {
        // The sound handler runs before the recorder, so once wait_for_events sees an event, any
        // play it caused has already been counted.
        sound(kind, connected);
        record(kind, connected);
      },
      {.sysfs_root = tree.root(),
       .has_ipv4 = recorder.snapshot_counter(),
       .wakeup = std::move(wakeup)});
  ASSERT_TRUE(monitor) << monitor.error();
  EXPECT_TRUE(monitor->event_driven());
  EXPECT_EQ(monitor->mode_description(), kPortMonitorEventDriven);

  ASSERT_TRUE(recorder.wait_for_snapshots(1)) << "the first snapshot";
  tree.attribute("class/power_supply/AC/online", "1");
  device_events.poke();
  ASSERT_TRUE(recorder.wait_for_events(1));
  // The unplug must wait for the first event. Writing 1 and then 0 between two snapshots would
  // leave the reading unchanged and report nothing.
  tree.attribute("class/power_supply/AC/online", "0");
  device_events.poke();
  ASSERT_TRUE(recorder.wait_for_events(2));
  EXPECT_EQ(recorder.events(),
            (std::vector<Event>{{PortKind::Charging, true}, {PortKind::Charging, false}}));
  EXPECT_EQ(plays.load(), 1) << "the rule asks for a sound on connect only";
}

TEST(PortMonitorThread, WithoutDeviceEventsASnapshotFollowsEveryPeriod) {
  testing::SysfsTree tree;
  laptop_on_battery(tree);
  Recorder recorder;
  // The adapter is plugged in during the first snapshot, on the monitor thread itself, so no
  // snapshot ever reads a half-written file; only a later, timed snapshot can see it.
  int snapshots = 0;
  Ipv4AddressCheck plug_during_first_snapshot = [&](const std::string&) {
    // This relies on the charging state having been read before the address check within the same
    // snapshot; otherwise the baseline would already show the adapter and no event would follow.
    if (++snapshots == 1) tree.attribute("class/power_supply/AC/online", "1");
    return false;
  };
  auto monitor =
      PortMonitorHandle::spawn(recorder.handler(), {.sysfs_root = tree.root(),
                                                    .has_ipv4 = plug_during_first_snapshot,
                                                    .wakeup = nullptr,  // a timer alone
                                                    .period = std::chrono::milliseconds(1)});
  ASSERT_TRUE(monitor) << monitor.error();
  EXPECT_FALSE(monitor->event_driven());
  EXPECT_EQ(monitor->mode_description(), kPortMonitorPolling);
  ASSERT_TRUE(recorder.wait_for_events(1)) << "a later snapshot sees the adapter";
  *monitor = PortMonitorHandle();
  // Replacing the handle has ended the thread, so the list can no longer grow. A single event
  // despite the 1 ms period shows that an unchanged reading is not reported again.
  EXPECT_EQ(recorder.events(), (std::vector<Event>{{PortKind::Charging, true}}));
}

TEST(PortMonitorThread, DroppingTheHandleEndsAWaitingThreadAtOnce) {
  testing::SysfsTree tree;
  laptop_on_battery(tree);
  // With the timer the period is an hour, and the poked wake-up is never poked: only the stop
  // can end the wait.
  for (bool event_driven : {false, true}) {
    SCOPED_TRACE(event_driven ? "device events" : "timer");
    Recorder recorder;
    PortMonitorOptions options{.sysfs_root = tree.root(),
                               .has_ipv4 = recorder.snapshot_counter(),
                               .wakeup = event_driven ? std::make_unique<PokedWakeup>() : nullptr,
                               .period = std::chrono::hours(1)};
    auto monitor = PortMonitorHandle::spawn(recorder.handler(), std::move(options));
    ASSERT_TRUE(monitor) << monitor.error();
    ASSERT_TRUE(recorder.wait_for_snapshots(1));

    // A moved handle owns the thread; the moved-from one stops nothing.
    PortMonitorHandle moved = std::move(*monitor);
    *monitor = PortMonitorHandle();
    moved = PortMonitorHandle();  // returns once the thread has ended
    // The woken thread must notice the stop before reading the ports again; one more snapshot
    // would make the count 2.
    EXPECT_EQ(recorder.snapshots(), 1) << "no snapshot after the handle is gone";
  }
}

}  // namespace
}  // namespace tamboro
