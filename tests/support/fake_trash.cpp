/*
 * Moves the files it is handed into a folder, or refuses them, under one mutex that guards the
 * list, the refusal and the hold flags. One condition variable serves both sides of a hold: the
 * waiting take announces itself through it, and release wakes that take.
 */
#include "support/fake_trash.h"

#include <system_error>

namespace tamboro::testing {

namespace fs = std::filesystem;

MoveToTrash FakeTrash::mover(std::shared_ptr<FakeTrash> trash) {
  return [trash = std::move(trash)](const fs::path& file) { return trash->take(file); };
}

Result<void> FakeTrash::take(const fs::path& file) {
  std::unique_lock lock(mutex_);
  if (held_) {
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    holding_ = false;
  }
  // Read after the hold, so a refusal set while the file waits still applies to it.
  if (refusal_) return fail(*refusal_);
  std::error_code ec;
  fs::create_directories(bin_, ec);
  // The count grows only on success, so each number is the file's index in taken_.
  fs::rename(file, bin_ / std::to_string(taken_.size()), ec);
  if (ec) return fail(ec.message());
  taken_.push_back(file);
  return {};
}

void FakeTrash::refuse(std::string reason) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(reason);
}

void FakeTrash::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeTrash::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

bool FakeTrash::wait_until_holding() const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return holding_; });
}

std::vector<fs::path> FakeTrash::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

}  // namespace tamboro::testing
