/*
 * Supplies a write function that stands in front of the real disk, stopping each write at a gate
 * and failing it on demand. One mutex guards the gate, the failure flag, the counter and the
 * records, and one condition variable reports both new writes and gate changes.
 */
#include "support/gated_disk.h"

#include <pthread.h>

#include "util/files.h"

namespace tamboro::testing {

FileStore::Write GatedDisk::writer() {
  return [this](const std::filesystem::path& path, std::string_view bytes) -> Result<void> {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    // Recorded only past the gate, even if the write then fails; started_ already counts a write
    // that is still waiting.
    writes_.push_back({path.filename().string(), std::string(bytes), name});
    if (failing_) return fail(std::string("No space left on device"));
    // The real write runs unlocked, so a slow disk does not block the other methods.
    lock.unlock();
    return write_file_atomically(path, bytes);
  };
}

void GatedDisk::fail_writes() {
  std::lock_guard lock(mutex_);
  failing_ = true;
}

void GatedDisk::make_room() {
  std::lock_guard lock(mutex_);
  failing_ = false;
}

bool GatedDisk::wait_for_started(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_ >= count; });
}

std::vector<GatedDisk::Write> GatedDisk::writes() {
  std::lock_guard lock(mutex_);
  return writes_;
}

void GatedDisk::set_open(bool open) {
  {
    std::lock_guard lock(mutex_);
    open_ = open;
  }
  changed_.notify_all();
}

}  // namespace tamboro::testing
