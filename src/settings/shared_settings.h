#pragma once
// The one live settings record of the running app, behind its lock.
//
// Every writer changes the record and saves the file while holding the lock, then copies the
// record and releases the lock before it tells a worker or emits an event. Readers copy under
// the lock and use the copy.

#include "settings/settings.h"
#include "util/locked.h"

namespace tamboro {

using SharedSettings = Locked<Settings>;

}  // namespace tamboro
