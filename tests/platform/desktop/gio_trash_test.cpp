// The desktop's trash through GIO, on real folders in a home of the test's own: removed sounds
// land in the home trash with the record a file manager puts them back by, a file on another
// file system in that file system's own trash, and where GIO keeps no trash (a tmpfs) the removal
// is refused and the file stays.
#include "platform/linux/desktop/gio_trash.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sounds/sound_manager.h"
#include "support/fake_audio_output.h"
#include "support/temp_dir.h"

namespace tamboro::testing {
namespace {

namespace fs = std::filesystem;

// GLib reads HOME and XDG_DATA_HOME once, at its first use: they are set for the whole program
// before any test runs.
class TestHome : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    ::setenv("HOME", (dir_->path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_->path() / "home" / ".local" / "share").c_str(), 1);
    fs::create_directories(home() / ".local" / "share");
  }
  void TearDown() override { dir_.reset(); }
  static fs::path home() { return std::getenv("HOME"); }
  static fs::path trash() { return home() / ".local" / "share" / "Trash"; }

 private:
  std::unique_ptr<TempDir> dir_;
};
[[maybe_unused]] const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TestHome);

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The sound manager on the real trash, removing from a custom folder.
std::unique_ptr<SoundManager> manager_on_trash(const fs::path& store) {
  auto m =
      SoundManager::create(store, FakeAudioOutput::factory_for(std::make_shared<FakeAudioOutput>()),
                           {.move_to_trash = move_to_desktop_trash});
  EXPECT_TRUE(m) << (m ? "" : m.error());
  return m ? std::move(*m) : nullptr;
}

TEST(GioTrash, AFileOfTheHomeGoesToTheHomeTrashWithItsRecordAndNothingIsOverwritten) {
  const fs::path folder = TestHome::home() / "Music" / "My slaps";
  write_file(folder / "clap.wav", "first");
  ASSERT_TRUE(move_to_desktop_trash(folder / "clap.wav"));
  EXPECT_FALSE(fs::exists(folder / "clap.wav"));
  EXPECT_EQ(read_file(TestHome::trash() / "files" / "clap.wav"), "first");
  const std::string record = read_file(TestHome::trash() / "info" / "clap.wav.trashinfo");
  EXPECT_EQ(record.rfind("[Trash Info]\n", 0), 0u) << record;
  EXPECT_NE(
      record.find("Path=" + (TestHome::home() / "Music" / "My%20slaps" / "clap.wav").string()),
      std::string::npos)
      << record;
  EXPECT_NE(record.find("DeletionDate="), std::string::npos) << record;

  // A second file of the same name is kept beside the first.
  write_file(folder / "clap.wav", "second");
  ASSERT_TRUE(move_to_desktop_trash(folder / "clap.wav"));
  const auto kept = names_in(TestHome::trash() / "files");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(read_file(TestHome::trash() / "files" / kept[0]) +
                read_file(TestHome::trash() / "files" / kept[1]),
            kept[0] == "clap.wav" ? "firstsecond" : "secondfirst");
}

TEST(GioTrash, TheSoundManagerMovesARemovedSoundToTheTrash) {
  TempDir store;
  const fs::path folder = TestHome::home() / "Sounds";
  write_file(folder / "boing.ogg", "boing");
  auto m = manager_on_trash(store.path());
  ASSERT_TRUE(m->remove_user_sound(SoundMode::custom(folder.string()), "boing.ogg"));
  EXPECT_FALSE(fs::exists(folder / "boing.ogg"));
  EXPECT_EQ(read_file(TestHome::trash() / "files" / "boing.ogg"), "boing");
}

TEST(GioTrash, WhereNoTrashCanBeKeptTheRemovalIsRefusedAndTheFileStays) {
  // GIO keeps no trash on a tmpfs; /dev/shm is one on every Linux system.
  if (!fs::is_directory("/dev/shm") || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable /dev/shm to hold a file on a tmpfs";
  std::string made = "/dev/shm/tamboro-trash-XXXXXX";
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const fs::path folder = made;
  write_file(folder / "stuck.wav", "stays");
  TempDir store;
  auto m = manager_on_trash(store.path());
  auto refused = m->remove_user_sound(SoundMode::custom(folder.string()), "stuck.wav");
  const bool stayed = fs::exists(folder / "stuck.wav");
  fs::remove_all(folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Failed to move 'stuck.wav' to the trash: ", 0), 0u)
      << refused.error();
  EXPECT_GT(refused.error().size(),
            std::string("Failed to move 'stuck.wav' to the trash: ").size());
  EXPECT_TRUE(stayed);
}

// Runs a shell command line quietly; true when it succeeded.
bool run(const std::string& command) {
  return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " >/dev/null 2>&1").c_str()) ==
         0;
}

TEST(GioTrash, AFileOnAnotherFileSystemGoesToThatFileSystemsOwnTrash) {
  // A second real file system: an ext2 image mounted through a loop device, in a mount namespace
  // of this process alone. That takes root.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a second file system takes root";
  TempDir dir;
  const fs::path image = dir / "stick.img";
  const fs::path mount_point = dir / "stick";
  fs::create_directory(mount_point);
  if (!run("truncate -s 8M " + image.string()) || !run("mke2fs -q -F -t ext2 " + image.string()))
    GTEST_SKIP() << "mke2fs (e2fsprogs) cannot make a file system image here";
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own here";
  if (!run("mount -o loop " + image.string() + " " + mount_point.string()))
    GTEST_SKIP() << "no loop device to mount a file system image here";

  write_file(mount_point / "slaps" / "pow.mp3", "pow");
  const auto moved = move_to_desktop_trash(mount_point / "slaps" / "pow.mp3");
  const fs::path own_trash = mount_point / (".Trash-" + std::to_string(::getuid()));
  const bool in_own_trash = fs::exists(own_trash / "files" / "pow.mp3") &&
                            fs::exists(own_trash / "info" / "pow.mp3.trashinfo");
  const bool gone = !fs::exists(mount_point / "slaps" / "pow.mp3");
  ::umount2(mount_point.c_str(), MNT_DETACH);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(gone);
  EXPECT_TRUE(in_own_trash);
  EXPECT_FALSE(fs::exists(TestHome::trash() / "files" / "pow.mp3")) << "not carried to the home";
}

}  // namespace
}  // namespace tamboro::testing
