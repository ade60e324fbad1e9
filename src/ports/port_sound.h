#pragma once
// The sound decision for a port connect or disconnect.

#include <chrono>
#include <functional>
#include <memory>

#include "ports/port_monitor.h"
#include "settings/shared_settings.h"
#include "util/locked.h"

namespace tamboro {

// The level every port sound is played at.
inline constexpr float kPortSoundLevel = 0.9f;
// Port sounds never come closer together than this, even with a shorter slap cooldown.
inline constexpr std::chrono::milliseconds kMinPortSoundGap{1500};

// When the last port sound was played. It starts 10 s in the past so that the first port event
// is never held back. Lock order: the settings lock first, then this one, never the other way.
using PortSoundClock = Locked<std::chrono::steady_clock::time_point>;

std::shared_ptr<PortSoundClock> make_port_sound_clock(
    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now());

// The handler the app installs on the port monitor. For the kind's first rule, the switch of
// the event (on_connect or on_disconnect) must be on and the bundle non-empty; then, when at
// least max(cooldown_ms, 1500 ms) whole milliseconds have passed since the last port sound, the
// clock is set to now and `play(0.9)` is called. `enabled` is not consulted: port sounds play
// while slap detection is paused. The settings lock is held throughout, the clock lock inside it.
PortEventHandler make_port_sound_handler(
    std::shared_ptr<SharedSettings> settings, std::shared_ptr<PortSoundClock> clock,
    std::function<void(float level)> play,
    std::function<std::chrono::steady_clock::time_point()> now);

}  // namespace tamboro
