#pragma once
// The path from a detected slap to a sound, a count and an announcement.

#include <memory>

#include "app/run_status.h"
#include "app/shell.h"
#include "detector/detector_service.h"
#include "slap_counter/slap_counter.h"
#include "sounds/sound_manager.h"
#include "util/page_events.h"

namespace tamboro {

// Runs on the capture thread: queues the sound first so it starts as early as possible, then
// counts (the writer keeps the file), then announces the new count to the page and the tray.
// Never touches the disk and never waits on another thread.
void on_slap(float force, Shell& shell, const SoundManagerHandle& sounds, SlapCounterInner& counter,
             StatusBoard* board = nullptr);

SlapHandler make_slap_handler(std::shared_ptr<Shell> shell, SoundManagerHandle sounds,
                              std::shared_ptr<SlapCounterInner> counter,
                              std::shared_ptr<StatusBoard> board = nullptr);

}  // namespace tamboro
