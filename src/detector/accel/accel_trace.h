#pragma once
// A recorded accelerometer trace and the jolt decision run over it, as the live detector would
// run it on the same readings.
//
// The trace is CSV text: a header line "t,x,y,z", then one reading a line: t in seconds, x, y and z
// in m/s² (as IIO reports them after its scale), at any steady rate from 50 Hz to 1.6 kHz. Blank
// lines and lines starting with '#' are skipped; times must rise.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "detector/accel/accel_sample.h"
#include "detector/accel/jolt_analysis.h"
#include "util/result.h"

namespace tamboro {

// Fails with "line N: …" naming the first line that is not a reading.
Result<std::vector<AccelSample>> parse_accel_trace(std::string_view text);

// Reads the file and parses it; fails with "Cannot read '<path>': <reason>" or the line's error.
Result<std::vector<AccelSample>> read_accel_trace(const std::filesystem::path& path);

struct TraceReport {
  std::vector<Jolt> slaps;
  std::size_t samples = 0;
  double duration_seconds = 0;
  double rate_hz = 0;  // the median rate of the trace
};

TraceReport analyse_accel_trace(const std::vector<AccelSample>& samples, float sensitivity,
                                std::uint64_t cooldown_ms);

}  // namespace tamboro
