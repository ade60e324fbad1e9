#include "ports/port_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "ports/port_sound.h"
#include "sysfs_fixture.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using Event = std::pair<PortKind, bool>;
constexpr auto C = PortReading::Connected;
constexpr auto N = PortReading::NotConnected;
constexpr auto U = PortReading::Unknown;

std::vector<Event> changes_over(const std::vector<PortSnapshot>& cycles) {
  std::vector<Event> events;
  for (std::size_t i = 1; i < cycles.size(); ++i)
    emit_changes(cycles[i - 1], cycles[i], [&](PortKind kind, bool connected) { events.emplace_back(kind, connected); });
  return events;
}

TEST(EmitChanges, OnlyKnownToKnownChangesInKindOrder) {
  struct Case {
    const char* name;
    std::vector<PortSnapshot> cycles;
    std::vector<Event> expected;
  };
  const std::vector<Case> cases = {
      {"nothing changes", {{N, N, N, N, N}, {N, N, N, N, N}}, {}},
      {"connected, unknown, not connected reports nothing",
       {{C, N, N, N, N}, {U, N, N, N, N}, {N, N, N, N, N}}, {}},
      {"unknown to connected reports nothing", {{N, N, U, N, N}, {N, N, C, N, N}}, {}},
      {"several changes in one cycle arrive in kind order",
       {{N, C, N, C, N}, {C, N, U, N, C}},
       {{PortKind::Charging, true}, {PortKind::UsbStorage, false}, {PortKind::Ethernet, false},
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
      return false;
    };
  }
  bool wait_for_snapshots(int count) {
    std::unique_lock lock(mutex_);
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
  tree.link("class/net/enp0s31f6/device", "../../../devices/pci0000:00/0000:00:1f.6");
  tree.attribute("class/net/enp0s31f6/type", "1");
  tree.attribute("class/net/enp0s31f6/carrier", "1");
  tree.attribute("class/net/enp0s31f6/flags", "0x1003");
}

TEST(PortMonitorThread, ReportsAPluggedAdapterAtTheNextSnapshotAndItsRuleSounds) {
  testing::SysfsTree tree;
  laptop_on_battery(tree);
  Recorder recorder;
  auto settings = std::make_shared<SharedSettings>(Settings{});
  settings->value.port_rules[0].on_connect = true;  // charging: connect only
  std::atomic<int> plays = 0;
  auto sound = make_port_sound_handler(
      settings, make_port_sound_clock(), [&](float) { ++plays; }, [] { return std::chrono::steady_clock::now(); });
  PortEventHandler record = recorder.handler();
  auto monitor = PortMonitorHandle::spawn(
      [&](PortKind kind, bool connected) {
        sound(kind, connected);
        record(kind, connected);
      },
      {.sysfs_root = tree.root(), .use_udev = false, .has_ipv4 = recorder.snapshot_counter()});
  EXPECT_FALSE(monitor.event_driven());
  EXPECT_EQ(monitor.mode_description(), kPortMonitorPolling);

  ASSERT_TRUE(recorder.wait_for_snapshots(1)) << "the first snapshot";
  tree.attribute("class/power_supply/AC/online", "1");
  ASSERT_TRUE(recorder.wait_for_events(1));
  tree.attribute("class/power_supply/AC/online", "0");
  ASSERT_TRUE(recorder.wait_for_events(2));
  EXPECT_EQ(recorder.events(), (std::vector<Event>{{PortKind::Charging, true}, {PortKind::Charging, false}}));
  EXPECT_EQ(plays.load(), 1) << "the rule asks for a sound on connect only";
}

TEST(PortMonitorThread, DroppingTheHandleEndsTheThreadWithinASlice) {
  testing::SysfsTree tree;
  laptop_on_battery(tree);
  for (bool use_udev : {false, true}) {
    SCOPED_TRACE(use_udev ? "udev" : "polling");
    Recorder recorder;
    auto monitor = PortMonitorHandle::spawn(
        recorder.handler(), {.sysfs_root = tree.root(), .use_udev = use_udev, .has_ipv4 = recorder.snapshot_counter()});
    EXPECT_EQ(monitor.mode_description(), monitor.event_driven() ? kPortMonitorEventDriven : kPortMonitorPolling);
    ASSERT_TRUE(recorder.wait_for_snapshots(1));

    // A moved handle owns the thread; the moved-from one stops nothing.
    PortMonitorHandle moved = std::move(monitor);
    monitor = PortMonitorHandle();
    auto started = std::chrono::steady_clock::now();
    moved = PortMonitorHandle();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    int snapshots = recorder.snapshots();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.snapshots(), snapshots) << "no snapshot after the handle is gone";
  }
}

}  // namespace
}  // namespace tamboro
