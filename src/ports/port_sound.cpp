/*
 * Builds the port event handler that decides whether a connect or disconnect is heard. It reads
 * the rule and cooldown under the settings lock, then tests and updates the shared clock in one
 * locked step, so two events cannot both claim the same gap.
 */
#include "ports/port_sound.h"

#include <algorithm>
#include <utility>

namespace tamboro {

std::shared_ptr<PortSoundClock> make_port_sound_clock(
    std::chrono::steady_clock::time_point created) {
  return std::make_shared<PortSoundClock>(created - std::chrono::seconds(10));
}

PortEventHandler make_port_sound_handler(
    std::shared_ptr<SharedSettings> settings, std::shared_ptr<PortSoundClock> clock,
    std::function<void(float level)> play,
    std::function<std::chrono::steady_clock::time_point()> now) {
  return [settings = std::move(settings), clock = std::move(clock), play = std::move(play),
          now = std::move(now)](PortKind kind, bool connected) {
    settings->with_locked([&](const Settings& value) {
      auto rule = std::ranges::find(value.port_rules, kind, &PortRule::kind);
      if (rule == value.port_rules.end()) return;
      bool wanted = connected ? rule->on_connect : rule->on_disconnect;
      if (!wanted || rule->bundle.empty()) return;

      const bool due = clock->with_locked([&](std::chrono::steady_clock::time_point& last_sound) {
        const auto at = now();
        const auto gap = std::max<std::uint64_t>(value.cooldown_ms, kMinPortSoundGap.count());
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(at - last_sound).count();
        // A negative elapsed time is refused first, because the unsigned cast would make it huge
        // and let it pass. With a 500 ms cooldown the gap is 1500: 1499 is refused, 1500 plays. A
        // refused event leaves the clock alone and so does not prolong the gap.
        if (elapsed < 0 || static_cast<std::uint64_t>(elapsed) < gap) return false;
        last_sound = at;
        return true;
      });
      // Only queues the request; the sound thread never takes the settings lock.
      if (due) play(kPortSoundLevel);
    });
  };
}

}  // namespace tamboro
