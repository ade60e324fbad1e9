/*
 * Exercises importing sounds into pack folders and removing them again, checking both the files on
 * disk and what the playing manager has loaded. A test builds source files in one temporary
 * folder, sends them through the manager into a second one that serves as the sound store, then
 * compares returned names, error texts and folder contents. Playback and trashing go to fakes, so
 * tests read back the names that were started and the files that were taken. Several tests set a
 * mode first, because a change to a pack's files matters to the loaded sounds only when it
 * concerns the playing pack. Two tests call the single-file copy directly to reach cases that a
 * whole import handles differently.
 */
#include "sounds/user_sounds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <set>

#include "sounds/builtin_sounds.h"
#include "sounds/sound_manager.h"
#include "support/fake_audio_output.h"
#include "support/fake_trash.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"

namespace tamboro {
namespace {

using testing::FakeAudioOutput;
using testing::FakeTrash;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Kind = SoundMode::Kind;
namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// Members are destroyed in reverse order, so the manager goes before the fakes and before the
// folders it works in. The trash folder lies inside sources, which must therefore be declared
// first; keeping it out of store leaves the pack folders free of trashed files.
class UserSounds : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = SoundManager::create(store.path(), FakeAudioOutput::factory_for(output),
                                  {.shuffle_seed = 11, .move_to_trash = FakeTrash::mover(trash)});
    ASSERT_TRUE(m) << m.error();
    manager = std::move(*m);
  }
  // For imports expected to succeed. A failure is recorded with its error text and yields an empty
  // list, so the caller's own comparison still runs; tests that expect an error call the manager
  // directly.
  Names add(Kind pack, Names paths) {
    auto r = manager->add_sounds_to_pack(SoundMode::fixed(pack), paths);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Names{};
  }
  // Writes the file before returning its path, so a second call with the same name replaces the
  // content of the first.
  std::string src(std::string_view name, std::string_view bytes = "sound bytes") {
    write_file(sources / name, bytes);
    return (sources / name).string();
  }

  TempDir store;
  TempDir sources;
  std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
  std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>(sources / "trash");
  std::unique_ptr<SoundManager> manager;
};

// A taken name gets the first free number before its last extension: clap.mp3, clap_1.mp3,
// clap_2.mp3. The number depends on the name alone, since the third import has the same bytes as
// the second and is still stored separately.
TEST_F(UserSounds, RepeatedImportsNeverOverwrite) {
  const std::string clap = src("clap.mp3", "first");
  EXPECT_EQ(add(Kind::Halo, {clap}), Names{"clap.mp3"});
  write_file(clap, "second");
  EXPECT_EQ(add(Kind::Halo, {clap}), Names{"clap_1.mp3"});
  EXPECT_EQ(add(Kind::Halo, {clap}), Names{"clap_2.mp3"});
  EXPECT_EQ(read_file(store / "halo" / "clap.mp3"), "first");
  EXPECT_EQ(read_file(store / "halo" / "clap_1.mp3"), "second");
  // The extension keeps its letters; only the last one counts.
  const std::string odd = src("a.b.WAV");
  // The same path twice in one request makes two copies, so the second must already see the name
  // taken by the first.
  EXPECT_EQ(add(Kind::Pain, {odd, odd}), (Names{"a.b.WAV", "a.b_1.WAV"}));
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(store / "halo")) {
    // rfind with position 0 can match only at the start, so a result other than 0 means the name
    // lacks this prefix.
    EXPECT_NE(e.path().filename().string().rfind(".tamboro", 0), 0u) << e.path();
  }
}

TEST_F(UserSounds, ADanglingLinkTakesItsNameAndIsNotWrittenThrough) {
  // The link's target does not exist, so a check that follows links would call pop.mp3 free, and
  // writing to it would create elsewhere.mp3 outside the store.
  fs::create_symlink(sources / "elsewhere.mp3", store / "fart" / "pop.mp3");
  EXPECT_EQ(add(Kind::Fart, {src("pop.mp3")}), Names{"pop_1.mp3"});
  EXPECT_FALSE(fs::exists(sources / "elsewhere.mp3"));
}

