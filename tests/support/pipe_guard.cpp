#include "support/pipe_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace tamboro::testing {

bool finishes_without_waiting_on(const std::filesystem::path& fifo,
                                 const std::function<void()>& work) {
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  bool on_its_own = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!on_its_own) {
    // A writer that comes and goes: the open returns and the read sees the end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  worker.join();
  return on_its_own;
}

}  // namespace tamboro::testing
