/*
 * Settles at launch whether this process serves or ends. It picks the meeting folder, builds the
 * whole handler table, then claims the instance there; the claim ends in a server to keep, an
 * answer from the copy already running, or an error that stops the launch. The handlers share
 * `target`, whose members may still be unset when a request arrives. Window requests are posted to
 * the shell, while control requests go through the command runner and are answered later.
 */
#include "platform/linux/instance/instance_handover.h"

#include <cstdlib>
#include <memory>

#include "app/control_requests.h"
#include "platform/linux/instance/instance_folder.h"
#include "util/log.h"

namespace tamboro {
namespace {

constexpr std::string_view kStarting = "Tamboro is starting; try again in a moment";

// Queues a control request on the command thread; it runs there only if the server has not given
// it up by the time its turn comes.
void run_on_command_thread(InstanceTarget& target, const Json& request,
                           const std::shared_ptr<LaterRequest>& later) {
  // The runner is looked up and used inside one `with_locked` call, so an owner that clears
  // `commands` the same way can then destroy the runner without a request still reaching it.
  const bool queued = target.with_locked([&](InstanceTargets& targets) {
    if (!targets.commands) return false;
    targets.commands->run(
        "Request '" + request["request"].get<std::string>() + "'",
        [request, later](AppState& app) -> CommandReply {
          if (!later->begin()) return Result<Json>(fail("given up before it began"));
          return answer_control_request(app, request);
        },
        [later](Result<Json> outcome) { later->finish(std::move(outcome)); });
    return true;
  });
  // Without a runner nothing was queued, so neither lambda above will run and the request has to
  // be finished here.
  if (!queued) later->finish(fail(std::string(kStarting)));
}

Handover refused() {
  Handover ended;
  ended.exit_status = EXIT_FAILURE;
  return ended;
}

}  // namespace

Handover claim_or_hand_over(const std::shared_ptr<InstanceTarget>& target) {
  auto dir = choose_instance_dir(FolderUse::create);
  if (!dir) {
    log_line("Tamboro will not start: " + dir.error());
    return refused();
  }
  for (const std::string& reason : dir->passed_over)
    log_line("Single instance: " + reason + "; meeting in " + dir->dir.string() + " instead");
  InstanceHandlers handlers;
  handlers["show"] = NowHandler([target](const Json&) -> Result<Json> {
    // A copy still starting shows its window when it is ready anyway.
    if (auto shell = target->copy().shell.lock())
      shell->post([shell] { shell->show_settings_window(); });
    return nullptr;
  });
  handlers["quit"] = NowHandler([target](const Json&) -> Result<Json> {
    // The posted task holds a weak pointer, so a quit still waiting in the queue does not keep the
    // shell alive.
    const std::weak_ptr<Shell> weak = target->copy().shell;
    auto shell = weak.lock();
    if (!shell) return fail(std::string(kStarting));
    shell->post([weak] {
      if (auto alive = weak.lock()) alive->exit(EXIT_SUCCESS);
    });
    return nullptr;
  });
  for (const std::string_view name : kControlRequests)
    handlers[std::string(name)] =
        LaterHandler([target](const Json& request, std::shared_ptr<LaterRequest> later) {
          run_on_command_thread(*target, request, later);
        });
  auto claimed =
      claim_instance(dir->dir, Json{{"request", "show"}}, std::move(handlers), dir->parent);
  if (!claimed) {
    // Running on without the lock could make a second copy: refuse instead.
    log_line("Tamboro will not start: " + claimed.error());
    return refused();
  }
  if (auto* secondary = std::get_if<Secondary>(&*claimed)) {
    Handover ended;
    ended.exit_status = EXIT_SUCCESS;
    if (!secondary->answer) {
      log_line("Tamboro is already running but did not answer: " + secondary->answer.error());
      ended.exit_status = EXIT_FAILURE;
    }
    return ended;
  }
  // `exit_status` stays empty, which tells the caller to go on starting and to hold the server.
  Handover running;
  running.server = std::move(std::get<InstanceServer>(*claimed));
  return running;
}

}  // namespace tamboro
