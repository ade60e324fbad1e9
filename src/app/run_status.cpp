/*
 * Keeps the current status behind one mutex and turns it into the page's JSON, the tray's tooltip
 * and the tray's look. Each set method takes the lock, returns early when nothing it announces has
 * changed, and otherwise stores the value and calls announce_locked. That sends the whole status,
 * not the difference, and its flag decides whether the page hears of it or the tray alone.
 */
#include "app/run_status.h"

namespace tamboro {

Json to_json(const RunStatus& status) {
  Json out = Json::object();
  out["state"] = std::string(detector_state_name(status.detector));
  out["output"] = status.output_ready ? "ready" : "unavailable";
  if (!status.input.empty()) out["input"] = status.input;
  return out;
}

std::string tray_tooltip(const RunStatus& status, std::uint64_t slap_count) {
  std::string text = "Tamboro — ";
  switch (status.detector) {
    case DetectorState::Listening:
      // Only exactly 1 takes the singular, so a fresh count reads "listening · 0 slaps".
      text += "listening · " + std::to_string(slap_count) + (slap_count == 1 ? " slap" : " slaps");
      break;
    case DetectorState::Paused:
      text += "paused";
      break;
    case DetectorState::NoMicrophone:
      text += "no microphone";
      break;
  }
  if (!status.output_ready) text += "\nSounds cannot play: no sound output";
  return text;
}

TrayLook tray_look(const RunStatus& status) {
  switch (status.detector) {
    case DetectorState::Listening:
      return TrayLook::Normal;
    case DetectorState::Paused:
      return TrayLook::Paused;
    case DetectorState::NoMicrophone:
      return TrayLook::Deaf;
  }
  return TrayLook::Normal;
}

StatusBoard::StatusBoard(std::shared_ptr<Shell> shell, std::uint64_t slap_count)
    : shell_(std::move(shell)), slap_count_(slap_count) {}

void StatusBoard::set_detector(DetectorState state) {
  std::lock_guard lock(mutex_);
  if (status_.detector == state) return;
  status_.detector = state;
  announce_locked(true);
}

void StatusBoard::set_output_ready(bool ready) {
  std::lock_guard lock(mutex_);
  if (status_.output_ready == ready) return;
  status_.output_ready = ready;
  announce_locked(true);
}

void StatusBoard::set_slap_count(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  if (slap_count_ == count) return;
  // Stored in every state, so the tooltip is already right when listening begins.
  slap_count_ = count;
  // Only the tooltip shows the count; the page has its own event for it.
  if (status_.detector == DetectorState::Listening) announce_locked(false);
}

void StatusBoard::set_device(std::string device) {
  std::lock_guard lock(mutex_);
  // Worked out before the move below empties `device`. Any name that is not empty and does not
  // start with "accelerometer" counts as a microphone.
  std::string input = device.empty()                        ? std::string()
                      : device.starts_with("accelerometer") ? std::string("accelerometer")
                                                            : std::string("microphone");
  device_ = std::move(device);
  // device_ is already updated here: a switch between two microphones changes what device()
  // returns but announces nothing.
  if (input == status_.input) return;
  status_.input = std::move(input);
  announce_locked(true);
}

std::string StatusBoard::device() const {
  std::lock_guard lock(mutex_);
  return device_;
}

void StatusBoard::attach_tray(std::shared_ptr<TrayIconHandle> icon) {
  std::lock_guard lock(mutex_);
  tray_ = std::move(icon);
  announce_locked(false);
}

void StatusBoard::tell_no_microphone() {
  // Needs no lock: shell_ is const and no guarded field is read.
  if (!shell_) return;
  shell_->notify("Tamboro hears nothing",
                 "No microphone has been found, so slaps go unheard. Detection starts by itself "
                 "as soon as a microphone is connected or the sound settings offer one.");
}

RunStatus StatusBoard::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// The caller holds mutex_, which is not recursive, so nothing called from here may call back into
// the board on this thread.
void StatusBoard::announce_locked(bool to_page) {
  if (tray_) tray_->show_status(tray_look(status_), tray_tooltip(status_, slap_count_));
  if (to_page && shell_) shell_->emit(kDetectorStateEvent, to_json(status_));
}

}  // namespace tamboro
