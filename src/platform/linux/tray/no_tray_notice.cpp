/*
 * Carries out what NoTrayDecision answers: it times the wait for a tray host, asks for the
 * notification and keeps the marker file. The host's appearance, the end of the wait and the
 * notification's outcome each go to `decision_`, and `act` does the step that comes back. These
 * calls take no lock, so they belong on one thread; only writing and removing the marker happen on
 * a worker.
 */
#include "platform/linux/tray/no_tray_notice.h"

#include <glib.h>

#include <string>
#include <system_error>
#include <utility>

#include "util/files.h"
#include "util/log.h"

namespace tamboro {
namespace {

constexpr std::string_view kMarkerText =
    "Tamboro has told this machine's desktop that no panel shows its tray icon. It is told again "
    "once a panel has shown it and later none does; remove this file to be told again.\n";

// No path, or an error while looking, counts as not told before, so the user may be told again.
bool marker_there(const std::filesystem::path& marker) {
  if (marker.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(marker, ec);
}

Result<void> write_marker(const std::filesystem::path& marker) {
  if (auto made = ensure_directory(marker.parent_path()); !made) return made;
  return write_file_atomically(marker, kMarkerText);
}

Result<void> remove_marker(const std::filesystem::path& marker) {
  std::error_code ec;
  std::filesystem::remove(marker, ec);  // one that is gone already is no error
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

// The marker is looked up once, here; `decision_` reads `options_`, so `options_` must be declared
// before it.
NoTrayNotice::NoTrayNotice(Options options)
    : options_(std::move(options)), decision_(marker_there(options_.marker)) {
  timer_ =
      g_timeout_add(static_cast<guint>(options_.wait.count()), &NoTrayNotice::on_wait_ended, this);
}

NoTrayNotice::~NoTrayNotice() {
  *self_ = nullptr;
  if (timer_) g_source_remove(timer_);
  marker_writer_.stop();
}

void NoTrayNotice::watcher_appeared() {
  act(decision_.watcher_appeared());
}

int NoTrayNotice::on_wait_ended(void* data) {
  auto* notice = static_cast<NoTrayNotice*>(data);
  // The source ends with this call; a stale id would make the destructor remove a source that no
  // longer exists.
  notice->timer_ = 0;
  notice->act(notice->decision_.wait_ended());
  if (notice->decision_.quiet_for_marker())
    log_line("Tray: still no tray icon after " + std::to_string(notice->options_.wait.count()) +
             " ms; no notification, as this machine was told before (" +
             notice->options_.marker.string() + ")");
  return G_SOURCE_REMOVE;
}

void NoTrayNotice::act(NoTrayDecision::Action action) {
  switch (action) {
    case NoTrayDecision::Action::None:
      return;
    case NoTrayDecision::Action::Notify:
      if (!options_.notify) return;
      // The reply may come after the notice is gone, so it holds `self_`, which the destructor
      // sets to null, and not `this`. A notification that was not shown writes no marker, so the
      // next start tries again.
      options_.notify([self = self_](bool shown) {
        if (*self && shown) (*self)->act((*self)->decision_.notification_shown());
      });
      return;
    case NoTrayDecision::Action::WriteMarker:
      return set_marker(true);
    case NoTrayDecision::Action::RemoveMarker:
      return set_marker(false);
  }
}

// Starts the writer only when a send finds none running, then sends the job again.
void NoTrayNotice::set_marker(bool present) {
  if (options_.marker.empty()) return;
  if (marker_writer_.sender().send(MarkerJob{present})) return;
  {
    auto started = Worker<MarkerJob>::start(
        "tamboro-marker", [marker = options_.marker](Receiver<MarkerJob> jobs) {
          while (auto job = jobs.recv()) {
            auto done = job->present ? write_marker(marker) : remove_marker(marker);
            // A failure is only logged: `decision_` already counts the change as made, so it isn't
            // tried again for that step.
            if (!done)
              log_line("Tray: failed to " + std::string(job->present ? "write '" : "remove '") +
                       marker.string() + "': " + done.error());
          }
        });
    if (!started) {
      log_line("Tray: failed to start the marker's writer: " + started.error());
      return;
    }
    marker_writer_ = std::move(*started);
  }
  marker_writer_.sender().send(MarkerJob{present});
}

}  // namespace tamboro