TEST_F(UserSounds, FoldersContributeTheirPlayableFilesOneLevelDeep) {
  TempDir folder;
  write_file(folder / "b.wav", "b");
  write_file(folder / "a.txt", "a");
  write_file(folder / "sub" / "c.mp3", "c");
  EXPECT_EQ(add(Kind::ComboHit, {folder.path().string()}), Names{"b.wav"});
  // Missing and unplayable paths are passed over without failing the request, and the result
  // follows the order of the paths given. The folder's b.wav was imported above, so this copy
  // becomes b_1.wav.
  EXPECT_EQ(add(Kind::ComboHit,
                {"/no/such/file.mp3", src("notes.txt"), src("ok.ogg"), folder.path().string()}),
            (Names{"ok.ogg", "b_1.wav"}));
  EXPECT_EQ(add(Kind::ComboHit, {}), Names{});
}

TEST_F(UserSounds, TheFirstCopyErrorEndsTheImportAndKeepsEarlierCopies) {
  const std::string small = src("small.mp3", "tiny");
  const std::string big = src("big.mp3", std::string(64 * 1024, 'x'));
  const std::string later = src("later.mp3", "tiny");
  manager->set_mode(SoundMode::fixed(Kind::Fart));
  // A file size limit makes the second copy fail however privileged the test runs.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with "File too large" instead, which is the error under test.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. At 16 KiB the
  // 4-byte small.mp3 fits and the 64 KiB big.mp3 does not.
  limited.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit and the handler are put back before any assertion, because a failing ASSERT returns
  // at once and would leave both in force for later tests.
  auto r = manager->add_sounds_to_pack(SoundMode::fixed(Kind::Fart), {small, big, later});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to copy '" + big + "': File too large");
  EXPECT_TRUE(fs::exists(store / "fart" / "small.mp3"));
  EXPECT_FALSE(fs::exists(store / "fart" / "big.mp3"));
  EXPECT_FALSE(fs::exists(store / "fart" / "later.mp3"));
  // Counting all entries also catches leftovers under names the test does not know, hidden ones
  // included.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(store / "fart")) ++entries;
  EXPECT_EQ(entries, 1u) << "no partial copy or temporary file is left";
  // The failed import reloads nothing, although small.mp3 did arrive in the playing pack.
  Names loaded;
  for (const LoadedSound& s : manager->sounds()) loaded.push_back(s.name);
  EXPECT_EQ(loaded, (Names{"fart-sound-1.mp3", "fart-sound-2.mp3", "fart-sound-3.mp3",
                           "fart-sound-4.mp3"}));
}

