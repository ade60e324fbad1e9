#include "support/fake_trash.h"

#include <system_error>

namespace tamboro::testing {

namespace fs = std::filesystem;

MoveToTrash FakeTrash::mover(std::shared_ptr<FakeTrash> trash) {
  return [trash = std::move(trash)](const fs::path& file) { return trash->take(file); };
}

Result<void> FakeTrash::take(const fs::path& file) {
  std::lock_guard lock(mutex_);
  if (refusal_) return fail(*refusal_);
  std::error_code ec;
  fs::create_directories(bin_, ec);
  fs::rename(file, bin_ / std::to_string(taken_.size()), ec);
  if (ec) return fail(ec.message());
  taken_.push_back(file);
  return {};
}

void FakeTrash::refuse(std::string reason) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(reason);
}

std::vector<fs::path> FakeTrash::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

}  // namespace tamboro::testing
