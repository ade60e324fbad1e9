#pragma once
// `tamboro ctl`: sends one request to the running copy and shows its answer. Only ever a client:
// it never becomes the running copy itself.

#include <optional>
#include <string>

#include "platform/linux/ctl/control_call.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// Sends the call, prints the answer on standard output and any error as one line on standard
// error; returns the exit status: 0 done, 1 refused, 2 "Tamboro is not running". `calibrate`
// follows the calibration to its end (control_calibration.h).
int run_control(const ControlCall& call);

// When the running copy gave no answer (none runs) or a refusal: prints why as one line on
// standard error and gives the exit status; nothing for an answer.
std::optional<int> report_no_answer(const std::optional<Result<Json>>& answer);

// The answer to "status" as lines for a person to read, each ending in a line break.
std::string status_lines(const Json& status);

}  // namespace tamboro