TEST_F(UserSounds, CopySkipsUnplayableSourcesAndReportsUnreadableOnes) {
  TempDir target;
  // A skipped source is a success holding an empty value, which is why the result and its content
  // are checked separately. The second path ends in a slash, so it has no file name and thus no
  // extension.
  for (const fs::path& skipped : {fs::path(src("notes.txt")), sources.path() / ""}) {
    auto r = copy_user_sound(skipped, target.path());
    ASSERT_TRUE(r) << skipped;
    EXPECT_FALSE(*r) << skipped;
  }
  // The folder's name passes for a sound, so it is not skipped and fails on reading instead. An
  // import through the manager would look inside a chosen folder; this function takes single
  // files.
  fs::create_directories(sources / "folder.mp3");
  auto r = copy_user_sound(sources / "folder.mp3", target.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to copy '" + (sources / "folder.mp3").string() + "': Is a directory");
}

// A link named like a sound is followed to a file of the user's own only, alone or inside a
// chosen folder.
TEST_F(UserSounds, ALinkToAFileThatIsNotTheUsersIsNotCopied) {
  const fs::path own = src("own.wav");
  fs::path foreign = "/etc/passwd";
  if (::geteuid() == 0) {  // as root every file is ours: make one of another user
    foreign = src("secret.txt", "secret");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  // The copy is named after the link, not its target: own.wav arrives as mine.wav.
  fs::create_symlink(own, sources / "mine.wav");
  fs::create_directories(sources / "folder");
  fs::create_symlink(foreign, sources / "folder" / "secret.wav");
  fs::create_symlink(foreign, sources / "secret.wav");
  EXPECT_EQ(add(Kind::Fart, {(sources / "mine.wav").string()}), Names{"mine.wav"});
  // A foreign link fails the request, unlike an unplayable file, which is skipped. That holds for
  // a link found inside a chosen folder too.
  for (const fs::path& named : {sources / "secret.wav", sources / "folder"}) {
    auto r = manager->add_sounds_to_pack(SoundMode::fixed(Kind::Fart), {named.string()});
    ASSERT_FALSE(r) << named;
    EXPECT_TRUE(r.error().ends_with("': it is a link to a file that is not yours")) << r.error();
  }
  EXPECT_FALSE(fs::exists(store / "fart" / "secret.wav"));
  for (const auto& entry : fs::directory_iterator(store / "fart"))
    EXPECT_NE(read_file(entry.path()), "secret") << entry.path();
}

TEST_F(UserSounds, SpecialFilesWithAudioNamesAreSkippedNotOpened) {
  // Opening a named pipe would block the sound thread for good.
  ASSERT_EQ(::mkfifo((sources / "pipe.mp3").c_str(), 0600), 0);
  EXPECT_EQ(add(Kind::Fart, {(sources / "pipe.mp3").string()}), Names{});
}

TEST_F(UserSounds, ASourceThatBecameAPipeIsRefusedWithoutWaiting) {
  // As if the checked file were swapped for a pipe just before the copy opens it.
  const fs::path pipe = sources / "swapped.mp3";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The copy runs on its own thread so that a blocking open shows up as a timeout rather than
  // hanging the whole test run.
  auto copy = std::async(std::launch::async, [&] { return copy_user_sound(pipe, store / "fart"); });
  // The future returned by std::async waits for its thread when destroyed, so failing here without
  // first opening the write end would hang. O_NONBLOCK keeps that open from waiting in turn.
  if (copy.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked open so the test can end.
    UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "copying blocked on the pipe";
  }
  auto r = copy.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to copy '" + pipe.string() + "': not a regular file");
  EXPECT_TRUE(fs::is_empty(store / "fart"));
}

TEST_F(UserSounds, ThePackFolderMustBeCreatable) {
  // A regular file in the middle of the path makes creating the folder fail even for root, which
  // permissions would not.
  write_file(store / "blocker", "x");
  auto r = manager->add_sounds_to_pack(SoundMode::custom((store / "blocker" / "inside").string()),
                                       {src("a.mp3")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to create pack folder: ", 0), 0u) << r.error();
}

// The pack has four sounds and a cycle plays each once, so four plays must give four different
// names if the import between them left the cycle alone.
TEST_F(UserSounds, ImportingIntoAnotherPackKeepsThePlayingCycle) {
  manager->set_mode(SoundMode::fixed(Kind::Fart));
  manager->play(0.5f);
  manager->play(0.5f);
  add(Kind::Halo, {src("h.mp3")});
  manager->play(0.5f);
  manager->play(0.5f);
  // A reload would have started a new cycle, which may repeat one of the first two sounds.
  const Names names = output->started_names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"fart-sound-1.mp3", "fart-sound-2.mp3", "fart-sound-3.mp3",
                                   "fart-sound-4.mp3"}));
}

TEST_F(UserSounds, ImportReloadsOnlyThePlayingPack) {
  manager->set_mode(SoundMode::fixed(Kind::Fart));
  add(Kind::Halo, {src("h.mp3")});
  EXPECT_EQ(manager->sounds().size(), 4u);
  // The name is selected before such a file exists; the import below must then make it playable
  // without selecting it again.
  manager->select_sound("f.mp3");
  add(Kind::Fart, {src("f.mp3", builtin_sounds()[0].bytes)});
  EXPECT_EQ(manager->sounds().size(), 5u);
  EXPECT_EQ(manager->selected_sound(), "f.mp3") << "a reload keeps the selection";
  manager->play(0.5f);
  EXPECT_EQ(output->started_names(), Names{"f.mp3"});
}

TEST_F(UserSounds, AnyCustomImportReloadsAPlayingCustomPack) {
  TempDir mine;
  write_file(mine / "one.mp3", "1");
  manager->set_mode(SoundMode::custom(mine.path()));
  ASSERT_EQ(manager->sounds().size(), 1u);
  // Same folder key, other folder: the playing pack is reloaded from its own folder.
  write_file(mine / "two.mp3", "2");
  // An empty custom path stands for the store's own custom folder, so c.mp3 lands there. The count
  // of 2 below is one.mp3 and two.mp3 from the playing folder, without c.mp3.
  EXPECT_EQ(manager->add_sounds_to_pack(SoundMode::custom(""), {src("c.mp3")})->size(), 1u);
  EXPECT_EQ(manager->sounds().size(), 2u);
  EXPECT_TRUE(fs::exists(store / "custom" / "c.mp3"));
}

TEST_F(UserSounds, RemovalUsesOnlyTheLastPathComponent) {
  write_file(store / "clip.mp3", "keep me");
  write_file(store / "sexy" / "clip.mp3", "removable");
  // The name is cut to clip.mp3 before it is joined to the pack folder, so the leading dots lead
  // nowhere. The not-found text below still quotes the name as it was given.
  EXPECT_TRUE(manager->remove_user_sound(SoundMode::fixed(Kind::Sexy), "../../clip.mp3"));
  EXPECT_FALSE(fs::exists(store / "sexy" / "clip.mp3"));
  EXPECT_EQ(read_file(store / "clip.mp3"), "keep me");
  EXPECT_EQ(trash->taken(), std::vector<fs::path>{store / "sexy" / "clip.mp3"});
  EXPECT_EQ(read_file(trash->kept(0)), "removable") << "moved to the trash, not deleted";

  auto again = manager->remove_user_sound(SoundMode::fixed(Kind::Sexy), "../../clip.mp3");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "User sound '../../clip.mp3' not found");
}

