#pragma once
// One running copy per user, and how a second launch hands its request over to it.
//
// The copies meet in a private folder (instance_folder.h). The running copy, the primary, holds
// an exclusive flock on `instance.lock` there for its whole life (the kernel drops it when the
// process dies, so a crash leaves nothing that blocks the next launch) and listens on
// `instance.sock`. A launch that finds the lock taken is a secondary: it connects, sends one
// request and reads one reply. Two launches at the same moment still leave exactly one primary,
// since only one can take the lock.
//
// The wire: one JSON object per line each way, one request per connection. A request names
// itself in its "request" field, e.g. {"request":"show"}; the reply is {"ok":true} (with
// "result" when the handler gave one) or {"ok":false,"error":"text"}. Lines are capped at 64 KiB.
// The primary serves up to 8 clients at once, gives each 2 s to send its line and again to take
// the reply, and answers only peers of our own user. A secondary launch waits at most 3 s for a
// starting primary to listen and 5 s for its reply; `send_instance_request` waits 30 s, since a
// request that has begun is answered only once it is done.
//
// A request answered later (LaterHandler) is carried out only if it begins within 4 s and while
// its client is still connected; otherwise it is given up, never done, and a client still there
// is told it is busy. A "busy" reply therefore always means the request was not carried out.
//
// Threads: the primary serves on one thread, "tamboro-ipc", which calls the handlers one request
// at a time. Everything else may be called from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "platform/linux/instance/instance_folder.h"
#include "platform/linux/instance/instance_protocol.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// The folder of the running copy, chosen by the rule of instance_folder.h without making
// anything; nothing when no folder is safe.
std::optional<std::filesystem::path> instance_dir();

class InstanceServer;

// Another copy runs: what it answered to our request, or why there is no answer.
struct Secondary {
  Result<Json> answer;
};

// Makes the folder `dir` ready (prepare_private_dir, its parent taken as `parent`) and then
// becomes the primary, serving `handlers`, or, when another copy holds the folder, sends `request`
// to it. Fails only when neither is possible: the folder is refused or cannot be made, or the
// socket cannot be set up.
Result<std::variant<InstanceServer, Secondary>> claim_instance(
    const std::filesystem::path& dir, const Json& request, InstanceHandlers handlers,
    ParentFolder parent = ParentFolder::made);

// The primary's lock, socket and server thread. Destroying it stops the thread (promptly, even
// while a client is half-way through its request), gives up the requests that have not begun,
// removes the socket and drops the lock.
class InstanceServer {
 public:
  InstanceServer(InstanceServer&&) noexcept;
  InstanceServer& operator=(InstanceServer&&) noexcept;
  ~InstanceServer();

 private:
  struct State;
  explicit InstanceServer(std::unique_ptr<State> state);
  friend Result<std::variant<InstanceServer, Secondary>> claim_instance(
      const std::filesystem::path& dir, const Json& request, InstanceHandlers handlers,
      ParentFolder parent);

  std::unique_ptr<State> state_;
};

// Sends one request to the copy running in `dir` and returns its answer, waiting up to 30 s for
// it; nothing, at once, when no copy is running there (no socket, or none listening on it).
// Never becomes the running copy.
std::optional<Result<Json>> send_instance_request(const std::filesystem::path& dir,
                                                  const Json& request);

}  // namespace tamboro
