/*
 * These tests drive the port sound handler with a hand-set time and a recording play function to
 * check when an event is heard. To play, an event must be allowed by the first rule for its kind
 * and must come late enough after the previous sound; only an event that plays moves the shared
 * clock. Settings and clock are separate locked objects that the test shares with the handler, so
 * rules can change between events. The last test checks which of the two locks is held while
 * playing.
 */
#include "ports/port_sound.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The handler wired to recorded plays and a hand-driven "now".
struct Harness {
  // Members are initialised in declaration order, so settings, start and clock must stay above the
  // handler that uses them. The handler's lambdas also capture this, so a Harness must not be
  // copied or moved.
  std::shared_ptr<SharedSettings> settings = std::make_shared<SharedSettings>(Settings{});
  Clock::time_point start = Clock::time_point() + 1h;
  Clock::time_point now = start;
  // The clock begins ten seconds before start, so an event at 0 ms is already past the longest gap
  // tested, 2000 ms.
  std::shared_ptr<PortSoundClock> clock = make_port_sound_clock(start);
  std::vector<float> plays;
  PortEventHandler handler = make_port_sound_handler(
      settings, clock, [this](float level) { plays.push_back(level); }, [this] { return now; });

  Harness() {
    // Allows both directions for each rule, so a test only has to switch off what it examines.
    change([](Settings& s) {
      for (auto& rule : s.port_rules) rule.on_connect = rule.on_disconnect = true;
    });
  }
  template <class Fn>
  void change(Fn&& fn) {
    settings->with_locked(std::forward<Fn>(fn));
  }
  template <class Fn>
  void change_rule(PortKind kind, Fn&& fn) {
    change([&](Settings& s) { fn(s.port_rules[static_cast<std::size_t>(kind)]); });
  }
  // Fires an event `after` the start and says whether it played.
  bool event_at(std::chrono::microseconds after, PortKind kind = PortKind::Charging,
                bool connected = true) {
    // The time must be set before the call, because the handler reads it through the lambda that
    // returns now.
    now = start + after;
    std::size_t before = plays.size();
    handler(kind, connected);
    return plays.size() > before;
  }
};

TEST(PortSoundHandler, FirstEventPlaysAtPortLevelEvenWhileDetectionIsPaused) {
  Harness h;
  // The enabled setting doesn't silence port sounds, which play at their own level of 0.9.
  h.change([](Settings& s) { s.enabled = false; });
  EXPECT_TRUE(h.event_at(0ms));
  EXPECT_EQ(h.plays, std::vector<float>{0.9f});
  EXPECT_EQ(h.clock->copy(), h.start);
}

TEST(PortSoundHandler, GapIsTheLargerOfCooldownAnd1500ms) {
  struct Case {
    std::uint64_t cooldown_ms;
    std::chrono::milliseconds gap;
  };
  // The gap is max(cooldown, 1500): 750 and 0 both give 1500 ms, while 2000 stays 2000 ms.
  for (auto [cooldown_ms, gap] : {Case{750, 1500ms}, Case{2000, 2000ms}, Case{0, 1500ms}}) {
    SCOPED_TRACE(cooldown_ms);
    Harness h;
    h.change([&](Settings& s) { s.cooldown_ms = cooldown_ms; });
    EXPECT_TRUE(h.event_at(0ms));
    // This event is of another kind than the first, so its silence shows that one gap is shared by
    // all ports.
    EXPECT_FALSE(h.event_at(gap - 1ms, PortKind::UsbStorage));
    // Only whole milliseconds count: a microsecond short of the gap is still inside it.
    EXPECT_FALSE(h.event_at(gap - 1us, PortKind::ExternalDisplay));
    // A held-back event leaves the time stamp alone, so the gap still counts from the first.
    EXPECT_TRUE(h.event_at(gap, PortKind::Ethernet, false));
    // The sound at gap restarted the count. With a gap of 1500 ms this event comes at 2999 ms,
    // only 1499 ms after that sound.
    EXPECT_FALSE(h.event_at(gap + gap - 1ms));
  }
}

