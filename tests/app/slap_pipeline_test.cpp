#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "app/slap_handler.h"
#include "app_fixture.h"
#include "sounds/sound_manager.h"

namespace tamboro::testing {
namespace {

using SlapPipelineTest = AppFixture;

// A quiet room: rms 0.001.
std::vector<float> quiet_buffer() {
  return std::vector<float>(512, 0.001f);
}

// A knock: a steady 0.2 with one sharp peak of 0.95, so loud and spiky, well over the quiet
// room's noise floor.
std::vector<float> slap_buffer() {
  std::vector<float> samples(512, 0.2f);
  samples[100] = 0.95f;
  return samples;
}

TEST_F(SlapPipelineTest, ASlapPlaysCountsPersistsAndAnnounces) {
  write_file(config_dir() / "slap_count.txt", "9");
  write_settings(R"({"enabled": true, "detectionMode": "microphone"})");
  start();
  ASSERT_TRUE(capture->wait_for_open_streams(1));

  for (int i = 0; i < 25; ++i) ASSERT_TRUE(capture->feed(quiet_buffer(), 1));
  const auto slap = slap_buffer();
  ASSERT_TRUE(capture->feed(slap, 1));

  // The handler ran on the feeding thread: the count and the event are already there, and the
  // writer keeps the file.
  EXPECT_EQ(app->slap_counter->count(), 10u);
  settle();
  EXPECT_EQ(read_file(config_dir() / "slap_count.txt"), "10");
  const auto counts = shell->events_named("slap-count-changed");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].payload, 10);

  settle_sounds();
  const auto events = output->events();
  ASSERT_EQ(
      std::count_if(events.begin(), events.end(),
                    [](const auto& e) { return e.kind == FakeAudioOutput::Event::Kind::Start; }),
      1);
  // rms 0.2042 gives the force 0.6806: the curve there is 0.9683, times Sexy's gain 1.5 and the
  // default master volume 0.8.
  EXPECT_NEAR(output->last_start()->volume, 1.4525f * 0.8f, 1e-4);
  EXPECT_EQ(output->last_start()->name.rfind("sexy-sound-", 0), 0u);
  EXPECT_EQ(output->last_start()->purpose, SoundPurpose::Slap);
}

TEST_F(SlapPipelineTest, APausedDetectorHearsNothing) {
  start();
  EXPECT_FALSE(capture->feed(slap_buffer(), 1));  // no stream is open while paused
  EXPECT_EQ(app->slap_counter->count(), 0u);
}

// Commands from several threads while slaps arrive: no race (under ThreadSanitizer), no
// deadlock, and not one slap lost.
TEST_F(SlapPipelineTest, CommandsFromManyThreadsWhileSlapsArrive) {
  start();
  auto on_slap = make_slap_handler(shell, app->sound_manager, app->slap_counter);
  constexpr int kSlapThreads = 2;
  constexpr int kSlapsEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kSlapThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kSlapsEach; ++i) on_slap(Slap{0.5f, 0.15f});
    });
  const std::vector<std::pair<std::string, Json>> commands = {
      {"toggle_enabled", Json::object()},
      {"set_sensitivity", {{"value", 0.2}}},
      {"set_sound_mode", {{"mode", "pain"}}},
      {"save_settings", {{"newSettings", to_json(Settings{})}}},
      {"get_pack_sounds", {{"mode", "halo"}}},
      {"set_cooldown", {{"value", 300}}},
      {"get_settings", Json::object()},
      {"get_slap_count", Json::object()},
      {"list_bundles", Json::object()},
  };
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 8; ++round)
        for (std::size_t i = 0; i < commands.size(); ++i) {
          const auto& [name, args] = commands[(i + t) % commands.size()];
          auto reply = dispatch_command(*app, name, args);
          EXPECT_TRUE(reply) << name << ": " << reply.error();
        }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      tray->on_menu_item(i % 2 ? "voice_fart" : "toggle");
      tray->on_menu_item("test");
    }
  });
  // Meanwhile the microphone keeps delivering, while the commands above start and stop it.
  std::atomic<bool> commands_running{true};
  std::thread feeder([&] {
    const auto quiet = quiet_buffer();
    const auto slap = slap_buffer();
    for (int i = 0; commands_running; ++i) capture->feed(i % 30 == 29 ? slap : quiet, 1);
  });
  for (auto& t : threads) t.join();
  commands_running = false;
  feeder.join();
  const std::uint64_t heard = app->slap_counter->count() - kSlapThreads * kSlapsEach;
  settle();

  // Every slap counted once, whether it came from the microphone or straight to the handler.
  EXPECT_EQ(read_file(config_dir() / "slap_count.txt"), std::to_string(app->slap_counter->count()));
  EXPECT_EQ(shell->events_named("slap-count-changed").size(), kSlapThreads * kSlapsEach + heard);
  EXPECT_TRUE(settings_from_text(read_file(config_dir() / "settings.json")));
}

}  // namespace
}  // namespace tamboro::testing
