#pragma once
// One running copy per user, and how a second launch hands its request over to it.
//
// The copies meet in a private folder (mode 0700, ours, not a symbolic link). The running copy,
// the primary, holds an exclusive flock on `instance.lock` there for its whole life (the kernel
// drops it when the process dies, so a crash leaves nothing that blocks the next launch) and
// listens on `instance.sock`. A launch that finds the lock taken is a secondary: it connects,
// sends one request and reads one reply. Two launches at the same moment still leave exactly one
// primary, since only one can take the lock.
//
// The wire: one JSON object per line each way, one request per connection. A request names
// itself in its "request" field, e.g. {"request":"show"}; the reply is {"ok":true} (with
// "result" when the handler gave one) or {"ok":false,"error":"text"}. Lines are capped at 64 KiB.
// The primary gives a connected client 2 s to send its line, and answers only peers of our own
// user; a secondary waits at most 3 s for a starting primary to listen and 5 s for its reply.
//
// Threads: the primary serves on one thread, "tamboro-ipc", which calls the handlers one request
// at a time. Everything else may be called from any thread.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// The folder of the running copy: $XDG_RUNTIME_DIR/com.tamboro.desktop, or, without an absolute
// XDG_RUNTIME_DIR, "run" in the cache folder; nothing when neither can be known.
std::optional<std::filesystem::path> instance_dir();

// Answers one request: the reply's "result" (null for none) or the error text to send back.
// Runs on the server thread, so it must hand longer work to another thread and return.
using InstanceHandler = std::function<Result<Json>(const Json& request)>;
// The handlers by request name; a request with any other name is answered with an error.
using InstanceHandlers = std::map<std::string, InstanceHandler, std::less<>>;

class InstanceServer;

// Another copy runs: what it answered to our request, or why there is no answer.
struct Secondary {
  Result<Json> answer;
};

// Makes the folder `dir` ready (creating it with mode 0700, or tightening an existing one of ours
// to 0700) and then becomes the primary, serving `handlers`, or, when another copy holds the
// folder, sends `request` to it. Fails only when neither is possible: the folder is refused or
// cannot be made, or the socket cannot be set up.
Result<std::variant<InstanceServer, Secondary>> claim_instance(const std::filesystem::path& dir,
                                                               const Json& request,
                                                               InstanceHandlers handlers);

// The primary's lock, socket and server thread. Destroying it stops the thread (promptly, even
// while a client is half-way through its request), removes the socket and drops the lock.
class InstanceServer {
 public:
  InstanceServer(InstanceServer&&) noexcept;
  InstanceServer& operator=(InstanceServer&&) noexcept;
  ~InstanceServer();

 private:
  struct State;
  explicit InstanceServer(std::unique_ptr<State> state);
  friend Result<std::variant<InstanceServer, Secondary>> claim_instance(
      const std::filesystem::path& dir, const Json& request, InstanceHandlers handlers);

  std::unique_ptr<State> state_;
};

// Sends one request to the copy running in `dir` and returns its answer; nothing, at once, when no
// copy is running there (no socket, or none listening on it). Never becomes the running copy.
std::optional<Result<Json>> send_instance_request(const std::filesystem::path& dir,
                                                  const Json& request);

}  // namespace tamboro