TEST(PortSoundHandler, RuleDecidesWhetherToPlay) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> change;
    bool connected;
    bool plays;
  };
  const std::vector<Case> cases = {
      {"connect with onConnect", [](Harness&) {}, true, true},
      {"disconnect with onDisconnect", [](Harness&) {}, false, true},
      {"connect without onConnect",
       [](Harness& h) {
         h.change_rule(PortKind::UsbStorage, [](PortRule& r) { r.on_connect = false; });
       },
       true, false},
      {"disconnect without onDisconnect",
       [](Harness& h) {
         h.change_rule(PortKind::UsbStorage, [](PortRule& r) { r.on_disconnect = false; });
       },
       false, false},
      {"empty bundle never plays",
       [](Harness& h) {
         h.change_rule(PortKind::UsbStorage, [](PortRule& r) { r.bundle.clear(); });
       },
       true, false},
      {"any non-empty bundle plays",
       [](Harness& h) {
         // The text isn't checked against a list of known names; being non-empty is enough.
         h.change_rule(PortKind::UsbStorage, [](PortRule& r) { r.bundle = "whatever"; });
       },
       true, true},
      {"no rule for the kind",
       [](Harness& h) {
         h.change([](Settings& s) {
           std::erase_if(s.port_rules, [](auto& r) { return r.kind == PortKind::UsbStorage; });
         });
       },
       true, false},
      {"the first of two rules of the kind decides",
       [](Harness& h) {
         h.change([](Settings& s) {
           PortRule& first = s.port_rules[static_cast<std::size_t>(PortKind::UsbStorage)];
           // The copy is taken before the flag is cleared, so the later rule still allows the
           // sound. Silence then proves that the first rule was used.
           PortRule late = first;
           first.on_connect = false;
           s.port_rules.push_back(late);
         });
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.change(h);
    EXPECT_EQ(h.event_at(0ms, PortKind::UsbStorage, c.connected), c.plays);
    if (!c.plays) {
      // If a silent event moved the clock, it would hold back an allowed event that came shortly
      // after it.
      EXPECT_EQ(h.clock->copy(), h.start - 10s) << "a silent event leaves the clock alone";
    }
  }
}

TEST(PortSoundHandler, TwoChangesInOneCycleSoundOnce) {
  Harness h;
  std::vector<PortKind> seen;
  // Wraps the handler to note each event passed on, so the test can tell an event that was
  // silenced from one that never arrived.
  PortEventHandler watching = [&](PortKind kind, bool connected) {
    seen.push_back(kind);
    h.handler(kind, connected);
  };
  using R = PortReading;
  emit_changes({R::NotConnected, R::Connected, R::NotConnected, R::NotConnected, R::NotConnected},
               {R::Connected, R::NotConnected, R::NotConnected, R::NotConnected, R::NotConnected},
               watching);
  EXPECT_EQ(seen, (std::vector<PortKind>{PortKind::Charging, PortKind::UsbStorage}));
  // Both events carry the same now, so the USB event comes 0 ms after the Charging sound and falls
  // inside the gap.
  EXPECT_EQ(h.plays.size(), 1u);
}

TEST(PortSoundHandler, PlaysWithTheSettingsLockHeldAndTheClockLockReleased) {
  auto settings = std::make_shared<SharedSettings>(Settings{});
  settings->with_locked([](Settings& s) { s.port_rules[0].on_connect = true; });
  auto clock = make_port_sound_clock();
  // Both flags start opposite to the expected values, so the test also fails if the play function
  // is never called.
  bool settings_free = true;
  bool clock_free = false;
  auto handler = make_port_sound_handler(
      settings, clock,
      [&](float) {
        // Asked from another thread: a mutex's owner may not try to lock it again.
        std::async(std::launch::async, [&] {
          // The handler waits for this thread while holding the settings lock, so a blocking lock
          // here would deadlock. The try variant returns false instead.
          settings_free = settings->try_with_locked([](Settings&) {});
          clock_free = clock->try_with_locked([](Clock::time_point&) {});
        }).wait();
      },
      [] { return Clock::now(); });
  handler(PortKind::Charging, true);
  EXPECT_FALSE(settings_free);
  EXPECT_TRUE(clock_free);
}

}  // namespace
}  // namespace tamboro
