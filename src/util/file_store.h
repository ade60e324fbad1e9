#pragma once
// The one writer of the files the app keeps: a thread of its own ("tamboro-store") that writes
// each file whole, so that nothing a person or the microphone waits on waits on the disk.
//
// A kept file is a slot: a path and a function that renders the file's whole content from the
// live state at the moment of writing. `touch` says the state has changed. The writer then renders
// and writes the latest state, at most once per `min_spacing` for each file: a burst of changes
// becomes a few writes, and the last state is always written.
//
// `touch` never touches the disk and never waits for the writer beyond a short lock, so the
// capture callback may call it. It returns the outcome of the first write of that file that
// begins after it (and so holds the change); whoever must know whether its change reached the disk
// waits for that, or asks to be called with it.
//
// A write that failed is tried again while the file stays unwritten: after a back-off that grows
// from `retry_first` to `retry_most`, at once when a write of another file succeeds (the disk
// has room again), and at `finish`. A touch in between writes the latest state anyway.
//
// Each file's folder is cleared of the temporary files an earlier run left when it was killed in
// the middle of a write, by the writer, before anything else it does with that file. The app runs
// once per user (single instance), so no other process writes these files.
//
// Threads: `add_file` and `touch` from any thread; `render` and `on_written` run on the writer.
// `finish` (and the destructor) on the owner's thread: it writes what is still pending at once,
// whatever the spacing, and ends the writer; a touch after it fails at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.h"

namespace tamboro {

// The outcome of one write, known once the write has ended.
class StoreWrite {
 public:
  struct Outcome;
  explicit StoreWrite(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}

  // The outcome, waiting at most `limit` for it; nothing when the write has not ended by then.
  std::optional<Result<void>> wait_for(std::chrono::milliseconds limit) const;
  // Calls `fn` with the outcome: at once on this thread when it is known, otherwise on the writer
  // thread as the write ends. `fn` must not wait on the writer.
  void then(std::function<void(const Result<void>&)> fn) const;

 private:
  std::shared_ptr<Outcome> outcome_;
};

class FileStore {
 public:
  using Render = std::function<std::string()>;
  using Write = std::function<Result<void>(const std::filesystem::path&, std::string_view)>;
  // Told on the writer thread after every write of its file, with the outcome.
  using OnWritten = std::function<void(const Result<void>&)>;

  struct Options {
    std::chrono::milliseconds min_spacing{100};
    std::chrono::milliseconds retry_first{1000};
    std::chrono::milliseconds retry_most{60000};
    Write write;  // empty: write_file_atomically, creating the file's folder when it is missing
  };

  // Starts the writer thread, or fails with the system's text.
  static Result<std::unique_ptr<FileStore>> start(Options options);
  ~FileStore();
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  using FileId = std::size_t;
  // A file to keep, written only after a touch.
  FileId add_file(std::filesystem::path path, Render render, OnWritten on_written = nullptr);
  // The state behind this file has changed.
  StoreWrite touch(FileId file);
  // Waits, at most `limit`, until every touch made before the call has been written, whatever the
  // outcome; false when some write has not ended by then. For tests and tools, which read the
  // files back.
  bool flush(std::chrono::milliseconds limit);
  // Writes every touched file now and ends the writer. Safe to call twice.
  void finish();

 private:
  struct File {
    std::filesystem::path path;
    Render render;
    OnWritten on_written;
    std::shared_ptr<StoreWrite::Outcome> pending;  // set while touched and not yet being written
    std::shared_ptr<StoreWrite::Outcome> writing;  // the write in progress
    std::optional<std::chrono::steady_clock::time_point> last_start;
    // Set while the last write failed: when it is tried again, and the wait after that.
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    std::chrono::milliseconds retry_wait{0};
    bool tried_at_finish = false;  // its last write began once the store was finishing
    bool swept = false;            // the leftovers of earlier runs are gone
  };

  explicit FileStore(Options options);
  void run();
  // After a write of `file`: a failure schedules the next try, a success ends the back-off and
  // brings every other failed file's try forward.
  void note_outcome_locked(File& file, bool written, std::chrono::steady_clock::time_point now);
  // The next touched (or failed) file whose spacing (or back-off) has passed, or, in `wake_at`,
  // when the first one will be.
  File* next_due_locked(std::chrono::steady_clock::time_point now,
                        std::optional<std::chrono::steady_clock::time_point>& wake_at);

  Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<File>> files_;  // stable addresses: the writer works outside the lock
  bool finishing_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace tamboro