TEST_F(UserSounds, RemovalErrors) {
  // Trailing slashes and single dots are dropped first, so "a/../." comes down to ".." and is
  // refused. "ghost.mp3/" comes down to a usable name and fails only because no such file exists.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Invalid file name"},
      {"..", "Invalid file name"},
      {"a/..", "Invalid file name"},
      {"/", "Invalid file name"},
      {"./.", "Invalid file name"},
      {"a/../.", "Invalid file name"},
      {"ghost.mp3", "User sound 'ghost.mp3' not found"},
      {"ghost.mp3/", "User sound 'ghost.mp3/' not found"},
  };
  for (auto [name, text] : cases) {
    auto r = manager->remove_user_sound(SoundMode::fixed(Kind::Pain), name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), text) << name;
  }
  EXPECT_TRUE(trash->taken().empty());
}

TEST_F(UserSounds, ASoundNoTrashTakesStaysWhereItIs) {
  write_file(store / "pain" / "stuck.mp3", "x");
  trash->refuse("Trashing on system internal mounts is not supported");
  // This error names the file found, 'stuck.mp3', whereas the not-found error repeats the request
  // with its path.
  auto stuck = manager->remove_user_sound(SoundMode::fixed(Kind::Pain), "../stuck.mp3");
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(),
            "Failed to move 'stuck.mp3' to the trash: Trashing on system internal mounts is not "
            "supported");
  EXPECT_EQ(read_file(store / "pain" / "stuck.mp3"), "x");

  // Without any trash nothing is removed at all.
  auto bare = SoundManager::create(store.path(), FakeAudioOutput::factory_for(output));
  ASSERT_TRUE(bare) << bare.error();
  auto refused = (*bare)->remove_user_sound(SoundMode::fixed(Kind::Pain), "stuck.mp3");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to move 'stuck.mp3' to the trash: no trash is available");
  EXPECT_EQ(read_file(store / "pain" / "stuck.mp3"), "x");
}

