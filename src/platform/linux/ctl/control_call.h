#pragma once
// What `tamboro ctl …` asks of the running copy, as the command line reads it (command_line.h)
// and the client sends it (control_client.h).

#include "util/json.h"

namespace tamboro {

// `tamboro ctl …`: one request for the running copy.
struct ControlCall {
  Json request;
  bool json_output = false;  // `status --json`
  friend bool operator==(const ControlCall&, const ControlCall&) = default;
};

}  // namespace tamboro
