// The quit watchdog in child processes of the test (death tests), each quitting its own way.

#include "platform/linux/quit_watchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "util/log.h"

namespace tamboro {
namespace {

using namespace std::chrono_literals;

class QuitWatchdogDeathTest : public ::testing::Test {
 protected:
  // The child runs the test again from the start: the watchdog's thread is its own.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitWatchdogDeathTest, EndsAQuitThatHangsWithItsStatusAndOneLine) {
  EXPECT_EXIT(
      {
        const QuitWatchdog watchdog(3, 50ms);
        for (;;) ::pause();  // a teardown that never ends
      },
      ::testing::ExitedWithCode(3), "^Quitting took longer than 50 ms: ending the process\n$");
}

TEST_F(QuitWatchdogDeathTest, AWriteThatHoldsItOffIsFinishedFirst) {
  EXPECT_EXIT(
      {
        const QuitWatchdog watchdog(0, 10ms);
        {
          const auto held = watchdog.hold_off();
          std::this_thread::sleep_for(100ms);  // the write outlasts the limit
          log_line("the last write is done");
        }
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(0), "^the last write is done\nQuitting took longer than 10 ms");
}

TEST_F(QuitWatchdogDeathTest, AQuitThatEndsInTimeIsLeftAlone) {
  EXPECT_EXIT(
      {
        const QuitWatchdog watchdog(0, 10s);
        std::exit(5);
      },
      ::testing::ExitedWithCode(5), "^$");
}

}  // namespace
}  // namespace tamboro