TEST_F(UserSounds, RemovalIgnoresTrailingSlashesAndDots) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mp3/", "clip.mp3"},
      {"a.wav/.", "a.wav"},
      {"../x/clip.mp3/./", "clip.mp3"},
      {"b.ogg//", "b.ogg"},
  };
  for (auto [name, file] : cases) {
    write_file(store / "pain" / file, "x");
    EXPECT_TRUE(manager->remove_user_sound(SoundMode::fixed(Kind::Pain), name)) << name;
    EXPECT_FALSE(fs::exists(store / "pain" / file)) << name;
  }
}

TEST_F(UserSounds, NamesWithANulByteAreRefused) {
  // The system would see only the part before the NUL: notes.txt, or the folder itself.
  const std::string notes = src("notes.txt", "not a sound");
  write_file(sources / "dir" / "in.mp3", "sound");
  // The explicit length is needed: built from the literal alone, the string would end at the
  // leading NUL and be empty. The text after the NUL gives each path a playable extension.
  const std::string nul_mp3("\0.mp3", 5);
  for (const std::string& path : {notes + nul_mp3, (sources / "dir").string() + nul_mp3}) {
    auto r = manager->add_sounds_to_pack(SoundMode::fixed(Kind::Halo), {path});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to copy '" + path + "': Invalid argument");
    auto copied = copy_user_sound(path, store / "halo");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Failed to copy '" + path + "': Invalid argument");
  }
  EXPECT_TRUE(fs::is_empty(store / "halo"));

  write_file(store / "halo" / "notes.txt", "keep");
  auto removed = manager->remove_user_sound(SoundMode::fixed(Kind::Halo), "notes.txt" + nul_mp3);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Invalid file name");
  EXPECT_TRUE(fs::exists(store / "halo" / "notes.txt"));
}

TEST_F(UserSounds, RemovingASoundReloadsTheMatchingPack) {
  manager->set_mode(SoundMode::fixed(Kind::Pain));
  add(Kind::Pain, {src("p.mp3")});
  // Ten bundled sounds plus the imported one; the removal must bring the count back to ten without
  // another set_mode.
  EXPECT_EQ(manager->sounds().size(), 11u);
  EXPECT_TRUE(manager->remove_user_sound(SoundMode::fixed(Kind::Pain), "p.mp3"));
  EXPECT_EQ(manager->sounds().size(), 10u);
}

TEST_F(UserSounds, RemovingTheLastFileOfAPlayingCustomPackLeavesItChosenAndSilent) {
  TempDir mine;
  write_file(mine / "only.mp3", "1");
  manager->set_mode(SoundMode::custom(mine.path()));
  // Capture starts after set_mode, so the exact comparison covers just what the removal logs, and
  // the message must appear once.
  LogCapture log;
  EXPECT_TRUE(manager->remove_user_sound(SoundMode::custom(mine.path()), "only.mp3"));
  EXPECT_EQ(log.text(), "Custom sound folder holds no sounds: " + mine.path().string() +
                            "; slaps play nothing until it does\n");
  EXPECT_EQ(manager->mode(), SoundMode::custom(mine.path()));
  EXPECT_FALSE(fs::exists(mine / "only.mp3"));
  EXPECT_EQ(read_file(trash->kept(0)), "1");
}

TEST_F(UserSounds, HandleRequestsReachTheSoundThread) {
  auto owner = SoundManagerHandle::create(store.path(), FakeAudioOutput::factory_for(output),
                                          {.move_to_trash = FakeTrash::mover(trash)});
  ASSERT_TRUE(owner) << owner.error();
  auto handle = std::make_optional<SoundManagerHandle>(*owner);
  auto added = handle->add_sounds_to_pack(SoundMode::fixed(Kind::Halo), {src("x.flac")});
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, Names{"x.flac"});
  // Sounds the user added are listed after the bundled ones, so the import is the last entry.
  EXPECT_EQ(handle->get_pack_sounds(SoundMode::fixed(Kind::Halo)).back().name, "x.flac");
  EXPECT_TRUE(handle->remove_user_sound(SoundMode::fixed(Kind::Halo), "x.flac"));
  EXPECT_EQ(handle->remove_user_sound(SoundMode::fixed(Kind::Halo), "x.flac").error(),
            "User sound 'x.flac' not found");
}

}  // namespace
}  // namespace tamboro
