#pragma once
// What `tamboro ctl …` asks of the running copy, as the command line reads it (command_line.h)
// and the client sends it (control_client.h), and the statuses it exits with.

#include "util/json.h"

namespace tamboro {

// `tamboro ctl`'s exit statuses beside 0 (done): the request was refused or failed, or no copy of
// Tamboro runs.
inline constexpr int kCtlFailed = 1;
inline constexpr int kCtlNotRunning = 2;

// `tamboro ctl …`: one request for the running copy.
struct ControlCall {
  Json request;
  bool json_output = false;  // `status --json`
  friend bool operator==(const ControlCall&, const ControlCall&) = default;
};

}  // namespace tamboro
