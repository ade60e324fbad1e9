#pragma once
// What a launch does about other copies of the app: it becomes the one running copy, serving the
// requests of later launches and of `tamboro ctl`, or it hands its "show" over to the running
// copy and ends.
//
// The running copy answers "show" (brings the settings window up), "quit" (ends the app with
// status 0, as the tray's Quit) and the requests of control_requests.h, which it runs on the
// command thread: one that has not begun there within 4 s, or whose client has gone, is given up
// and never run (single_instance.h).

#include <memory>
#include <optional>

#include "app/page_commands.h"
#include "app/shell.h"
#include "platform/linux/instance/single_instance.h"
#include "util/locked.h"

namespace tamboro {

// What the requests reach, once it exists; a request that needs what is not there yet is answered
// "Tamboro is starting". The copy claims the socket before either exists: set `shell` when the
// shell is made and `commands` once the app has started, and clear `commands` before the runner
// goes.
struct InstanceTargets {
  std::weak_ptr<Shell> shell;
  const PageCommandRunner* commands = nullptr;
};
using InstanceTarget = Locked<InstanceTargets>;

struct Handover {
  // Set when this launch should end at once with this status: another copy runs, or there is
  // no safe way to make sure none does (which one line says).
  std::optional<int> exit_status;
  // Held while this launch is the running copy.
  std::optional<InstanceServer> server;
};

Handover claim_or_hand_over(const std::shared_ptr<InstanceTarget>& target);

}  // namespace tamboro
