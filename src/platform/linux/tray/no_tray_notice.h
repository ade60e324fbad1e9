#pragma once
// Tells the user, once per machine, that no panel shows the tray icon (GNOME without its
// AppIndicator extension): when no tray host has appeared within the wait from the start, one
// desktop notification says that the app runs on and how to reach it. The marker that remembers
// it sits in the state folder; the rules are in no_tray_decision.h.
//
// Threads: made, told and destroyed on the main (GLib) thread, where the wait's timer and the
// notification's answer arrive. The marker is written (whole: a temporary file renamed over it)
// and removed on a worker thread of its own ("tamboro-marker"), started at its first job, so the
// main thread never writes to the disk; it only looks once, at the start, whether the marker is
// there. A marker that cannot be written or removed is one line in the log. The destructor waits
// for the worker's last job, which is a small file's write.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/linux/tray/no_tray_decision.h"
#include "util/worker.h"

namespace tamboro {

inline constexpr std::string_view kNoTrayTitle = "Tamboro";
inline constexpr std::string_view kNoTrayText =
    "Tamboro runs in the background. Open Tamboro again to change its settings or quit.";
// The marker's name in the state folder.
inline constexpr std::string_view kNoTrayMarkerName = "told-no-tray";

class NoTrayNotice {
 public:
  // Shows the notification; `done` is called once, on the main thread, with whether the
  // notification service took it.
  using Notify = std::function<void(std::function<void(bool shown)> done)>;

  struct Options {
    std::filesystem::path marker;  // empty where no state folder is known: told at every start
    std::chrono::milliseconds wait{5000};
    Notify notify;
  };

  // Starts the wait.
  explicit NoTrayNotice(Options options);
  ~NoTrayNotice();
  NoTrayNotice(const NoTrayNotice&) = delete;
  NoTrayNotice& operator=(const NoTrayNotice&) = delete;

  // A tray host (StatusNotifierWatcher) is on the bus.
  void watcher_appeared();

 private:
  struct MarkerJob {
    bool present;  // write the marker, or remove it
  };

  static int on_wait_ended(void* self);
  void act(NoTrayDecision::Action action);
  void set_marker(bool present);

  Options options_;
  NoTrayDecision decision_;
  unsigned timer_ = 0;
  Worker<MarkerJob> marker_writer_;
  // The notification's answer may come after this object has gone.
  std::shared_ptr<NoTrayNotice*> self_ = std::make_shared<NoTrayNotice*>(this);
};

}  // namespace tamboro
