#include "slap_counter/slap_counter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "support/pipe_guard.h"
#include "support/temp_dir.h"

namespace tamboro {
namespace {

using testing::TempDir;

TEST(SlapCountFile, ParsesOnlyPlainUnsignedCounts) {
  struct Case {
    std::string text;
    std::uint64_t start;
  };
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
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_file(dir / "slap_count.txt", c.text);
    EXPECT_EQ(SlapCounterInner::create(dir.path())->count(), c.start) << '"' << c.text << '"';
  }
}

TEST(SlapCounter, ANamedPipeInThePlaceOfTheFileCountsFromZeroWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "slap_count.txt").c_str(), 0600), 0);
  std::shared_ptr<SlapCounterInner> counter;
  EXPECT_TRUE(testing::finishes_without_waiting_on(dir / "slap_count.txt", [&] {
    counter = SlapCounterInner::create(dir.path());
  })) << "the count waited for a writer";
  EXPECT_EQ(counter->count(), 0u);
  EXPECT_EQ(counter->record_and_persist(), 1u);
  EXPECT_EQ(testing::read_file(dir / "slap_count.txt"), "1");
}

TEST(SlapCounter, FirstSlapCreatesTheFolderAndTheFile) {
  TempDir dir;
  const auto config = dir / "a" / "b";
  auto counter = SlapCounterInner::create(config);
  EXPECT_EQ(counter->count(), 0u);
  EXPECT_EQ(counter->record_and_persist(), 1u);
  EXPECT_EQ(testing::read_file(config / "slap_count.txt"), "1");
}

TEST(SlapCounter, CountsOnFromTheStoredValueAndResetsToZero) {
  TempDir dir;
  testing::write_file(dir / "slap_count.txt", "10");
  auto counter = SlapCounterInner::create(dir.path());
  for (int i = 0; i < 3; ++i) counter->record_and_persist();
  EXPECT_EQ(counter->count(), 13u);
  EXPECT_EQ(testing::read_file(dir / "slap_count.txt"), "13");
  counter->reset();
  EXPECT_EQ(counter->count(), 0u);
  EXPECT_EQ(testing::read_file(dir / "slap_count.txt"), "0");
}

TEST(SlapCounter, FailedWritesKeepTheCountInMemory) {
  TempDir dir;
  auto counter = SlapCounterInner::create(dir.path());
  std::filesystem::create_directory(dir / "slap_count.txt");  // the file name is taken by a folder
  EXPECT_EQ(counter->record_and_persist(), 1u);
  EXPECT_EQ(counter->record_and_persist(), 2u);
}

TEST(SlapCounter, ConcurrentSlapsAndResetsLeaveTheFileWithTheFinalCount) {
  TempDir dir;
  auto counter = SlapCounterInner::create(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0 && i % 50 == 0)
          counter->reset();
        else
          counter->record_and_persist();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(testing::read_file(dir / "slap_count.txt"), std::to_string(counter->count()));
}

}  // namespace
}  // namespace tamboro
