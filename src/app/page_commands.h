#pragma once
// The command thread ("tamboro-cmd"): the page's commands, the tray's actions and the requests of
// `tamboro ctl` run here, one at a time in arrival order, so that the GUI thread never waits on
// one: a command may wait for the sound thread, and adding sounds copies whole folders. It is the
// one thread that changes the settings record (app_state.h). Each page reply is handed back to the
// GUI thread through `Shell::post`.
//
// A change's reply waits for its write (command_reply.h) without holding up the commands after
// it: the reply leaves when the writer has written, or with "not saved yet" once kSaveWaitLimit
// has passed, whichever comes first.
//
// The runner must be destroyed before the `AppState` it serves; destroying it waits for the
// command in progress and runs the ones still queued.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/command_reply.h"
#include "util/json.h"
#include "util/result.h"
#include "util/worker.h"

namespace tamboro {

class PageCommandRunner {
 public:
  // Called on the GUI thread with the command's result or error text.
  using Reply = std::function<void(const Result<Json>& result)>;
  using Task = CommandTask;
  using Done = TaskDone;

  // Starts the command thread, or fails with the system's text. Gives `app` its
  // `command_thread`, through which work reaches this thread from elsewhere, also at a later
  // time; such work still waiting for its time when the runner is destroyed is dropped.
  static Result<PageCommandRunner> start(AppState& app);

  // Queues a command. Any thread; never waits. The page's process is outside input: at most
  // kMaxQueuedCommands of its commands wait at once, and one more is refused here, with the
  // error ("Tamboro is busy: …"), and never answered through `reply`. A Test Sound that finds
  // another still waiting with the same arguments joins it: one sound, both replies.
  [[nodiscard]] Result<void> submit(std::string name, Json args, Reply reply) const;
  static constexpr int kMaxQueuedCommands = 64;

  // Queues a task whose result is handed over off the GUI thread (see Done): for a caller that
  // waits for it on a thread of its own, which must not depend on the GUI thread's loop (that may
  // already have ended), or that needs no answer. `what` names the task in the error of one that
  // throws. Any thread; never waits. A task queued after the runner has stopped is dropped, and
  // `done` with it.
  void run(std::string what, Task task, Done done) const;

 private:
  struct Call {
    std::string what;
    Task task;
    Reply reply;                                 // for a command of the page
    Done done;                                   // for a task
    std::chrono::steady_clock::time_point at{};  // not before
  };

  struct Queue;

  Worker<Call> worker_;
  std::shared_ptr<Queue> queue_;  // shared with the calls that wait in it
};

}  // namespace tamboro
