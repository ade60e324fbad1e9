// A custom pack whose folder is away, unreadable or empty: it stays the pack, plays nothing and
// says why once, and plays again as soon as its folder holds sounds, without a restart.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sounds/sound_manager.h"
#include "support/fake_audio_output.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "wav_fixture.h"

namespace tamboro {
namespace {

using testing::FakeAudioOutput;
using testing::LogCapture;
using testing::TempDir;
using testing::wav_bytes;
using testing::write_file;
using Kind = SoundMode::Kind;
namespace fs = std::filesystem;

// The store holds the manager's own folders, and home stands for the user's disk, so a test can
// remove or lock folders in home without touching the store. The output is shared with the manager
// so that the test can read what was started.
class CustomFolder : public ::testing::Test {
 protected:
  std::unique_ptr<SoundManager> make() {
    auto m = SoundManager::create(store.path(), FakeAudioOutput::factory_for(output), {{5}});
    EXPECT_TRUE(m) << (m ? "" : m.error());
    // gtest's ASSERT macros need a function that returns void, so a failed creation is noted with
    // EXPECT and handed on as null.
    return m ? std::move(*m) : nullptr;
  }
  // 800 mono samples at 8000 Hz are a tenth of a second of real audio, so these files do decode.
  void put_sound(const fs::path& file) { write_file(file, wav_bytes(8000, 1, 800)); }

  TempDir store;
  TempDir home;
  std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
};

TEST_F(CustomFolder, APackWithNothingToPlayStaysChosenPlaysNothingAndSaysWhyOnce) {
  fs::create_directory(home / "empty");
  write_file(home / "notes.txt", "a file, not a folder");
  const std::string missing = (home / "gone").string();
  const std::string empty = (home / "empty").string();
  const std::string file = (home / "notes.txt").string();
  // [chosen folder, the one line]
  const std::pair<std::string, std::string> cases[] = {
      {missing,
       "Custom sound folder not found: " + missing + "; slaps play nothing until it is back"},
      {file, "Custom sound folder not found: " + file + "; slaps play nothing until it is back"},
      {empty,
       "Custom sound folder holds no sounds: " + empty + "; slaps play nothing until it does"},
      {"", "No custom sound folder chosen; slaps play nothing until one is"},
  };
  for (const auto& [folder, line] : cases) {
    SCOPED_TRACE(folder);
    // Each case gets a new manager, and the log is captured only once it exists, so the text holds
    // nothing but the lines of the choice and the plays.
    auto m = make();
    LogCapture log;
    m->set_mode(SoundMode::custom(folder));
    m->play(1.0f);
    m->play(1.0f);
    m->set_mode(SoundMode::custom(folder));  // chosen again, as every save does
    m->play(1.0f);
    // The whole log is compared, so a second line from any of the three plays or from the repeated
    // choice fails the test.
    EXPECT_EQ(log.text(), line + "\n");
    EXPECT_EQ(m->mode(), SoundMode::custom(folder)) << "no other pack stands in";
    // The output is shared by the cases, so it must have stayed silent through the earlier ones
    // too.
    EXPECT_TRUE(output->started_names().empty());
  }
}

TEST_F(CustomFolder, AFolderThatComesBackPlaysAtTheNextSlap) {
  const fs::path folder = home / "stick" / "slaps";
  auto m = make();
  LogCapture log;
  m->set_mode(SoundMode::custom(folder.string()));
  m->play(1.0f);
  EXPECT_TRUE(output->started_names().empty());

  put_sound(folder / "clap.wav");  // the disk is mounted
  // Neither set_mode nor reload comes before this play: the play itself has to look at the folder
  // again. Coming back writes no line, so the log stays at one.
  m->play(1.0f);
  EXPECT_EQ(output->started_names(), std::vector<std::string>{"clap.wav"});
  EXPECT_EQ(log.lines().size(), 1u);

  // Away again after it had sounds: that is worth a line of its own.
  fs::remove_all(home / "stick");
  // The reload and the play after it add one line between them, not one each.
  m->reload_current_mode();
  m->play(1.0f);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Custom sound folder not found: " + folder.string() +
                                          "; slaps play nothing until it is back",
                                      "Custom sound folder not found: " + folder.string() +
                                          "; slaps play nothing until it is back"}));
  EXPECT_EQ(output->started_names().size(), 1u);
}

