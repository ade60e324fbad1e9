#pragma once
// The one live settings record of the running app, behind its lock.
//
// One thread changes it (the app's command thread, see app/app_state.h); every other thread
// copies it under the lock and uses the copy. The lock is held only to change or to copy: never
// while a file is written, a worker is told something or an event is emitted.

#include "settings/settings.h"
#include "util/locked.h"

namespace tamboro {

using SharedSettings = Locked<Settings>;

}  // namespace tamboro
