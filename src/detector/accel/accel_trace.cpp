/*
 * Reads a recorded trace of accelerometer readings from text and runs the jolt decision over it.
 * Parsing is strict: the first bad line ends it with an error that names the line, and no partial
 * trace is returned. The analysis then feeds the samples in order to one fresh JoltAnalysis, so a
 * run depends only on the trace and the two settings.
 */
#include "detector/accel/accel_trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "util/files.h"

namespace tamboro {
namespace {

std::string_view without_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Lines are split at the newline alone, so a file with CRLF endings leaves a carriage return
  // here.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The whole field must be one finite number. from_chars takes no leading plus sign, hence its
// removal, and it stops quietly at trailing text such as the x in "1.5x", hence the check of the
// end; it also accepts "inf" and "nan", which isfinite refuses.
bool parse_field(std::string_view text, double& value) {
  text = without_spaces(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() &&
         std::isfinite(value);
}

}  // namespace

Result<std::vector<AccelSample>> parse_accel_trace(std::string_view text) {
  std::vector<AccelSample> samples;
  bool header = false;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = without_spaces(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank and comment lines count too, so that the number matches the line in the file.
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.empty() || line.front() == '#') continue;
    if (!header) {
      std::string squeezed;
      for (char c : line)
        if (c != ' ' && c != '\t') squeezed += c;
      if (squeezed != "t,x,y,z") return fail(where + "the header \"t,x,y,z\" is missing");
      header = true;
      continue;
    }
    std::array<double, 4> fields{};
    std::size_t field = 0;
    while (true) {
      const std::size_t comma = line.find(',');
      // The count is tested first, so a fifth field is refused before it could be written past the
      // array.
      if (field == fields.size() || !parse_field(line.substr(0, comma), fields[field]))
        return fail(where + "not four numbers t,x,y,z");
      ++field;
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
    // Catches a line that ends early: "1,2,3" leaves the count at 3.
    if (field != fields.size()) return fail(where + "not four numbers t,x,y,z");
    if (!samples.empty() && fields[0] <= samples.back().t)
      return fail(where + "the time does not rise");
    samples.push_back({fields[0], static_cast<float>(fields[1]), static_cast<float>(fields[2]),
                       static_cast<float>(fields[3])});
  }
  if (!header) return fail("the header \"t,x,y,z\" is missing");
  return samples;
}

Result<std::vector<AccelSample>> read_accel_trace(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return fail("Cannot read '" + path.string() + "': " + text.error());
  return parse_accel_trace(*text);
}

TraceReport analyse_accel_trace(const std::vector<AccelSample>& samples, float sensitivity,
                                std::uint64_t cooldown_ms) {
  TraceReport report;
  report.samples = samples.size();
  JoltAnalysis analysis(sensitivity, cooldown_ms);
  for (const AccelSample& sample : samples)
    if (auto jolt = analysis.feed(sample)) report.slaps.push_back(*jolt);
  if (samples.size() >= 2) {
    report.duration_seconds = samples.back().t - samples.front().t;
    std::vector<double> steps;
    steps.reserve(samples.size() - 1);
    for (std::size_t i = 1; i < samples.size(); ++i)
      steps.push_back(samples[i].t - samples[i - 1].t);
    // The median step keeps a gap in the recording from lowering the rate: steps of 0.01, 0.01 and
    // 0.1 s give 100 Hz, where the mean would give 25.
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    const double step = steps[steps.size() / 2];
    report.rate_hz = step > 0 ? 1.0 / step : 0;
  }
  return report;
}

}  // namespace tamboro
