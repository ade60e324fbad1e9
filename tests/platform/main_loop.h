#pragma once
// Runs GLib's main loop in a test until a condition holds.

#include <glib.h>

#include <chrono>
#include <functional>

namespace tamboro::testing {

// Iterates the default main context until `done` holds; false when it does not within the bound,
// which only guards against a hang.
inline bool loop_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

}  // namespace tamboro::testing
