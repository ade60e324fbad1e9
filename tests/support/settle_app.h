#pragma once
// Waiting, in tests, for the app's threads to finish what they were sent: the command thread's
// queue and then the writer's pending writes, so that a test reads back what it changed.

#include <chrono>
#include <future>
#include <memory>

#include "app/app_state.h"
#include "app/page_commands.h"

namespace tamboro::testing {

// True once everything queued on the command thread before the call has run and every file change
// made so far has been written (up to a generous limit).
inline bool settle_app(const PageCommandRunner& commands, AppState& app) {
  constexpr auto kLimit = std::chrono::seconds(20);
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  commands.run(
      "settle", [](AppState&) -> CommandReply { return nullptr; },
      [ran](Result<Json>) { ran->set_value(); });
  if (done.wait_for(kLimit) != std::future_status::ready) return false;
  return app.store->flush(kLimit);
}

}  // namespace tamboro::testing
