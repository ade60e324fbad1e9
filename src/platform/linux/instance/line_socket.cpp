/*
 * Sends and receives single newline-ended lines over Unix stream sockets, each within a deadline,
 * and makes the listening and connecting sockets for them. Reads and writes try the socket first
 * without blocking and wait in poll() when it has nothing to give or no room, so a deadline or a
 * readable interrupt descriptor can end the wait. Signals just cause another try.
 */
#include "platform/linux/instance/line_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tamboro {
namespace {

enum class Wait { ready, timed_out, interrupted, failed };

// Waits until `fd` shows one of `events` (or an error or hang-up, which the next call reports).
Wait wait_for(int fd, short events, Deadline deadline, int interrupt_fd) {
  for (;;) {
    // Rounded up so that a last 0.3 ms is polled as 1 ms; rounded down it would be 0 and count as
    // timed out too early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::timed_out;
    // poll() skips an entry whose descriptor is negative, so -1 means "no interrupt".
    std::array<pollfd, 2> fds = {pollfd{fd, events, 0}, pollfd{interrupt_fd, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(),
                             static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR) return Wait::failed;
    if (ready <= 0) continue;  // a signal, or the rounded slice ended: the deadline decides
    // Looked at first, so an interrupt wins when both descriptors are ready.
    if (fds[1].revents != 0) return Wait::interrupted;
    return Wait::ready;
  }
}

Result<sockaddr_un> unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // `>=` leaves room for the ending NUL: with Linux's 108-byte `sun_path`, 107 characters fit and
  // 108 do not.
  if (text.size() >= sizeof address.sun_path)
    return fail("the socket path " + text + " is longer than the system allows");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

// The deadline matters once there is nothing to read, so a line that has already arrived is still
// taken after it. Bytes received behind the newline are dropped, so a connection carries one line
// each way.
LineRead read_line(int fd, Deadline deadline, int interrupt_fd) {
  std::string text;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n > 0) {
      const std::string_view got(chunk.data(), static_cast<std::size_t>(n));
      const std::size_t newline = got.find('\n');
      text.append(got.substr(0, newline));
      // Checked after each chunk, so an endless line holds at most one chunk beyond the limit; a
      // line of exactly `kMaxLineBytes` passes.
      if (text.size() > kMaxLineBytes) return {LineEnd::too_long, {}, 0};
      if (newline != std::string_view::npos) return {LineEnd::line, std::move(text), 0};
      continue;
    }
    // A peer may end its line by closing: "abc" and then end of stream reads as the line "abc",
    // while a close before any byte is `closed`. A lone newline is an empty line, not a close.
    if (n == 0)
      return text.empty() ? LineRead{LineEnd::closed, {}, 0}
                          : LineRead{LineEnd::line, std::move(text), 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {LineEnd::failed, {}, errno};
    switch (wait_for(fd, POLLIN, deadline, interrupt_fd)) {
      case Wait::ready:
        break;
      case Wait::timed_out:
        return {LineEnd::timed_out, {}, 0};
      case Wait::interrupted:
        return {LineEnd::interrupted, {}, 0};
      case Wait::failed:
        return {LineEnd::failed, {}, errno};
    }
  }
}

// `line` must hold no newline of its own, since `read_line` at the other end would stop there.
Result<void> write_line(int fd, std::string_view line, Deadline deadline, int interrupt_fd) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::string_view rest = buffer;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      // A send may take part of the buffer: if 4 of 10 bytes go out, the next turn sends the other
      // 6.
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno_text(errno));
    switch (wait_for(fd, POLLOUT, deadline, interrupt_fd)) {
      case Wait::ready:
        break;
      case Wait::timed_out:
        return fail("timed out");
      case Wait::interrupted:
        return fail("interrupted");
      case Wait::failed:
        return fail(errno_text(errno));
    }
  }
  return {};
}

// bind() creates the socket file and fails with EADDRINUSE when the path exists, even if nobody
// listens there, so a leftover file has to be removed before this call.
Result<UniqueFd> listen_unix(const std::filesystem::path& path, int backlog) {
  TAMBORO_TRY(address, unix_address(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail("cannot make a socket: " + errno_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return fail("cannot bind " + path.string() + ": " + errno_text(errno));
  if (::listen(fd.get(), backlog) != 0)
    return fail("cannot listen on " + path.string() + ": " + errno_text(errno));
  return fd;
}

std::expected<UniqueFd, int> connect_unix(const std::filesystem::path& path) {
  auto address = unix_address(path);
  // Failures here are errno values, so that a caller can tell them apart by number; a path that is
  // too long is given the matching one.
  if (!address) return std::unexpected(ENAMETOOLONG);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(errno);
  // A Unix stream connect completes at once or fails at once; it never returns EINPROGRESS.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected(errno);
  return fd;
}

// The kernel recorded these credentials when the connection was made, so the peer cannot choose
// them. A failed lookup gives nullopt, because the zeroed struct would otherwise read as uid 0,
// root.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

}  // namespace tamboro
