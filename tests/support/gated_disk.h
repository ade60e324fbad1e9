#pragma once
// A disk that can be made to hang or to fail, at the writer's seam (FileStore::Write): writes wait
// while the gate is shut. It keeps every write's file name and content and the name of the thread
// that made it. Safe to use from any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "util/file_store.h"

namespace tamboro::testing {

class GatedDisk {
 public:
  // The seam, reaching this disk for as long as the function lives; writes that get through go
  // to the real disk.
  FileStore::Write writer();

  struct Write {
    std::string file;
    std::string content;
    std::string thread;
  };

  void shut() { set_open(false); }
  void open() { set_open(true); }
  // From now on every write fails with "No space left on device", until room comes back.
  void fail_writes();
  void make_room();
  // Waits (up to a generous limit) until `count` writes have begun.
  bool wait_for_started(int count);
  std::vector<Write> writes();

 private:
  void set_open(bool open);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  bool failing_ = false;
  int started_ = 0;
  std::vector<Write> writes_;
};

}  // namespace tamboro::testing
