/*
 * Decides at launch whether this process goes on as the running copy or ends after passing "show"
 * to another. The handlers are built before the claim, because a successful claim starts serving
 * them at once. They therefore look in the shared target on each request, and until the shell or
 * the command runner is there, "quit" and the control requests answer that the app is starting.
 */
#include "platform/linux/instance_handover.h"

#include <chrono>
#include <cstdlib>
#include <future>

#include "app/control_requests.h"
#include "util/log.h"

namespace tamboro {
namespace {

constexpr std::string_view kStarting = "Tamboro is starting; try again in a moment";
constexpr auto kCommandWait = std::chrono::seconds(4);

// Runs a control request on the command thread and waits, bounded, for its result.
Result<Json> run_on_command_thread(InstanceTarget& target, const Json& request) {
  // Shared with the outcome callback, so an outcome that comes after the wait below has given up
  // still has a promise to go into.
  auto result = std::make_shared<std::promise<Result<Json>>>();
  std::future<Result<Json>> answer = result->get_future();
  // The runner's raw pointer is used only under the lock, so once it is set to null there, no
  // later request can reach it. The wait itself happens with the lock released.
  const bool queued = target.with_locked([&](InstanceTargets& targets) {
    if (!targets.commands) return false;
    targets.commands->run(
        "Request '" + request["request"].get<std::string>() + "'",
        [request](AppState& app) { return answer_control_request(app, request); },
        [result](Result<Json> outcome) { result->set_value(std::move(outcome)); });
    return true;
  });
  if (!queued) return fail(std::string(kStarting));
  if (answer.wait_for(kCommandWait) != std::future_status::ready)
    return fail("Tamboro is busy and did not answer within 4 s");
  try {
    return answer.get();
  } catch (const std::future_error&) {  // the runner stopped before the request's turn
    return fail("Tamboro is quitting");
  }
}

}  // namespace

Handover claim_or_hand_over(const std::shared_ptr<InstanceTarget>& target) {
  auto dir = instance_dir();
  if (!dir) {
    log_line("Single instance: no runtime or cache folder, running without the hand-over");
    return {};
  }
  InstanceHandlers handlers;
  handlers["show"] = [target](const Json&) -> Result<Json> {
    // A copy still starting shows its window when it is ready anyway.
    if (auto shell = target->copy().shell.lock())
      shell->post([shell] { shell->show_settings_window(); });
    return nullptr;
  };
  handlers["quit"] = [target](const Json&) -> Result<Json> {
    const std::weak_ptr<Shell> weak = target->copy().shell;
    auto shell = weak.lock();
    if (!shell) return fail(std::string(kStarting));
    // The task holds only the weak pointer, so a queued quit does not keep the shell alive. The
    // reply means the quit was posted, not finished.
    shell->post([weak] {
      if (auto alive = weak.lock()) alive->exit(EXIT_SUCCESS);
    });
    return nullptr;
  };
  for (const std::string_view name : kControlRequests)
    handlers[std::string(name)] = [target](const Json& request) {
      return run_on_command_thread(*target, request);
    };
  auto claimed = claim_instance(*dir, Json{{"request", "show"}}, std::move(handlers));
  // Not fatal: a Handover with neither field set lets the launch carry on.
  if (!claimed) {
    log_line("Single instance: " + claimed.error() + "; running without the hand-over");
    return {};
  }
  if (auto* secondary = std::get_if<Secondary>(&*claimed)) {
    Handover ended;
    // Set in both cases, so this launch ends: success if the other copy replied ok, failure if it
    // refused or gave no reply.
    ended.exit_status = EXIT_SUCCESS;
    if (!secondary->answer) {
      log_line("Tamboro is already running but did not answer: " + secondary->answer.error());
      ended.exit_status = EXIT_FAILURE;
    }
    return ended;
  }
  Handover running;
  running.server = std::move(std::get<InstanceServer>(*claimed));
  return running;
}

}  // namespace tamboro
