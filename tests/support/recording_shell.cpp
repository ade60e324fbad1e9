/*
 * Stands in for the desktop by storing what the app requests, so that a test can read it back or
 * wait for it. Events and posted functions sit in two lists under one mutex, each with its own
 * condition variable. Posted functions run only when the test calls run_posted, and visibility
 * changes reach the app only through set_window_visible. The tray's public fields are filled by
 * build_tray outside that mutex and are ready once it has returned.
 */
#include "support/recording_shell.h"

namespace tamboro::testing {

void RecordingMenuItem::set_label(std::string_view label) {
  std::lock_guard lock(mutex_);
  label_ = label;
}
void RecordingMenuItem::set_checked(bool checked) {
  std::lock_guard lock(mutex_);
  checked_ = checked;
}
std::string RecordingMenuItem::label() {
  std::lock_guard lock(mutex_);
  return label_;
}
bool RecordingMenuItem::checked() {
  std::lock_guard lock(mutex_);
  return checked_;
}

void RecordingTrayIcon::show_status(TrayLook look, std::string tooltip) {
  std::lock_guard lock(mutex_);
  look_ = look;
  tooltip_ = std::move(tooltip);
}
TrayLook RecordingTrayIcon::look() {
  std::lock_guard lock(mutex_);
  return look_;
}
std::string RecordingTrayIcon::tooltip() {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

void RecordingShell::notify(std::string_view title, std::string_view body) {
  // Goes through emit, so notifications keep their order among the events and wait_for_events can
  // wait for them too.
  emit(kNotificationRecord, Json{{"title", std::string(title)}, {"body", std::string(body)}});
}

void RecordingShell::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  events_changed_.notify_all();
}

bool RecordingShell::wait_for_events(std::string_view name, std::size_t count,
                                     std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Recounts the whole list on each wake-up, so events emitted before the call count, while those
  // removed by clear_events do not.
  return events_changed_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& e : events_) seen += e.name == name ? 1 : 0;
    return seen >= count;
  });
}

void RecordingShell::watch_window_visibility(std::function<void(bool visible)> on_change) {
  std::lock_guard lock(mutex_);
  on_visibility_ = std::move(on_change);
}

void RecordingShell::set_window_visible(bool visible) {
  std::function<void(bool)> watch;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the handler runs without the mutex; it can then call emit or other
    // locking methods without deadlock.
    watch = on_visibility_;
  }
  if (watch) watch(visible);
}

void RecordingShell::show_settings_window() {
  std::lock_guard lock(mutex_);
  ++window_shows_;
}

Result<TrayItems> RecordingShell::build_tray(const std::vector<TrayMenuEntry>& built,
                                             TrayEvents events) {
  tray_events = std::move(events);
  menu = built;
  TrayItems items;
  toggle = std::make_shared<RecordingMenuItem>();
  // The position in the menu matters: entry 0 is the toggle and entry 2 holds the radio items. A
  // shorter menu makes at() throw.
  toggle->set_label(built.at(0).label);
  items.toggle = toggle;
  icon = std::make_shared<RecordingTrayIcon>();
  items.icon = icon;
  std::size_t i = 0;
  for (const auto& entry : built.at(2).children) {
    // Skipped entries do not advance i, so a separator between radio items leaves no gap in the
    // numbering.
    if (entry.kind != TrayMenuEntry::Kind::Radio) continue;
    // An eighth radio item makes at() throw here, before the unchecked indexing below is reached.
    voice.at(i) = std::make_shared<RecordingMenuItem>();
    voice[i]->set_label(entry.label);
    voice[i]->set_checked(entry.checked);
    // The app gets the same object the test keeps, so every later label or mark shows up in voice.
    items.voice_checks.items[i] = voice[i];
    ++i;
  }
  return items;
}

void RecordingShell::exit(int status) {
  std::lock_guard lock(mutex_);
  exit_status_ = status;
}

void RecordingShell::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  posted_changed_.notify_all();
}

bool RecordingShell::run_posted(std::size_t count, std::chrono::milliseconds limit) {
  std::vector<std::function<void()>> ready;
  {
    std::unique_lock lock(mutex_);
    if (!posted_changed_.wait_for(lock, limit, [&] { return posted_.size() >= count; }))
      return false;
    // Takes everything queued, not just count: waiting for 1 with three queued runs all three. On
    // a timeout the queue is left untouched.
    ready = std::exchange(posted_, {});
  }
  // Runs unlocked and in posting order. A function may post again; the new one waits for the next
  // run_posted.
  for (auto& fn : ready) fn();
  return true;
}

std::size_t RecordingShell::posted_waiting() {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

std::vector<RecordedEvent> RecordingShell::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingShell::events_named(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void RecordingShell::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

int RecordingShell::window_shows() {
  std::lock_guard lock(mutex_);
  return window_shows_;
}

std::optional<int> RecordingShell::exit_status() {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

std::array<bool, 7> RecordingShell::voice_marks() {
  std::array<bool, 7> marks{};
  // An item that was never built is null and reads as unmarked.
  for (std::size_t i = 0; i < 7; ++i) marks[i] = voice[i] && voice[i]->checked();
  return marks;
}

}  // namespace tamboro::testing
