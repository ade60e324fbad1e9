/*
 * Turns one detected slap into a sound, a new count, a page event and a tray update, in that
 * order. The handler made here holds shared references to the parts it uses, so they live as long
 * as it does.
 */
#include "app/slap_handler.h"

namespace tamboro {

void on_slap(float force, Shell& shell, const SoundManagerHandle& sounds, SlapCounterInner& counter,
             StatusBoard* board) {
  sounds.play(force);
  const std::uint64_t count = counter.record();
  shell.emit(kSlapCountChanged, count);
  if (board) board->set_slap_count(count);
}

SlapHandler make_slap_handler(std::shared_ptr<Shell> shell, SoundManagerHandle sounds,
                              std::shared_ptr<SlapCounterInner> counter,
                              std::shared_ptr<StatusBoard> board) {
  return [shell = std::move(shell), sounds = std::move(sounds), counter = std::move(counter),
          board = std::move(board)](const Slap& slap) {
    on_slap(slap.force, *shell, sounds, *counter, board.get());
  };
}

}  // namespace tamboro
