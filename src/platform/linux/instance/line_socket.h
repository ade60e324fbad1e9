#pragma once
// Unix stream sockets that carry one line of text each way, with every wait bounded.
//
// Every socket here is non-blocking; reads and writes wait with poll() until a deadline, and end
// early once `interrupt_fd` (an eventfd, or -1 for none) is readable, so a thread that serves
// sockets can be stopped while it waits on a slow peer. Any thread; no shared state.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace tamboro {

using Deadline = std::chrono::steady_clock::time_point;

// The longest line either side accepts, without its '\n'.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

enum class LineEnd {
  line,         // `text` holds the line (the peer's end of data also ends a line)
  closed,       // the peer closed before sending anything
  timed_out,    // the deadline passed first
  too_long,     // more than kMaxLineBytes came without a '\n'
  interrupted,  // `interrupt_fd` became readable
  failed,       // the socket failed with `error`
};

struct LineRead {
  LineEnd end = LineEnd::failed;
  std::string text;
  int error = 0;
};

// Reads up to the first '\n'; bytes after it are left unread.
LineRead read_line(int fd, Deadline deadline, int interrupt_fd);

// Writes `line` and a '\n'. Never raises SIGPIPE: a peer gone is an error like any other.
Result<void> write_line(int fd, std::string_view line, Deadline deadline, int interrupt_fd);

// A listening socket bound to `path`, which must not exist yet.
Result<UniqueFd> listen_unix(const std::filesystem::path& path, int backlog);

// A socket connected to the one listening at `path`; the errno value when there is none. A full
// backlog fails at once with EAGAIN rather than waiting.
std::expected<UniqueFd, int> connect_unix(const std::filesystem::path& path);

// The user id of the process at the other end, as the kernel recorded it when the connection was
// made (SO_PEERCRED); nothing when the kernel cannot tell.
std::optional<uid_t> peer_uid(int fd);

}  // namespace tamboro
