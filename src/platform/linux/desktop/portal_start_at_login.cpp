/*
 * Turns the portal's asynchronous answer into a blocking call for the command thread and keeps a
 * marker file as the record of the choice. Switching posts the request to the shell, sleeps on a
 * condition variable until the answer or the time limit, and touches the marker only after an
 * answer that allows it. Reading the setting looks at the marker alone and never asks the portal.
 */
#include "platform/linux/desktop/portal_start_at_login.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/linux/desktop/background_portal.h"
#include "util/files.h"

namespace tamboro {
namespace {

// The portal's answer, handed from the main thread to the command thread that waits for it.
struct Awaited {
  // `mutex` guards `answer`, which stays empty until the portal's callback has run.
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<BackgroundAnswer> answer;
};

}  // namespace

PortalStartAtLogin::PortalStartAtLogin(std::weak_ptr<Shell> shell, std::filesystem::path remembered)
    : shell_(std::move(shell)), remembered_(std::move(remembered)) {}

Result<bool> PortalStartAtLogin::enabled() {
  std::error_code ec;
  // A missing file is no error to exists(), so `ec` is set only when the state cannot be told.
  const bool there = std::filesystem::exists(remembered_, ec);
  if (ec) return fail("Failed to read '" + remembered_.string() + "': " + ec.message());
  return there;
}

// Must not run on the main thread: the wait would block the loop that has to deliver the answer.
Result<void> PortalStartAtLogin::set_enabled(bool enabled) {
  auto shell = shell_.lock();
  if (!shell) return fail(std::string("Start at login: Tamboro is quitting"));
  // Shared with the callbacks because an answer may come after this function has timed out and
  // returned.
  auto awaited = std::make_shared<Awaited>();
  shell->post([awaited, enabled] {
    request_background(enabled, [awaited](const BackgroundAnswer& answer) {
      {
        std::lock_guard lock(awaited->mutex);
        awaited->answer = answer;
      }
      awaited->ready.notify_all();
    });
  });
  std::unique_lock lock(awaited->mutex);
  // The predicate covers an answer that came before the wait began, as well as spurious wakeups.
  if (!awaited->ready.wait_for(lock, kStartAtLoginAnswerLimit,
                               [&] { return awaited->answer.has_value(); }))
    return fail(std::string(
        "Start at login: the desktop has not answered yet; the setting may change once it does"));
  const BackgroundAnswer answer = *awaited->answer;
  // The answer is copied, so the file work below runs without the lock.
  lock.unlock();
  switch (answer.outcome) {
    case BackgroundAnswer::Outcome::NoPortal:
      return fail(std::string("Start at login: the desktop offers no background portal"));
    case BackgroundAnswer::Outcome::Failed:
      return fail("Start at login: the desktop's portal failed: " + answer.why);
    case BackgroundAnswer::Outcome::Answered:
      break;
  }
  // Only switching on needs the grant; when switching off, the `autostart` in the answer is not
  // looked at.
  if (enabled && !answer.autostart)
    return fail("Start at login: the desktop refused" +
                (answer.why.empty() ? std::string() : " (" + answer.why + ")"));
  if (!enabled) {
    std::error_code ec;
    // Removing a marker that is not there sets no error, so switching off twice succeeds.
    std::filesystem::remove(remembered_, ec);
    if (ec) return fail("Failed to remove '" + remembered_.string() + "': " + ec.message());
    return {};
  }
  if (auto made = ensure_directory(remembered_.parent_path()); !made)
    return fail("Failed to create '" + remembered_.parent_path().string() + "': " + made.error());
  // What counts is that the file exists; enabled() never reads its content.
  if (auto written = write_file_atomically(remembered_, "on\n"); !written)
    return fail("Failed to write '" + remembered_.string() + "': " + written.error());
  return {};
}

}  // namespace tamboro
