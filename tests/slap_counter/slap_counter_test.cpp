/*
 * Checks a slap counter that keeps its number in memory and hands each change to a FileStore,
 * which writes slap_count.txt. Tests create the counter on a temporary folder, record or reset,
 * then wait for the store before reading the file, since a write may still be pending when record
 * returns. The count in memory is right at once and stays right when writes fail.
 */
#include "slap_counter/slap_counter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "support/pipe_guard.h"
#include "support/temp_dir.h"
#include "util/file_store.h"

namespace tamboro {
namespace {

using testing::TempDir;

// A writer for one test; `flush` waits for what the counter asked of it.
struct Store {
  // The tests declare the store before the counter they keep, so it is destroyed after the counter
  // that was handed it.
  std::unique_ptr<FileStore> store = FileStore::start({}).value();
  // The 20 seconds are an upper limit, not a delay. A failed ASSERT leaves only this function, and
  // the calling test goes on.
  void flush() { ASSERT_TRUE(store->flush(std::chrono::seconds(20))); }
};

// Text that is not one whole count starts from 0. 18446744073709551616, one past the 64-bit range,
// also gives 0 and not the largest value.
TEST(SlapCountFile, ParsesOnlyPlainUnsignedCounts) {
  struct Case {
    std::string text;
    std::uint64_t start;
  };
  // Surrounding white space is trimmed, including the no-break space, bytes C2 A0. That literal is
  // split because a 9 straight after \xA0 would be read as part of the hex escape.
  const Case cases[] = {
      {" 42\n", 42},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"\xC2\xA0"
       "9\t",
       9},
      {"-1", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"++1", 0},
      {"abc", 0},
      {"4 2", 0},
      {"0x10", 0},
      {"18446744073709551616", 0},
      {"1\xFF", 0},
  };
  Store store;
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(dir / "slap_count.txt", c.text);
    EXPECT_EQ(SlapCounterInner::create(dir.path(), *store.store)->count(), c.start)
        << '"' << c.text << '"';
  }
}

TEST(SlapCounter, ANamedPipeInThePlaceOfTheFileCountsFromZeroWithoutWaiting) {
  TempDir dir;
  Store store;
  ASSERT_EQ(::mkfifo((dir / "slap_count.txt").c_str(), 0600), 0);
  std::shared_ptr<SlapCounterInner> counter;
  EXPECT_TRUE(testing::finishes_without_waiting_on(dir / "slap_count.txt", [&] {
    counter = SlapCounterInner::create(dir.path(), *store.store);
  })) << "the count waited for a writer";
  EXPECT_EQ(counter->count(), 0u);
  // The first write has to put a regular file where the pipe was, or the read below would not find
  // the text 1.
  EXPECT_EQ(counter->record(), 1u);
  store.flush();
  EXPECT_EQ(testing::read_file(dir / "slap_count.txt"), "1");
}

TEST(SlapCounter, FirstSlapCreatesTheFolderAndTheFile) {
  TempDir dir;
  Store store;
  // Neither folder exists yet.
  const auto config = dir / "a" / "b";
  auto counter = SlapCounterInner::create(config, *store.store);
  EXPECT_EQ(counter->count(), 0u);
  EXPECT_EQ(counter->record(), 1u);
  store.flush();
  EXPECT_EQ(testing::read_file(config / "slap_count.txt"), "1");
}

TEST(SlapCounter, CountsOnFromTheStoredValueAndResetsToZero) {
  TempDir dir;
  testing::write_file(dir / "slap_count.txt", "10");
  Store store;
  auto counter = SlapCounterInner::create(dir.path(), *store.store);
  for (int i = 0; i < 3; ++i) counter->record();
  EXPECT_EQ(counter->count(), 13u);
  store.flush();
  EXPECT_EQ(testing::read_file(dir / "slap_count.txt"), "13");
  // Waiting on the reset's own result covers its write, so no flush is needed before the file is
  // read.
  EXPECT_TRUE(counter->reset().wait_for(std::chrono::seconds(20)).value());
  EXPECT_EQ(counter->count(), 0u);
  EXPECT_EQ(testing::read_file(dir / "slap_count.txt"), "0");
}

TEST(SlapCounter, FailedWritesKeepTheCountInMemory) {
  TempDir dir;
  Store store;
  auto counter = SlapCounterInner::create(dir.path(), *store.store);
  // Made after the counter was created, so it is the writes that fail here and not the first read.
  std::filesystem::create_directory(dir / "slap_count.txt");  // the file name is taken by a folder
  EXPECT_EQ(counter->record(), 1u);
  EXPECT_EQ(counter->record(), 2u);
  EXPECT_FALSE(counter->reset().wait_for(std::chrono::seconds(20)).value())
      << "a failed write is reported to whoever waits for it";
}

// Thread 0 resets at steps 0, 50, 100 and 150, so 4 resets mix with 796 records and the final
// count differs from run to run. The file must still match it, which fails if an older count is
// written after a newer one.
TEST(SlapCounter, ConcurrentSlapsAndResetsLeaveTheFileWithTheFinalCount) {
  TempDir dir;
  Store store;
  auto counter = SlapCounterInner::create(dir.path(), *store.store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0 && i % 50 == 0)
          counter->reset();
        else
          counter->record();
      }
    });
  }
  // All threads must have finished before the flush, or later writes could follow it.
  for (auto& t : threads) t.join();
  store.flush();
  EXPECT_EQ(testing::read_file(dir / "slap_count.txt"), std::to_string(counter->count()));
}

}  // namespace
}  // namespace tamboro
