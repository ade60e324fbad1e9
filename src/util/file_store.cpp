/*
 * Writes registered files on one background thread, so that callers only mark a file as changed
 * and may wait for the result. A touch leaves a pending outcome on the file; the writer picks a
 * due file, renders it, writes it and settles that outcome, which wakes waiters and runs
 * callbacks. The store's mutex guards the file list and the scheduling fields, and is released
 * while rendering, writing and calling back. Finishing lets the thread write what is still pending
 * before it ends.
 */
#include "util/file_store.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "util/files.h"

namespace tamboro {

struct StoreWrite::Outcome {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Result<void>> result;
  std::vector<std::function<void(const Result<void>&)>> waiting;

  // Storing the result and taking the callbacks under one lock means that each callback is either
  // in the list taken here or finds the result in `then`, so it runs once. They run after
  // unlocking, so that they may use this outcome again.
  void settle(const Result<void>& outcome) {
    std::vector<std::function<void(const Result<void>&)>> to_call;
    {
      std::lock_guard lock(mutex);
      result = outcome;
      to_call = std::exchange(waiting, {});
    }
    ended.notify_all();
    for (auto& fn : to_call) fn(outcome);
  }
};

std::optional<Result<void>> StoreWrite::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(outcome_->mutex);
  outcome_->ended.wait_for(lock, limit, [&] { return outcome_->result.has_value(); });
  return outcome_->result;
}

// The callback runs on the thread that settles the outcome, or at once on the caller's thread when
// the result is already known.
void StoreWrite::then(std::function<void(const Result<void>&)> fn) const {
  std::unique_lock lock(outcome_->mutex);
  if (!outcome_->result) {
    outcome_->waiting.push_back(std::move(fn));
    return;
  }
  const Result<void> known = *outcome_->result;
  lock.unlock();
  fn(known);
}

namespace {
constexpr std::string_view kStopped = "the app is quitting and no longer writes files";
}  // namespace

FileStore::FileStore(Options options) : options_(std::move(options)) {
  if (!options_.write)
    options_.write = [](const std::filesystem::path& path, std::string_view bytes) {
      // A folder removed while the app runs comes back with the next write.
      (void)ensure_directory(path.parent_path());  // a failure shows in the write itself
      return write_file_atomically(path, bytes);
    };
}

