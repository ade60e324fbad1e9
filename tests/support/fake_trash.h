#pragma once
// A stand-in for the desktop's trash: it takes each file it is handed into a folder of its own
// (renamed there under a number, so that equal names never meet) and remembers where each came
// from, or refuses with a given reason and leaves the file where it is. Safe to inspect from the
// test's thread while the sound thread uses it.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sounds/trash.h"

namespace tamboro::testing {

class FakeTrash {
 public:
  // Files go into `bin`, which is made when missing.
  explicit FakeTrash(std::filesystem::path bin) : bin_(std::move(bin)) {}

  // The seam, reaching this trash for as long as the function lives.
  static MoveToTrash mover(std::shared_ptr<FakeTrash> trash);

  Result<void> take(const std::filesystem::path& file);
  // From now on every file is refused with this reason.
  void refuse(std::string reason);
  // While held, a file handed over waits (as a trash on a slow disk would) until `release`.
  void hold();
  void release();
  // Waits (up to a generous limit) until a file handed over is waiting in a hold.
  bool wait_until_holding() const;

  // The paths the files taken had before, in order.
  std::vector<std::filesystem::path> taken() const;
  // Where the n-th file taken is now.
  std::filesystem::path kept(std::size_t n) const { return bin_ / std::to_string(n); }

 private:
  const std::filesystem::path bin_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> taken_;
  std::optional<std::string> refusal_;
  mutable std::condition_variable changed_;
  bool held_ = false;
  bool holding_ = false;  // a file waits in the hold
};

}  // namespace tamboro::testing
