/*
 * Checks how a rejected file is moved out of the way under a free name beside it, and that the new
 * path or the system's error text comes back in the result. Each test works in a temporary folder
 * of its own and passes the same fixed time, so the stamped names can be spelled out in full.
 */
#include "util/keep_aside.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The tzset call matters: without it the C library may go on using a zone it read before TZ was
// changed.
class KeepAside : public ::testing::Test {
 protected:
  // Time stamps are local time; pinned to UTC here so that the names below hold everywhere.
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }

  // 2026-12-15 10:15:30 UTC
  const std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 10h + 15min + 30s;
};

// Names are tried in order: plain ".invalid", then with the time stamp, then with a counter that
// starts at 2.
TEST_F(KeepAside, TakesTheFirstFreeNameAndLeavesEarlierKeptFilesAlone) {
  struct Case {
    std::vector<std::string> taken;
    std::string want;
  };
  const Case cases[] = {
      {{}, "f.json.invalid"},
      {{"f.json.invalid"}, "f.json.invalid-20261215-101530"},
      {{"f.json.invalid", "f.json.invalid-20261215-101530"}, "f.json.invalid-20261215-101530-2"},
      {{"f.json.invalid", "f.json.invalid-20261215-101530", "f.json.invalid-20261215-101530-2"},
       "f.json.invalid-20261215-101530-3"},
      // A stamp from another second does not take this one's name.
      {{"f.json.invalid", "f.json.invalid-20261215-101529"}, "f.json.invalid-20261215-101530"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    TempDir dir;
    testing::write_file(dir / "f.json", "bad {");
    // Each earlier file holds its own name, so one that was overwritten or renamed shows up in the
    // last check.
    for (const auto& name : c.taken) testing::write_file(dir / name, "earlier " + name);

    auto kept = keep_aside(dir / "f.json", now_);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, dir / c.want);
    EXPECT_EQ(testing::read_file(*kept), "bad {");
    EXPECT_FALSE(std::filesystem::exists(dir / "f.json"));
    for (const auto& name : c.taken) EXPECT_EQ(testing::read_file(dir / name), "earlier " + name);
  }
}

TEST_F(KeepAside, ADanglingLinkStillTakesTheName) {
  TempDir dir;
  testing::write_file(dir / "f.json", "bad {");
  // An existence check that follows links calls this name free, and a rename would then replace
  // the link.
  std::filesystem::create_symlink(dir / "nowhere", dir / "f.json.invalid");
  auto kept = keep_aside(dir / "f.json", now_);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, dir / "f.json.invalid-20261215-101530");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "f.json.invalid"));
}

TEST_F(KeepAside, FailsWithTheSystemTextWhenThereIsNothingToMove) {
  TempDir dir;
  auto kept = keep_aside(dir / "f.json", now_);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "No such file or directory");
  // A failed move must leave no placeholder under the new name either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace tamboro
