#include "util/file_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/gated_disk.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using testing::GatedDisk;
using testing::TempDir;

struct StoreTest : ::testing::Test {
  std::unique_ptr<FileStore> start(std::chrono::milliseconds spacing = 100ms) {
    return FileStore::start({.min_spacing = spacing, .write = disk.writer()}).value();
  }
  // A file whose content is the counter's value when it is written.
  FileStore::FileId add_counter_file(FileStore& store) {
    return store.add_file(dir / "count", [this] { return std::to_string(state.load()); });
  }

  TempDir dir;
  GatedDisk disk;
  std::atomic<int> state{0};
};

TEST_F(StoreTest, ABurstOfChangesIsAFewWritesEndingWithTheLastState) {
  auto store = start();
  const auto file = add_counter_file(*store);
  disk.shut();
  state = 1;
  store->touch(file);
  ASSERT_TRUE(disk.wait_for_started(1));
  // While the disk hangs on the first write, 99 changes: a touch never waits for it.
  auto touches = std::async(std::launch::async, [&] {
    std::vector<StoreWrite> outcomes;
    for (int i = 2; i <= 100; ++i) {
      state = i;
      outcomes.push_back(store->touch(file));
    }
    return outcomes;
  });
  ASSERT_EQ(touches.wait_for(20s), std::future_status::ready) << "a touch waited for the disk";
  const auto outcomes = touches.get();
  disk.open();
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome.wait_for(20s), Result<void>());

  const auto writes = disk.writes();
  ASSERT_EQ(writes.size(), 2u) << "the 99 changes made during the first write are one write";
  EXPECT_EQ(writes.back().content, "100");
  EXPECT_EQ(testing::read_file(dir / "count"), "100");
  for (const auto& write : writes) EXPECT_EQ(write.thread, "tamboro-store");
}

TEST_F(StoreTest, TheWriteOutcomeReachesWhoeverWaitsForIt) {
  auto store = start();
  const auto file = add_counter_file(*store);
  disk.fail_writes();
  const StoreWrite write = store->touch(file);
  EXPECT_EQ(write.wait_for(20s), Result<void>(fail(std::string("No space left on device"))));
  // Asked for later, the outcome comes at once on the asking thread.
  std::string told;
  write.then([&](const Result<void>& outcome) { told = outcome.error(); });
  EXPECT_EQ(told, "No space left on device");
}

TEST_F(StoreTest, WritesAreSpacedAndFinishingWritesWhatIsLeftAtOnce) {
  auto store = start(std::chrono::hours(1));
  const auto file = add_counter_file(*store);
  state = 1;
  EXPECT_EQ(store->touch(file).wait_for(20s), Result<void>()) << "the first write is not held back";
  state = 2;
  const StoreWrite second = store->touch(file);
  EXPECT_FALSE(second.wait_for(100ms)) << "the second write waits for the spacing";
  store->finish();
  EXPECT_EQ(second.wait_for(0ms), Result<void>());
  EXPECT_EQ(testing::read_file(dir / "count"), "2");
  EXPECT_FALSE(store->touch(file).wait_for(0ms).value()) << "a touch after the end fails at once";
}

// What a full disk refused reaches the disk once there is room: after a back-off, as soon as
// another file could be written, and at the latest when the store finishes. None of these tries
// has a touch behind it.
TEST_F(StoreTest, AWriteTheDiskRefusedIsTriedAgainUntilItLands) {
  enum class Then { BackOff, AnotherFileWritten, Finish };
  for (const Then then : {Then::BackOff, Then::AnotherFileWritten, Then::Finish}) {
    SCOPED_TRACE(static_cast<int>(then));
    const TempDir folder;
    GatedDisk full;
    auto store = FileStore::start({.min_spacing = 0ms,
                                   .retry_first = then == Then::BackOff ? 10ms : 1h,
                                   .retry_most = then == Then::BackOff ? 40ms : 1h,
                                   .write = full.writer()})
                     .value();
    const auto count = store->add_file(folder / "count", [] { return std::string("2"); });
    const auto other = store->add_file(folder / "other", [] { return std::string("x"); });
    full.fail_writes();
    ASSERT_FALSE(store->touch(count).wait_for(20s).value());
    full.make_room();
    switch (then) {
      case Then::BackOff:
        break;
      case Then::AnotherFileWritten:
        ASSERT_TRUE(store->touch(other).wait_for(20s).value());
        break;
      case Then::Finish:
        store->finish();
        break;
    }
    const auto landed = [&] { return std::filesystem::exists(folder / "count"); };
    for (int i = 0; i < 2000 && !landed(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(landed());
    EXPECT_EQ(testing::read_file(folder / "count"), "2");
  }
}

// What a run killed in the middle of a write left is gone before the file is written again; only
// this file's temporaries, and not those of this process.
TEST_F(StoreTest, LeftoversOfAKilledRunAreSweptAway) {
  const std::string own = ".count.tmp-" + std::to_string(::getpid()) + "-7";
  for (const auto& name :
       std::vector<std::string>{".count.tmp-123-0", ".count.tmp-Ab3xYz", ".other.tmp-1-1", own})
    testing::write_file(dir / name, "partial");
  auto store = start();
  store->touch(add_counter_file(*store));
  ASSERT_TRUE(store->flush(20s));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{own, ".other.tmp-1-1", "count"}));
}

TEST_F(StoreTest, FlushWaitsForEveryFileTouchedBefore) {
  auto store = start();
  const auto counter = add_counter_file(*store);
  const auto other = store->add_file(dir / "other", [] { return std::string("other"); });
  store->touch(counter);
  store->touch(other);
  EXPECT_TRUE(store->flush(20s));
  EXPECT_EQ(testing::read_file(dir / "count"), "0");
  EXPECT_EQ(testing::read_file(dir / "other"), "other");
}

}  // namespace
}  // namespace tamboro
