#pragma once
// Collects the lines written with log_line while it lives, from any thread. It installs itself
// as the log sink and puts the previous sink back when it ends; captures nest but must end in
// the reverse order of their start.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.h"

namespace tamboro::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // All lines, each followed by '\n'.
  std::string text() const;
  // Waits (up to `limit`) until some line contains `fragment`; false on timeout.
  bool wait_for(std::string_view fragment,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::size_t count_containing(std::string_view fragment) const;

 private:
  struct Lines;
  // Shared with the installed sink: a line that is still being delivered when the capture ends
  // lands here instead of in freed memory.
  std::shared_ptr<Lines> lines_;
  LogSink previous_;
};

}  // namespace tamboro::testing
