#include "app/page_commands.h"

#include <exception>

#include "app/commands.h"

namespace tamboro {
namespace {

// A command that throws (out of memory, a library) answers with an error instead of ending the
// command thread, and with it every later command.
Result<Json> run_guarded(AppState& app, const std::string& what,
                         const PageCommandRunner::Task& task) {
  try {
    return task(app);
  } catch (const std::exception& e) {
    return fail(what + " failed: " + e.what());
  } catch (...) {
    return fail(what + " failed");
  }
}

}  // namespace

Result<PageCommandRunner> PageCommandRunner::start(AppState& app) {
  auto worker = Worker<Call>::start("tamboro-cmd", [&app](Receiver<Call> calls) {
    while (std::optional<Call> call = calls.recv()) {
      Result<Json> result = run_guarded(app, call->what, call->task);
      if (call->done) {
        call->done(std::move(result));
        continue;
      }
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
  std::string what = "Command '" + name + "'";
  Task task = [name = std::move(name), args = std::move(args)](AppState& app) {
    return dispatch_command(app, name, args);
  };
  worker_.sender().send(Call{std::move(what), std::move(task), std::move(reply), nullptr});
}

void PageCommandRunner::run(std::string what, Task task, Done done) const {
  worker_.sender().send(Call{std::move(what), std::move(task), nullptr, std::move(done)});
}

}  // namespace tamboro
