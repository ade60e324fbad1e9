/*
 * Runs a main loop that sleeps in poll on two eventfds, one written by the signal handler and one
 * by `post`. Posted functions pass through a locked queue and run on the loop's thread in the
 * order they were queued, while printed lines are written directly by the calling thread. The loop
 * ends on a stop signal, a failed poll or a set exit status; it then closes the queue, and later
 * posts are dropped.
 */
#include "platform/linux/shell/console_shell.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "app/tray_menu.h"
#include "util/app_dirs.h"

namespace tamboro {
namespace {

// One line on standard output, written at once so lines from several threads stay whole.
void print_line(std::string line) {
  line.push_back('\n');
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

class PrintedItem : public MenuItemHandle {
 public:
  explicit PrintedItem(std::string id) : id_(std::move(id)) {}
  void set_label(std::string_view label) override {
    print_line("tray: " + id_ + " is now \"" + std::string(label) + "\"");
  }
  void set_checked(bool checked) override {
    if (checked) print_line("tray: " + id_ + " is checked");
  }

 private:
  std::string id_;
};

// Where the signal handler reports a stop: whichever thread the signal lands on, a write to an
// eventfd is all it does, which is safe in a handler.
int signal_fd = -1;

void on_stop_signal(int) {
  // The interrupted code may be about to read errno after a failed call of its own, so the write
  // must leave it unchanged.
  const int saved = errno;
  std::uint64_t one = 1;
  (void)!::write(signal_fd, &one, sizeof one);
  errno = saved;
}

}  // namespace

ConsoleShell::ConsoleShell()
    : signals_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Set before the handlers are installed: a signal arriving earlier would be written to
  // descriptor -1 and lost.
  signal_fd = signals_.get();
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int ConsoleShell::run() {
  std::array<pollfd, 2> fds = {pollfd{signals_.get(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
  while (!exit_status_) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      // A handler interrupts poll even with SA_RESTART; the next turn finds the signal's eventfd
      // readable.
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    // The counter is reset before the queue is taken. In the other order, a post landing between
    // the two steps would have its wake-up erased and its function would wait for the next post.
    std::uint64_t count = 0;
    (void)!::read(wake_.get(), &count, sizeof count);
    // The batch runs outside the lock, so a function may itself call `post`; what it adds runs on
    // the next turn.
    std::deque<std::function<void()>> ready =
        queue_.with_locked([](Queue& queue) { return std::exchange(queue.functions, {}); });
    for (auto& fn : ready) {
      fn();
      if (exit_status_) break;
    }
  }
  queue_.with_locked([](Queue& queue) {
    queue.ended = true;
    queue.functions.clear();
  });
  return exit_status_.value_or(0);
}

void ConsoleShell::post(std::function<void()> fn) {
  const bool queued = queue_.with_locked([&](Queue& queue) {
    if (queue.ended) return false;
    queue.functions.push_back(std::move(fn));
    return true;
  });
  if (!queued) return;
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void ConsoleShell::emit(std::string_view event, const Json& payload) {
  print_line("event: " + std::string(event) + " " + dump_json(payload, false));
}

void ConsoleShell::notify(std::string_view title, std::string_view body) {
  print_line("notification: " + std::string(title) + ": " + std::string(body));
}

void ConsoleShell::show_settings_window() {
  print_line("(the settings window comes with the desktop shell)");
}

Result<TrayItems> ConsoleShell::build_tray(const std::vector<TrayMenuEntry>& menu, TrayEvents) {
  return pick_tray_items(
      menu, [](const TrayMenuEntry& entry) { return std::make_shared<PrintedItem>(entry.id); });
}

void ConsoleShell::exit(int status) {
  // Wakes nothing: the loop sees the status before its next poll and after each function it runs.
  exit_status_ = status;
}

std::optional<std::filesystem::path> ConsoleShell::config_dir() {
  return app_config_dir();
}
std::optional<std::filesystem::path> ConsoleShell::data_dir() {
  return app_data_dir();
}

}  // namespace tamboro
