#pragma once
// When the app tells the user that no panel shows its tray icon, decided from what it has seen:
// whether this machine was told before (a marker in the state folder), whether a tray host (a
// StatusNotifierWatcher) has appeared since the start, and whether the wait for one has ended.
//
// The user is told once per machine, not at every login: once the notification has been shown
// the marker is written, and it stays until a tray host is seen, which removes it, so that a
// desktop without a tray later on is told again, once. Pure: the caller does what each step
// answers. One thread.

namespace tamboro {

class NoTrayDecision {
 public:
  enum class Action { None, Notify, WriteMarker, RemoveMarker };

  // `told_before`: the marker was there at the start.
  explicit NoTrayDecision(bool told_before) : marker_(told_before) {}

  // A tray host appeared (at any time, also after the notification).
  Action watcher_appeared();
  // The wait for a tray host has ended.
  Action wait_ended();
  // The notification service took the notification (answered Notify).
  Action notification_shown();

  // The wait ended with no tray host and no notification, as the machine was told before.
  bool quiet_for_marker() const { return quiet_for_marker_; }

 private:
  bool marker_;  // on disk, or its write asked for
  bool watcher_seen_ = false;
  bool waited_ = false;
  bool quiet_for_marker_ = false;
};

}  // namespace tamboro
