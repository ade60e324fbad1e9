#pragma once
// What a launch does about other copies of the app: it becomes the one running copy, serving
// "show" (a later launch brings the settings window up), or it hands its "show" over to the
// running copy and ends.

#include <memory>
#include <optional>

#include "app/shell.h"
#include "platform/linux/single_instance.h"
#include "util/locked.h"

namespace tamboro {

// The shell a later launch's "show" reaches, once it exists; set it when the shell is made.
using ShowTarget = Locked<std::weak_ptr<Shell>>;

struct Handover {
  // Set when this launch should end at once with this status: another copy runs.
  std::optional<int> exit_status;
  // Held while this launch is the running copy; empty without a folder to meet in (the app then
  // runs without the hand-over, which one line says).
  std::optional<InstanceServer> server;
};

Handover claim_or_hand_over(const std::shared_ptr<ShowTarget>& target);

}  // namespace tamboro
