// What a removal may reach, and how a name the page was given leads back to its file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "sounds/sound_manager.h"
#include "support/fake_audio_output.h"
#include "support/fake_trash.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "wav_fixture.h"

namespace tamboro {
namespace {

using testing::FakeAudioOutput;
using testing::FakeTrash;
using testing::LogCapture;
using testing::TempDir;
using testing::wav_bytes;
using testing::write_file;
using Kind = SoundMode::Kind;
namespace fs = std::filesystem;

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD, shown for bytes that are not UTF-8

class SoundNames : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = SoundManager::create(store.path(), FakeAudioOutput::factory_for(output),
                                  {.shuffle_seed = 5, .move_to_trash = FakeTrash::mover(trash)});
    ASSERT_TRUE(m) << m.error();
    manager = std::move(*m);
  }
  std::vector<std::string> listed(const SoundMode& mode) {
    std::vector<std::string> names;
    for (const SoundEntry& e : get_pack_sounds(mode, store.path()))
      if (!e.is_bundled) names.push_back(e.name);
    return names;
  }
  Result<void> remove(const SoundMode& mode, const std::string& name) {
    return manager->remove_user_sound(mode, name);
  }

  TempDir store;
  TempDir mine;
  std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
  std::shared_ptr<FakeTrash> trash = std::make_shared<FakeTrash>(store / "trash");
  std::unique_ptr<SoundManager> manager;
};

// Only what the app lists as playable can be removed: anything else in the folder gets the
// not-found text and stays, whatever its name says.
TEST_F(SoundNames, OnlyListedSoundsCanBeRemoved) {
  for (const SoundMode& mode : {SoundMode::fixed(Kind::Sexy), SoundMode::custom(mine.path())}) {
    const fs::path folder = user_sound_store_dir(mode, store.path());
    SCOPED_TRACE(folder);
    write_file(folder / "thesis.docx", "years of work");
    write_file(folder / "README", "notes");
    write_file(folder / "folder.mp3" / "inside.txt", "kept");
    fs::create_symlink("nowhere.mp3", folder / "dangling.mp3");
    ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
    write_file(folder / "clap.mp3", "a sound");
    for (const char* name : {"thesis.docx", "README", "folder.mp3", "dangling.mp3", "pipe.wav"}) {
      auto removed = remove(mode, name);
      ASSERT_FALSE(removed) << name;
      EXPECT_EQ(removed.error(), "User sound '" + std::string(name) + "' not found");
      EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << name;
    }
    EXPECT_TRUE(remove(mode, "clap.mp3"));
    EXPECT_FALSE(fs::exists(folder / "clap.mp3"));
  }
}

// Nothing exists below a file, so a custom folder that is a file has nothing to remove.
TEST_F(SoundNames, ACustomFolderThatIsAFileHasNothingToRemove) {
  write_file(mine / "not-a-folder", "x");
  auto removed = remove(SoundMode::custom((mine / "not-a-folder").string()), "clip.mp3");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "User sound 'clip.mp3' not found");
}

// A name that is not UTF-8 is listed with U+FFFD in place of its stray bytes; the listed name
// still leads back to the file. Two files listed alike cannot be told apart by their name, and
// the app says so rather than choosing one.
TEST_F(SoundNames, AListedNameLeadsBackToExactlyOneFile) {
  const SoundMode custom = SoundMode::custom(mine.path());
  const std::string cafe = std::string("caf") + kReplacement + ".wav";
  const std::string lone = std::string(kReplacement) + ".wav";
  write_file(mine / "caf\xE9.wav", wav_bytes(44100, 1, 4410));
  write_file(mine / "\xFF.wav", wav_bytes(44100, 1, 4410));
  write_file(mine / "\xFE.wav", wav_bytes(44100, 1, 4410));
  EXPECT_EQ(listed(custom), (std::vector<std::string>{cafe, lone, lone}));

  manager->set_mode(custom);
  manager->select_sound(cafe);
  manager->play(0.5f);
  EXPECT_EQ(output->started_names(), std::vector<std::string>{cafe});

  manager->select_sound(lone);
  LogCapture log;
  manager->play(0.5f);
  EXPECT_EQ(log.text(), "Sound '" + lone + "' is ambiguous: 2 files are listed under that name\n");
  EXPECT_EQ(output->started_names().size(), 1u) << "nothing more played";
  auto ambiguous = remove(custom, lone);
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error(),
            "User sound '" + lone + "' is ambiguous: 2 files are listed under that name");
  EXPECT_TRUE(fs::exists(mine / "\xFF.wav"));
  EXPECT_TRUE(fs::exists(mine / "\xFE.wav"));

  EXPECT_TRUE(remove(custom, cafe));
  EXPECT_FALSE(fs::exists(mine / "caf\xE9.wav"));
  EXPECT_EQ(trash->taken(), std::vector<fs::path>{mine / "caf\xE9.wav"}) << "that very file";
  EXPECT_EQ(listed(custom), (std::vector<std::string>{lone, lone}));
}

// Imported copies are named by the text the app shows, so every one of them can be chosen and
// removed by its listed name.
TEST_F(SoundNames, ImportedCopiesAreNamedAsTheyAreListed) {
  const std::string lone = std::string(kReplacement) + ".wav";
  const std::string numbered = std::string(kReplacement) + "_1.wav";
  write_file(mine / "\xFF.wav", wav_bytes(44100, 1, 4410));
  write_file(mine / "\xFE.wav", wav_bytes(22050, 1, 4410));
  auto added = manager->add_sounds_to_pack(SoundMode::fixed(Kind::Fart), {mine.path().string()});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, (std::vector<std::string>{lone, numbered}));
  EXPECT_EQ(listed(SoundMode::fixed(Kind::Fart)), (std::vector<std::string>{lone, numbered}));

  manager->set_mode(SoundMode::fixed(Kind::Fart));
  for (const std::string& name : {lone, numbered}) {
    manager->select_sound(name);
    manager->play(0.5f);
    EXPECT_EQ(output->started_names().back(), name);
  }
  for (const std::string& name : {numbered, lone}) {
    EXPECT_TRUE(remove(SoundMode::fixed(Kind::Fart), name)) << name;
  }
  EXPECT_TRUE(listed(SoundMode::fixed(Kind::Fart)).empty());
}

}  // namespace
}  // namespace tamboro
