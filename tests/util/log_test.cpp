/*
 * Checks that log lines go to the installed sink or else to standard error, and that the capture
 * helper collects them. The sink is shared by the whole process, so each test has to put back what
 * it found, and the first one fails early if a sink was left behind. Lines are gathered under a
 * lock because some tests log from several threads.
 */
#include "util/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tamboro {
namespace {

using testing::LogCapture;
using testing::TempDir;

// A sink that keeps its lines in a vector shared with the test.
struct Collected {
  // Guards `lines`, which writer threads append to at the same time.
  std::mutex mutex;
  std::vector<std::string> lines;

  // The sink points at this object, which must outlive the last call made through it.
  LogSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
  // Hands out a copy made under the lock, so the caller can walk it while more lines arrive.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Standard error pointed at a file for as long as it lives.
class StderrToFile {
 public:
  // `saved_` is declared before `file_` and so is set first; it must be duplicated before dup2
  // replaces the descriptor, or the old standard error could not be put back.
  explicit StderrToFile(const std::filesystem::path& file)
      : saved_(::dup(STDERR_FILENO)),
        file_(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    ::dup2(file_, STDERR_FILENO);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  bool ok() const { return saved_ >= 0 && file_ >= 0; }

 private:
  int saved_;
  int file_;
};

TEST(LogSink, TakesTheLinesInsteadOfStderrAndAnEmptySinkPutsStderrBack) {
  TempDir dir;
  Collected first;
  Collected second;
  {
    StderrToFile redirect(dir / "stderr");
    ASSERT_TRUE(redirect.ok());
    // set_log_sink returns the sink it replaces, and an empty one converts to false.
    EXPECT_FALSE(set_log_sink(first.sink())) << "a sink was left installed by another test";
    log_line("to the first");
    LogSink replaced = set_log_sink(second.sink());
    log_line("to the second");
    // The sink handed back is the first one.
    ASSERT_TRUE(replaced);
    // Calls the first collection directly, although the second is the one installed.
    replaced("through the handed-back sink");
    EXPECT_TRUE(set_log_sink({}));
    log_line("to stderr");
  }
  EXPECT_EQ(first.taken(),
            (std::vector<std::string>{"to the first", "through the handed-back sink"}));
  EXPECT_EQ(second.taken(), std::vector<std::string>{"to the second"});
  // Sinks get the bare line; the newline is added on the way to standard error.
  EXPECT_EQ(testing::read_file(dir / "stderr"), "to stderr\n");
}

TEST(LogSink, EveryLineReachesExactlyOneSinkWhileSinksAreSwappedUnderIt) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  auto left = std::make_shared<Collected>();
  auto right = std::make_shared<Collected>();
  // The sinks hold their collections, so a line still in flight after a swap has somewhere to go.
  auto sink_of = [](std::shared_ptr<Collected> c) -> LogSink {
    return [c](std::string_view line) { c->sink()(line); };
  };
  const LogSink before = set_log_sink(sink_of(left));

  std::atomic<int> running = kThreads;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &running] {
      for (int i = 0; i < kPerThread; ++i) log_line(std::to_string(t * kPerThread + i));
      --running;
    });
  }
  // Swaps as fast as it can until the last writer has counted itself out.
  for (bool to_right = true; running > 0; to_right = !to_right) {
    set_log_sink(sink_of(to_right ? right : left));
  }
  for (auto& w : writers) w.join();
  // Restored after the joins, so the writers' lines cannot end up in the earlier sink and be
  // missed below.
  set_log_sink(before);

  std::map<std::string, int> seen;
  for (const auto& c : {left, right}) {
    for (const auto& line : c->taken()) ++seen[line];
  }
  // The writers log the numbers 0 to 7999, each once (thread 3 ends with 3 * 2000 + 1999). A lost
  // line makes the map smaller; a line delivered twice raises its count below.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (const auto& [line, times] : seen) EXPECT_EQ(times, 1) << line;
}

TEST(LogCaptureHelper, CollectsLinesFromOtherThreadsAndNestsInsideAnother) {
  LogCapture outer;
  log_line("outer: before");
  {
    LogCapture inner;
    std::thread writer([] {
      log_line("inner: one");
      log_line("inner: two");
    });
    // Matches on part of a line, and waits because the writer may not have logged yet.
    EXPECT_TRUE(inner.wait_for("two"));
    writer.join();
    EXPECT_EQ(inner.lines(), (std::vector<std::string>{"inner: one", "inner: two"}));
    EXPECT_EQ(inner.count_containing("inner: "), 2u);
    EXPECT_EQ(inner.count_containing("outer"), 0u);
    // Nothing more is coming, so the wait runs out.
    EXPECT_FALSE(inner.wait_for("three", std::chrono::milliseconds(1)));
  }
  log_line("outer: after");
  // The outer capture gets lines again once the inner one is gone, and holds none of the inner
  // one's.
  EXPECT_EQ(outer.text(), "outer: before\nouter: after\n");
}

}  // namespace
}  // namespace tamboro
