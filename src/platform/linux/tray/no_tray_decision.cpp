#include "platform/linux/tray/no_tray_decision.h"

namespace tamboro {

NoTrayDecision::Action NoTrayDecision::watcher_appeared() {
  watcher_seen_ = true;
  if (!marker_) return Action::None;
  marker_ = false;
  return Action::RemoveMarker;
}

NoTrayDecision::Action NoTrayDecision::wait_ended() {
  if (waited_ || watcher_seen_) return Action::None;
  waited_ = true;
  if (marker_) {
    quiet_for_marker_ = true;
    return Action::None;
  }
  return Action::Notify;
}

NoTrayDecision::Action NoTrayDecision::notification_shown() {
  // A host that came while the notification was on its way has shown the tray after all: the
  // marker would only keep a later desktop without one from being told.
  if (watcher_seen_ || marker_) return Action::None;
  marker_ = true;
  return Action::WriteMarker;
}

}  // namespace tamboro