Result<std::unique_ptr<FileStore>> FileStore::start(Options options) {
  std::unique_ptr<FileStore> store(new FileStore(std::move(options)));
  try {
    // The raw pointer stays good when the unique_ptr is moved out to the caller, and the
    // destructor joins the thread before the store goes.
    store->thread_ = std::thread([raw = store.get()] {
      ::pthread_setname_np(::pthread_self(), "tamboro-store");
      raw->run();
    });
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
  return store;
}

FileStore::~FileStore() {
  finish();
}

FileStore::FileId FileStore::add_file(std::filesystem::path path, Render render,
                                      OnWritten on_written) {
  // Held by pointer, so that the writer's File* survives a growing list while the mutex is
  // released.
  auto file = std::make_unique<File>();
  file->path = std::move(path);
  file->render = std::move(render);
  file->on_written = std::move(on_written);
  std::unique_lock lock(mutex_);
  files_.push_back(std::move(file));
  const FileId id = files_.size() - 1;
  lock.unlock();
  changed_.notify_one();  // the writer sweeps its folder
  return id;
}

StoreWrite FileStore::touch(FileId id) {
  std::unique_lock lock(mutex_);
  if (finished_) {
    lock.unlock();
    auto outcome = std::make_shared<StoreWrite::Outcome>();
    outcome->settle(fail(std::string(kStopped)));
    return StoreWrite(std::move(outcome));
  }
  File& file = *files_.at(id);
  // Touches before the write begins share its outcome: one write holds them all.
  if (!file.pending) file.pending = std::make_shared<StoreWrite::Outcome>();
  StoreWrite write(file.pending);
  lock.unlock();
  changed_.notify_one();
  return write;
}

// One deadline covers all the waits. True means that the writes outstanding at the call have
// ended, not that they succeeded; later touches and retries after a failure are not waited for.
bool FileStore::flush(std::chrono::milliseconds limit) {
  std::vector<StoreWrite> waits;
  {
    std::lock_guard lock(mutex_);
    for (const auto& file : files_)
      for (const auto& outcome : {file->pending, file->writing})
        if (outcome) waits.emplace_back(outcome);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& write : waits) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!write.wait_for(std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

void FileStore::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_one();
  // Joining makes this wait for the last writes, and a second call finds nothing to join. The
  // writer thread must not call it, since it would join itself.
  if (thread_.joinable()) thread_.join();
}

FileStore::File* FileStore::next_due_locked(
    std::chrono::steady_clock::time_point now,
    std::optional<std::chrono::steady_clock::time_point>& wake_at) {
  wake_at.reset();
  for (auto& file : files_) {
    if (!file->pending && !file->retry_at) continue;
    // At the finish a failed write gets one more try, and a touched file its write.
    if (finishing_) {
      if (file->pending || !file->tried_at_finish) return file.get();
      continue;
    }
    // Spacing runs from start to start: with 500 ms, a file whose write began at 0 and is touched
    // at 100 is due at 500. A touch takes precedence over a retry time.
    auto due = file->pending ? (file->last_start ? *file->last_start + options_.min_spacing : now)
                             : *file->retry_at;
    if (due <= now) return file.get();
    if (!wake_at || due < *wake_at) wake_at = due;
  }
  return nullptr;
}

void FileStore::note_outcome_locked(File& file, bool written,
                                    std::chrono::steady_clock::time_point now) {
  if (!written) {
    // The wait doubles up to the cap: a first wait of 1 s and a cap of 5 s give 1, 2, 4, 5, 5.
    file.retry_wait = file.retry_wait.count() == 0
                          ? options_.retry_first
                          : std::min(file.retry_wait * 2, options_.retry_most);
    file.retry_at = now + file.retry_wait;
    return;
  }
  file.retry_at.reset();
  file.retry_wait = std::chrono::milliseconds(0);
  // One success suggests that the others may work now too, so they are tried at once; their grown
  // waits stay in case they fail again.
  for (auto& other : files_)
    if (other->retry_at) other->retry_at = now;
}

void FileStore::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto unswept = std::ranges::find_if(files_, [](const auto& f) { return !f->swept; });
        unswept != files_.end()) {
      File& file = **unswept;
      // Marked before unlocking, so that each file is swept once, and ahead of its first write.
      file.swept = true;
      lock.unlock();
      remove_stale_temporaries(file.path);
      lock.lock();
      continue;
    }
    std::optional<std::chrono::steady_clock::time_point> wake_at;
    File* file = next_due_locked(std::chrono::steady_clock::now(), wake_at);
    if (!file) {
      if (finishing_) break;
      if (wake_at)
        changed_.wait_until(lock, *wake_at);
      else
        changed_.wait(lock);
      continue;
    }
    // From here on a touch starts the next write: this one may render before it. A try again
    // after a failure has no touch behind it, and nobody waits for its outcome.
    std::shared_ptr<StoreWrite::Outcome> outcome = std::exchange(file->pending, nullptr);
    if (!outcome) outcome = std::make_shared<StoreWrite::Outcome>();
    file->writing = outcome;
    file->retry_at.reset();
    file->tried_at_finish = finishing_;
    file->last_start = std::chrono::steady_clock::now();
    lock.unlock();
    const Result<void> written = options_.write(file->path, file->render());
    if (file->on_written) file->on_written(written);
    outcome->settle(written);
    lock.lock();
    file->writing.reset();
    note_outcome_locked(*file, written.has_value(), std::chrono::steady_clock::now());
  }
  // The mutex is held from the last look for work to here, so a touch is either seen by the writer
  // or refused, never left unsettled.
  finished_ = true;
}

}  // namespace tamboro
