#pragma once
// Diagnostics: one line on standard error per call, written with a single write so that lines
// from several threads never interleave. No levels, no log file.

#include <string_view>

namespace tamboro {

void log_line(std::string_view line);

}  // namespace tamboro