TEST_F(CustomFolder, AnotherPackInBetweenMakesTheSameFolderWorthALineAgain) {
  auto m = make();
  LogCapture log;
  m->set_mode(SoundMode::custom((home / "gone").string()));
  // The pack in between makes the manager forget that it has reported the folder. No sound is
  // played in this test, so set_mode writes both lines by itself.
  m->set_mode(SoundMode::fixed(Kind::Fart));
  m->set_mode(SoundMode::custom((home / "gone").string()));
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(CustomFolder, ARemovalThatEmptiesThePackKeepsItAndTheSelection) {
  put_sound(home / "a.wav");
  auto m = make();
  m->set_mode(SoundMode::custom(home.path().string()));
  m->select_sound("a.wav");
  // A rename takes the file out of the pack and can bring the same file back; it needs both
  // temporary folders on one file system.
  fs::rename(home / "a.wav", store / "a.wav");
  LogCapture log;
  m->reload_current_mode();
  m->play(1.0f);
  EXPECT_EQ(log.text(), "Custom sound folder holds no sounds: " + home.path().string() +
                            "; slaps play nothing until it does\n");
  EXPECT_TRUE(output->started_names().empty());
  fs::rename(store / "a.wav", home / "a.wav");
  m->play(1.0f);
  EXPECT_EQ(output->started_names(), std::vector<std::string>{"a.wav"});
  // Unlike set_mode, which clears the selection, a reload that finds the pack empty keeps it.
  EXPECT_EQ(m->selected_sound(), "a.wav");
}

TEST_F(CustomFolder, TheListingSaysWhyAChosenFolderCannotBeListed) {
  auto m = make();
  const std::string missing = (home / "gone").string();
  EXPECT_EQ(m->list_pack(SoundMode::custom(missing)).error(), "Folder not found: " + missing);
  put_sound(home / "sounds" / "x.wav");
  EXPECT_EQ(m->list_pack(SoundMode::custom((home / "sounds").string()))->size(), 1u);
  EXPECT_TRUE(m->list_pack(SoundMode::custom(""))->empty()) << "the store's own folder, empty";
  EXPECT_EQ(m->list_pack(SoundMode::fixed(Kind::Halo))->size(), 9u);

  // A folder that refuses to be read. Permissions do not bind root, so root reads it as nobody
  // meanwhile (on this thread only, the one the manager runs on here).
  const fs::path locked = home / "locked";
  // The sound has to be written before the folder's mode becomes 0, which would refuse the write
  // too.
  put_sound(locked / "y.wav");
  ::chmod(home.path().c_str(), 0755);
  ::chmod(locked.c_str(), 0);
  const bool root = ::geteuid() == 0;
  // home was opened to 0755 so that this user can reach the locked folder; otherwise the refusal
  // would come from home instead.
  if (root) ::setfsuid(65534);
  LogCapture log;
  auto listed = m->list_pack(SoundMode::custom(locked.string()));
  m->set_mode(SoundMode::custom(locked.string()));
  // User and mode are put back before the first ASSERT, which would leave the test early and keep
  // the thread without root's file access.
  if (root) ::setfsuid(0);
  ::chmod(locked.c_str(), 0755);
  ASSERT_FALSE(listed);
  // The listing and the log give the same reason in different words, so both texts are pinned.
  EXPECT_EQ(listed.error(), "Folder cannot be read: " + locked.string() + " (Permission denied)");
  EXPECT_EQ(log.text(), "Custom sound folder cannot be read: " + locked.string() +
                            " (Permission denied); slaps play nothing until it can be\n");
}

}  // namespace
}  // namespace tamboro
