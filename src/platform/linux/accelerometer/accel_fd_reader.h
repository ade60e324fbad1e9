#pragma once
// A reader thread ("tamboro-accel") on one device file: it waits in poll() for the file's data or
// for its own stop, reads what is there without blocking and hands the bytes on in whole records
// (a part of a record waits for the rest). End of file, a read error or a hang-up ends it with
// one call of the error handler.
//
// Its work is bounded by what the device should deliver: a device that delivers more records
// within a second than its flood limit (flood_limit: several times its rate, and a full buffer
// besides) is a broken one that would hold the reader at a whole core for good, and ends it the
// same way ("<file> delivers far more than its rate (over <n> records in 1 s)"), so that whoever
// reads it takes it for a lost device. Each wake-up counts as one record at least, so a device
// that wakes the reader with a byte at a time, or with nothing, is bounded too.
//
// Threads: the handlers run on the reader thread. Destroying the reader wakes it and joins it;
// since it only ever waits in poll() and the handlers are short, that never waits without a bound.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "util/result.h"
#include "util/unique_fd.h"

namespace tamboro {

// A device may deliver this many times the records its rate calls for before it floods: drivers
// run somewhat faster than they say, and no healthy one runs several times faster. A flood is a
// device that delivers without end, thousands of times its rate.
inline constexpr double kAccelFloodFactor = 4.0;
// And a burst of this many records besides, in any second: a whole buffer read at once after the
// reader was held up (the IIO buffer is set to 256 readings; drivers keep up to a few thousand).
inline constexpr std::size_t kAccelBurstRecords = 4096;

// The most records a second a device that delivers `records_per_second` may deliver before it
// floods.
std::size_t flood_limit(double records_per_second);

class AccelFdReader {
 public:
  using OnRecords = std::function<void(std::span<const std::uint8_t> records)>;
  using OnError = std::function<void(std::string_view error)>;

  // Starts reading `fd` (opened non-blocking) in records of `record_size` bytes, ending as a
  // flood past `max_records_per_second` (flood_limit); `what` names the file in the error texts.
  static Result<std::unique_ptr<AccelFdReader>> start(UniqueFd fd, std::size_t record_size,
                                                      std::size_t max_records_per_second,
                                                      std::string what, OnRecords on_records,
                                                      OnError on_error);
  AccelFdReader(const AccelFdReader&) = delete;
  AccelFdReader& operator=(const AccelFdReader&) = delete;
  ~AccelFdReader();

 private:
  AccelFdReader() = default;
  void run();

  UniqueFd fd_{-1};
  UniqueFd stop_{-1};
  std::size_t record_size_ = 1;
  std::size_t max_records_per_second_ = 1;
  std::string what_;
  OnRecords on_records_;
  OnError on_error_;
  std::thread thread_;
};

}  // namespace tamboro
