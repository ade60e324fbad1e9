#include "app/page_commands.h"

#include <exception>

#include "app/commands.h"

namespace tamboro {
namespace {

// A command that throws (out of memory, a library) answers with an error instead of ending the
// command thread, and with it every later command.
Result<Json> run_guarded(AppState& app, const std::string& name, const Json& args) {
  try {
    return dispatch_command(app, name, args);
  } catch (const std::exception& e) {
    return fail("Command '" + name + "' failed: " + e.what());
  } catch (...) {
    return fail("Command '" + name + "' failed");
  }
}

}  // namespace

Result<PageCommandRunner> PageCommandRunner::start(AppState& app) {
  auto worker = Worker<Call>::start("tamboro-cmd", [&app](Receiver<Call> calls) {
    while (std::optional<Call> call = calls.recv()) {
      Result<Json> result = run_guarded(app, call->name, call->args);
      app.shell->post([reply = std::move(call->reply), result = std::move(result)] {
        if (reply) reply(result);
      });
    }
  });
  if (!worker) return fail(worker.error());
  PageCommandRunner runner;
  runner.worker_ = std::move(*worker);
  return runner;
}

void PageCommandRunner::submit(std::string name, Json args, Reply reply) const {
  worker_.sender().send(Call{std::move(name), std::move(args), std::move(reply)});
}

}  // namespace tamboro
