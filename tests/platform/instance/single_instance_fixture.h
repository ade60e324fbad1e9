#pragma once
// Shared by the single-instance tests: a fixture with a temporary folder and recording handlers,
// and a raw client for bytes the module's own client would never send.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/instance/single_instance.h"
#include "support/temp_dir.h"
#include "util/locked.h"
#include "util/unique_fd.h"

namespace tamboro::testing {

namespace fs = std::filesystem;

inline constexpr int kHangGuardSeconds = 10;

inline const Json kShow = {{"request", "show"}};

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "(no error)" : result.error();
}

// Handlers that keep every request they get: "show" answers nothing, "echo" answers the request
// itself, "fail" refuses it and "throw" slips on a field the request does not have.
class Recorder {
 public:
  InstanceHandlers handlers() const {
    auto keep = [seen = seen_](const Json& request) {
      seen->with_locked([&](std::vector<Json>& all) { all.push_back(request); });
    };
    return {
        {"show",
         [keep](const Json& request) -> Result<Json> {
           keep(request);
           return Json();
         }},
        {"echo",
         [keep](const Json& request) -> Result<Json> {
           keep(request);
           return request;
         }},
        {"fail",
         [keep](const Json& request) -> Result<Json> {
           keep(request);
           return fail("refused on purpose");
         }},
        {"throw",
         [keep](const Json& request) -> Result<Json> {
           keep(request);
           return request.at("missing");
         }},
    };
  }
  std::vector<Json> requests() const { return seen_->copy(); }

 private:
  std::shared_ptr<Locked<std::vector<Json>>> seen_ = std::make_shared<Locked<std::vector<Json>>>();
};

inline sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A plain blocking client, independent of the module's own, for bytes the module would never
// send. Each wait is bounded by the hang guard.
class RawClient {
 public:
  explicit RawClient(const fs::path& socket_path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval guard{kHangGuardSeconds, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    const sockaddr_un address = address_of(socket_path);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      ADD_FAILURE() << "connect: " << std::strerror(errno);
  }

  // Sends the bytes and then the end of data.
  void send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        ADD_FAILURE() << "send: " << std::strerror(errno);
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd_.get(), SHUT_WR);
  }

  // Everything the server sends until it closes the connection.
  std::string receive_all() {
    std::string received;
    std::array<char, 4096> chunk;
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
      if (n == 0) return received;
      // A server that closes with some of our bytes unread resets the connection after its reply.
      if (n < 0 && errno == ECONNRESET && !received.empty()) return received;
      if (n < 0) {
        ADD_FAILURE() << "the server neither answered nor closed: " << std::strerror(errno);
        return received;
      }
      received.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  UniqueFd fd_;
};

class SingleInstance : public ::testing::Test {
 protected:
  Result<std::variant<InstanceServer, Secondary>> claim(const Json& request = kShow) {
    return claim_instance(dir_, request, recorder_.handlers());
  }

  // Claims the folder; the server when that made this the primary, else nothing and a failure.
  std::optional<InstanceServer> become_primary() {
    auto claimed = claim();
    if (!claimed) {
      ADD_FAILURE() << claimed.error();
      return std::nullopt;
    }
    if (!std::holds_alternative<InstanceServer>(*claimed)) {
      ADD_FAILURE() << "not the primary";
      return std::nullopt;
    }
    return std::get<InstanceServer>(std::move(*claimed));
  }

  fs::path socket_path() const { return dir_ / "instance.sock"; }

  TempDir temp_;
  fs::path dir_ = temp_ / "run";
  Recorder recorder_;
};

}  // namespace tamboro::testing
