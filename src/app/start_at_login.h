#pragma once
// Whether the desktop starts the app when the user logs in. The desktop's own mechanism implements
// it (the XDG autostart folder on Linux); tests use a double. Calls come from the command thread,
// one at a time.

#include "util/result.h"

namespace tamboro {

class StartAtLogin {
 public:
  virtual ~StartAtLogin() = default;
  // Whether the app is set to start at login.
  virtual Result<bool> enabled() = 0;
  // Sets it, or leaves everything as it was and answers why not. Asking for the state that
  // already holds succeeds.
  virtual Result<void> set_enabled(bool enabled) = 0;
};

}  // namespace tamboro
