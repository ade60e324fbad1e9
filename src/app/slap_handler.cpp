#include "app/slap_handler.h"

namespace tamboro {

void on_slap(float force, Shell& shell, const SoundManagerHandle& sounds,
             SlapCounterInner& counter) {
  sounds.play(force);
  const std::uint64_t count = counter.record_and_persist();
  shell.emit(kSlapCountChanged, count);
}

SlapHandler make_slap_handler(std::shared_ptr<Shell> shell, SoundManagerHandle sounds,
                              std::shared_ptr<SlapCounterInner> counter) {
  return [shell = std::move(shell), sounds = std::move(sounds),
          counter = std::move(counter)](float force) { on_slap(force, *shell, sounds, *counter); };
}

}  // namespace tamboro
