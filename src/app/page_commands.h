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

  // Starts the command thread, or fails with the system's text.
  static Result<PageCommandRunner> start(AppState& app);

  // Queues a command. Any thread; never waits.
  void submit(std::string name, Json args, Reply reply) const;

 private:
  struct Call {
    std::string name;
    Json args;
    Reply reply;
  };

  Worker<Call> worker_;
};

}  // namespace tamboro
