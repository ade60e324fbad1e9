// What each thread may wait on: a tray click never waits on the disk or a worker, a slap never
// touches the disk, every change of the record reaches the file, the tray and the detector in one
// order, and a change whose write fails or hangs says so.

#include <sys/stat.h>

#include <future>
#include <thread>

#include "app/control_requests.h"
#include "app/tray_menu.h"
#include "app_fixture.h"
#include "support/gated_disk.h"

namespace tamboro::testing {
namespace {

using namespace std::chrono_literals;

class ThreadContractsTest : public AppFixture {
 protected:
  ThreadContractsTest() { disk_writes = disk.writer(); }
  // The app's last writes go through the disk, which goes with this class, before the app.
  void TearDown() override {
    tray.reset();
    commands.reset();
    app.reset();
  }

  // Runs `fn` on a thread of its own; true when it returned while everything else stayed held.
  static bool returns_at_once(const std::function<void()>& fn) {
    auto done = std::async(std::launch::async, fn);
    return done.wait_for(20s) == std::future_status::ready;
  }

  // The record, the file, the tray's label and the detector all say the same.
  void expect_all_agree() {
    settle();
    const Settings record = app->settings->copy();
    EXPECT_EQ(stored_settings().enabled, record.enabled);
    EXPECT_EQ(shell->toggle->label(), toggle_label(record.enabled));
    EXPECT_TRUE(capture->wait_for_open_streams(record.enabled ? 1 : 0))
        << "the detector is " << (record.enabled ? "off" : "on") << " while the record says "
        << (record.enabled ? "on" : "off");
  }

  void put_user_sound() {
    write_file(dir / "mine" / "boing.wav", std::string(64, '\0'));
    ASSERT_TRUE(call("add_sounds_to_pack",
                     {{"mode", "halo"}, {"filePaths", {(dir / "mine" / "boing.wav").string()}}}));
  }

  GatedDisk disk;
};

TEST_F(ThreadContractsTest, TrayClicksReturnAtOnceWhileTheSoundThreadAndTheDiskAreBusy) {
  write_settings(R"({"detectionMode": "microphone"})");
  start();
  put_user_sound();
  // The sound thread is held moving a sound to the trash, the command thread waits for it, and
  // the disk hangs.
  trash->hold();
  ASSERT_TRUE(commands->submit("remove_user_sound", {{"mode", "halo"}, {"fileName", "boing.wav"}},
                               nullptr));
  ASSERT_TRUE(trash->wait_until_holding());
  disk.shut();

  EXPECT_TRUE(returns_at_once([&] {
    tray->on_menu_item("toggle");
    tray->on_menu_item("voice_fart");
    tray->on_menu_item("test");
  })) << "a tray click waited on another thread or on the disk";

  trash->release();
  disk.open();
  expect_all_agree();
  EXPECT_TRUE(app->settings->copy().enabled);
  EXPECT_EQ(stored_settings().sound_mode, SoundMode::fixed(SoundMode::Kind::Fart));
}

TEST_F(ThreadContractsTest, ASlapNeverTouchesTheDiskAndTheWriterKeepsTheCount) {
  write_settings(R"({"enabled": true, "detectionMode": "microphone"})");
  start();
  ASSERT_TRUE(capture->wait_for_open_streams(1));
  disk.shut();
  std::vector<float> quiet(512, 0.01f);
  std::vector<float> slap(512, 0.2f);
  slap[100] = 0.95f;
  // The capture callback runs on this thread: with the disk hung it still counts and announces.
  EXPECT_TRUE(returns_at_once([&] {
    for (int i = 0; i < 25; ++i) capture->feed(quiet, 1);
    capture->feed(slap, 1);
  })) << "the capture callback waited on the disk";
  EXPECT_EQ(app->slap_counter->count(), 1u);
  EXPECT_EQ(shell->events_named("slap-count-changed").size(), 1u);

  disk.open();
  settle();
  EXPECT_EQ(read_file(config_dir() / "slap_count.txt"), "1");
  for (const auto& write : disk.writes()) EXPECT_EQ(write.thread, "tamboro-store") << write.file;
}

TEST_F(ThreadContractsTest, SlapsAndChangesFromManyThreadsKeepTheUmaskAndTheFileModes) {
  const mode_t before = ::umask(022);
  start();
  // The count is what a slap changes on disk; the sound it plays writes nothing.
  constexpr int kSlapThreads = 2;
  constexpr int kSlapsEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kSlapThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kSlapsEach; ++i) app->slap_counter->record();
    });
  threads.emplace_back([&] {
    // As fast as it can: what the bound on waiting commands refuses is sent again.
    for (int i = 0; i < 100; ++i)
      while (!commands->submit("set_volume", {{"value", (i % 10) / 10.0}}, nullptr))
        std::this_thread::yield();
  });
  for (auto& t : threads) t.join();
  settle();
  EXPECT_EQ(::umask(before), 022) << "the umask changed while files were written";
  EXPECT_EQ(read_file(config_dir() / "slap_count.txt"), std::to_string(kSlapThreads * kSlapsEach));
  EXPECT_FLOAT_EQ(stored_settings().volume, 0.9f);
  for (const char* name : {"settings.json", "slap_count.txt"}) {
    struct stat st {};
    ASSERT_EQ(::stat((config_dir() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
  }
  EXPECT_LT(disk.writes().size(), 1000u) << "bursts of changes are coalesced into a few writes";
}

// Pause and resume from the tray and from `tamboro ctl` at the same moment, over and over: at
// every pause in the storm the record, the file, the tray and the detector agree.
TEST_F(ThreadContractsTest, TrayTogglesRacingCtlResumeLeaveEverythingAgreeing) {
  write_settings(R"({"detectionMode": "microphone"})");
  start();
  for (int round = 0; round < 1000; ++round) {
    std::thread ctl([&] {
      commands->run(
          "resume",
          [](AppState& app) {
            return answer_control_request(app, {{"request", "resume"}});
          },
          [](Result<Json>) {});
    });
    tray->on_menu_item("toggle");
    ctl.join();
    if (round % 100 == 99) {
      SCOPED_TRACE("round " + std::to_string(round));
      expect_all_agree();
    }
  }
}

TEST_F(ThreadContractsTest, AChangeWhoseWriteFailsOrHangsSaysSo) {
  start();
  disk.fail_writes();
  EXPECT_EQ(call("set_volume", {{"value", 0.5}}),
            Result<Json>(fail(std::string("Failed to save settings: No space left on device"))));
  EXPECT_FLOAT_EQ(app->settings->copy().volume, 0.5f) << "the change is in effect all the same";

  // A disk that does not answer: the page's reply comes within the bound, saying so, and the
  // commands after it are not held up.
  disk.shut();
  std::vector<Result<Json>> replies;
  ASSERT_TRUE(commands->submit("set_volume", {{"value", 0.25}},
                               [&](const Result<Json>& reply) { replies.push_back(reply); }));
  ASSERT_TRUE(commands->submit("get_slap_count", Json::object(),
                               [&](const Result<Json>& reply) { replies.push_back(reply); }));
  ASSERT_TRUE(shell->run_posted(2, kSaveWaitLimit + 20s));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], Result<Json>(0)) << "the read came first, not held up by the write";
  ASSERT_FALSE(replies[1]);
  EXPECT_TRUE(replies[1].error().starts_with("Failed to save settings: the disk has not finished"))
      << replies[1].error();
  disk.open();
}

}  // namespace
}  // namespace tamboro::testing
