#include "platform/linux/instance_handover.h"

#include <cstdlib>

#include "util/log.h"

namespace tamboro {

Handover claim_or_hand_over(const std::shared_ptr<ShowTarget>& target) {
  auto dir = instance_dir();
  if (!dir) {
    log_line("Single instance: no runtime or cache folder, running without the hand-over");
    return {};
  }
  InstanceHandlers handlers;
  handlers["show"] = [target](const Json&) -> Result<Json> {
    // A copy still starting shows its window when it is ready anyway.
    if (auto shell = target->copy().lock()) shell->post([shell] { shell->show_settings_window(); });
    return nullptr;
  };
  auto claimed = claim_instance(*dir, Json{{"request", "show"}}, std::move(handlers));
  if (!claimed) {
    log_line("Single instance: " + claimed.error() + "; running without the hand-over");
    return {};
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
  Handover running;
  running.server = std::move(std::get<InstanceServer>(*claimed));
  return running;
}

}  // namespace tamboro
