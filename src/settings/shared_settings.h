#pragma once
// The one live settings record of the running app, behind its lock.
//
// Every writer changes the record and saves the file while holding the lock, then copies the
// record and releases the lock before it tells a worker or emits an event. Readers copy under
// the lock and use the copy.

#include <mutex>

#include "settings/settings.h"

namespace tamboro {

struct SharedSettings {
  std::mutex mutex;
  Settings value;

  explicit SharedSettings(Settings initial) : value(std::move(initial)) {}

  Settings copy() {
    std::lock_guard lock(mutex);
    return value;
  }
};

}  // namespace tamboro
