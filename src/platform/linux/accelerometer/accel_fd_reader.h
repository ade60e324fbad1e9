#pragma once
// A reader thread ("tamboro-accel") on one device file: it waits in poll() for the file's data or
// for its own stop, reads what is there without blocking and hands the bytes on in whole records
// (a part of a record waits for the rest). End of file, a read error or a hang-up ends it with
// one call of the error handler.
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

class AccelFdReader {
 public:
  using OnRecords = std::function<void(std::span<const std::uint8_t> records)>;
  using OnError = std::function<void(std::string_view error)>;

  // Starts reading `fd` (opened non-blocking) in records of `record_size` bytes; `what` names the
  // file in the error texts.
  static Result<std::unique_ptr<AccelFdReader>> start(UniqueFd fd, std::size_t record_size,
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
  std::string what_;
  OnRecords on_records_;
  OnError on_error_;
  std::thread thread_;
};

}  // namespace tamboro
