#pragma once
// `tamboro ctl calibrate`: starts a calibration in the running copy (app/calibration.h) and
// follows it to its end, with a line for each slap heard and the sensitivity it set.
//
// The running copy answers one request at a time on its socket and a calibration may take 20 s,
// so no request waits for it: the client starts it, then asks for its progress every 100 ms,
// each request answered at once. Ctrl+C (SIGINT), SIGTERM and a closed terminal (SIGHUP) cancel
// it in the app before the client ends; should the client end otherwise, the app cancels it once
// the requests stop (kCalibrationClientSilence). Exit status: 0 once the sensitivity is set and
// saved; 1 when the calibration is refused, cancelled, times out or fails, with one line on
// standard error saying which; 2 when Tamboro is not running (or quits on the way).

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"

namespace tamboro {

// What the client says about the progress of its session, as the app reports it: pure, so that
// each of its texts can be tested without an app.
class CalibrationFollower {
 public:
  struct Step {
    std::string out;                 // lines for standard output
    std::string err;                 // one line for standard error, when it failed
    std::optional<int> exit_status;  // set once the calibration has ended
  };

  explicit CalibrationFollower(std::uint64_t session) : session_(session) {}

  // The lines for a progress read from the app (the answer to a start, a progress request or a
  // cancel); only what is new since the last is said.
  Step follow(const Json& progress);

 private:
  std::uint64_t session_;
  int heard_shown_ = 0;
};

// The slider's percentage of a sensitivity, as the settings page shows it.
int sensitivity_percent(double sensitivity);

// Runs `tamboro ctl calibrate` against the copy running for this user; the exit status.
int run_calibration();

}  // namespace tamboro
