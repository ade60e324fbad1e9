#pragma once
// Diagnostics: one line on standard error per call, written with a single write so that lines
// from several threads never interleave. No levels, no log file.
//
// A sink can take the lines instead (tests collect them this way). Lines and sink changes may
// come from any thread; a line being written while the sink is swapped goes to exactly one of the
// two, and the old sink is not destroyed before that line has reached it.

#include <functional>
#include <string_view>

namespace tamboro {

void log_line(std::string_view line);

using LogSink = std::function<void(std::string_view line)>;

// Sends every later line to `sink` instead of standard error (an empty sink restores standard
// error); returns the sink that was installed before. Any thread.
LogSink set_log_sink(LogSink sink);

}  // namespace tamboro
