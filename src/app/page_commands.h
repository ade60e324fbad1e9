#pragma once
// The page's commands run on their own thread ("tamboro-cmd"), one at a time in arrival order,
// so that the GUI thread never waits on one: a command may wait for the sound thread, and adding
// sounds copies whole folders. Each reply is handed back to the GUI thread through `Shell::post`.
//
// Tray actions stay on the GUI thread; the settings lock keeps them and the commands apart.
// The runner must be destroyed before the `AppState` it serves; destroying it waits for the
// command in progress and runs the ones still queued.

#include <functional>
#include <string>

#include "app/app_state.h"
#include "util/json.h"
#include "util/result.h"
#include "util/worker.h"

namespace tamboro {

class PageCommandRunner {
 public:
  // Called on the GUI thread with the command's result or error text.
  using Reply = std::function<void(const Result<Json>& result)>;
  // Work made of commands, run on the command thread in turn with them.
  using Task = std::function<Result<Json>(AppState& app)>;
  // Called on the command thread with the task's result.
  using Done = std::function<void(Result<Json> result)>;

  // Starts the command thread, or fails with the system's text.
  static Result<PageCommandRunner> start(AppState& app);

  // Queues a command. Any thread; never waits.
  void submit(std::string name, Json args, Reply reply) const;

  // Queues a task whose result is handed over on the command thread itself: for a caller that
  // waits for it on a thread of its own, which must not depend on the GUI thread's loop (that may
  // already have ended). `what` names the task in the error of one that throws. Any thread; never
  // waits. A task queued after the runner has stopped is dropped, and `done` with it.
  void run(std::string what, Task task, Done done) const;

 private:
  struct Call {
    std::string what;
    Task task;
    Reply reply;  // for a command of the page
    Done done;    // for a task
  };

  Worker<Call> worker_;
};

}  // namespace tamboro
