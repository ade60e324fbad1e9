#pragma once
// Runs code that must not wait on a named pipe, and gets it unstuck when it does.

#include <filesystem>
#include <functional>

namespace tamboro::testing {

// Runs `work` on a thread of its own and waits for it. Should it still be busy after a generous
// bound (blocked opening or reading the named pipe at `fifo`), opens the pipe's writing end so that
// it can end, and returns false; true when it finished on its own.
bool finishes_without_waiting_on(const std::filesystem::path& fifo,
                                 const std::function<void()>& work);

}  // namespace tamboro::testing
