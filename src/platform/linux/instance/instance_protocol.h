#pragma once
// What the running copy's two sides share: the handlers that answer requests (single_instance.h
// takes them) and the request answered later, which the client loop (instance_clients.h) gives up
// or answers. Kept apart so that neither side's header includes the other's.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// A request whose handler answers it later, from another thread. Shared by the server and the
// handler; any thread.
class LaterRequest {
 public:
  explicit LaterRequest(std::function<void()> wake_server);

  // Asked right before the work begins: true when it may begin (it is then no longer given up),
  // false when it has been given up and must not be carried out.
  bool begin();
  // The request's answer; the first call counts.
  void finish(Result<Json> answer);

  // The server's side: gives the request up unless it has begun; true when it was given up.
  bool give_up();
  // The answer, once there is one.
  std::optional<Result<Json>> take_answer();

 private:
  enum class Stage { waiting, begun, given_up };
  std::mutex mutex_;
  Stage stage_ = Stage::waiting;
  bool finished_ = false;
  std::optional<Result<Json>> answer_;
  std::function<void()> wake_server_;
};

// Answers one request at once: the reply's "result" (null for none) or the error text to send
// back. Runs on the server thread, so it must not wait.
using NowHandler = std::function<Result<Json>(const Json& request)>;
// Hands the request to other work, which calls `later->begin()` before it starts and
// `later->finish()` when it is done. Runs on the server thread, so it must not wait.
using LaterHandler = std::function<void(const Json& request, std::shared_ptr<LaterRequest> later)>;
using InstanceHandler = std::variant<NowHandler, LaterHandler>;
// The handlers by request name; a request with any other name is answered with an error.
using InstanceHandlers = std::map<std::string, InstanceHandler, std::less<>>;

}  // namespace tamboro
