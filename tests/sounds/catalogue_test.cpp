/*
 * Checks the table of built-in sounds, the parsing of sound modes, the user's store folders and
 * the two ways of gathering a pack. Pure functions run through tables of cases, while the rest
 * work on real files in temporary folders. load_sounds gives sounds ready to play, with gain and
 * source, built-in ones in table order; get_pack_sounds gives the listing, sorted by name within
 * its bundled and its user part. The two orders differ, so an index into one does not fit the
 * other. Many indexes rest on the pack sizes, so adding or removing a built-in sound moves them.
 */
#include "sounds/catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "sounds/builtin_sounds.h"
#include "support/temp_dir.h"

namespace tamboro {
namespace {

using testing::TempDir;
using testing::write_file;
using Kind = SoundMode::Kind;
namespace fs = std::filesystem;

TEST(BuiltinSounds, NinetyTwoDistinctMp3FilesInPackOrder) {
  const auto table = builtin_sounds();
  ASSERT_EQ(table.size(), 92u);
  // The counts also give where a pack starts in the table: Sexy at 0, Halo at 60, Pain at 69,
  // ComboHit at 79, EvilLaugh at 84 and Fart at 88, which adds up to 92. The loading tests further
  // down index by these offsets.
  const std::vector<std::pair<Kind, int>> packs = {{Kind::Sexy, 60},     {Kind::Halo, 9},
                                                   {Kind::Pain, 10},     {Kind::ComboHit, 5},
                                                   {Kind::EvilLaugh, 4}, {Kind::Fart, 4}};
  std::size_t i = 0;
  std::size_t total = 0;
  std::set<std::string_view> contents;
  for (auto [kind, count] : packs) {
    // n starts again at 1 in each pack while i runs on, so table[60] has to be halo-sound-1.mp3.
    for (int n = 1; n <= count; ++n, ++i) {
      EXPECT_EQ(table[i].name,
                std::string(folder_key(kind)) + "-sound-" + std::to_string(n) + ".mp3");
      EXPECT_EQ(table[i].pack, kind);
      EXPECT_GT(table[i].bytes.size(), 1000u) << table[i].name;
      total += table[i].bytes.size();
      // A set of string_view compares the bytes and not their addresses, so the same recording
      // stored under two names would leave fewer than 92 entries.
      contents.insert(table[i].bytes);
    }
  }
  EXPECT_EQ(contents.size(), 92u) << "every built-in sound is a different file";
  EXPECT_GT(total, 1'000'000u);
  EXPECT_LT(total, 2'000'000u);
}

TEST(SoundModeFromParts, AcceptsPackNamesLeniently) {
  struct Case {
    std::string_view name;
    std::optional<std::string> folder;
    SoundMode expected;
  };
  // Outer blanks and letter case do not matter, and the two-word packs are accepted with or
  // without the underscore. "custom" without a folder is no error but gives an empty path, and a
  // folder given along with a fixed pack has no effect on the result.
  const Case cases[] = {
      {"sexy", std::nullopt, SoundMode::fixed(Kind::Sexy)},
      {"HALO", std::nullopt, SoundMode::fixed(Kind::Halo)},
      {"pain", std::nullopt, SoundMode::fixed(Kind::Pain)},
      {" Fart\t", std::nullopt, SoundMode::fixed(Kind::Fart)},
      {"shuffle", std::nullopt, SoundMode::fixed(Kind::Shuffle)},
      {"  Combo_Hit  ", std::nullopt, SoundMode::fixed(Kind::ComboHit)},
      {"comboHit", std::nullopt, SoundMode::fixed(Kind::ComboHit)},
      {"EVILLAUGH", std::nullopt, SoundMode::fixed(Kind::EvilLaugh)},
      {"evil_laugh", std::nullopt, SoundMode::fixed(Kind::EvilLaugh)},
      {"custom", std::nullopt, SoundMode::custom("")},
      {"Custom", std::string("/music/mine"), SoundMode::custom("/music/mine")},
      {"sexy", std::string("/ignored"), SoundMode::fixed(Kind::Sexy)},
  };
  for (const Case& c : cases) {
    auto mode = SoundMode::from_parts(c.name, c.folder);
    // ASSERT stops before the mode is dereferenced below. The streamed error() is evaluated only
    // when the assertion fails, so it is not called on a good result.
    ASSERT_TRUE(mode) << c.name << ": " << mode.error();
    EXPECT_EQ(*mode, c.expected) << c.name;
  }
}

TEST(SoundModeFromParts, RejectsUnknownNamesNamingThemTrimmedAndLowerCased) {
  EXPECT_EQ(SoundMode::from_parts(" Techno ", std::nullopt).error(), "Unknown sound mode 'techno'");
  EXPECT_EQ(SoundMode::from_parts("", std::nullopt).error(), "Unknown sound mode ''");
  // Only outer blanks are forgiven: an inner one does not stand for the underscore of combo_hit.
  EXPECT_EQ(SoundMode::from_parts("combo hit", std::nullopt).error(),
            "Unknown sound mode 'combo hit'");
  // The byte 0xff cannot occur in UTF-8. Such a name has to be refused like another unknown one;
  // the text of the error is left open here.
  EXPECT_FALSE(SoundMode::from_parts("evil\xff", std::nullopt));
}

TEST(UserSoundStoreDir, PackFoldersAndTheCustomFolder) {
  const fs::path base = "/data/sounds";
  EXPECT_EQ(user_sound_store_dir(SoundMode::fixed(Kind::ComboHit), base), base / "combo_hit");
  EXPECT_EQ(user_sound_store_dir(SoundMode::fixed(Kind::EvilLaugh), base), base / "evil_laugh");
  // Shuffle gets a path like the packs do, although loading it does not look there.
  EXPECT_EQ(user_sound_store_dir(SoundMode::fixed(Kind::Shuffle), base), base / "shuffle");
  EXPECT_EQ(user_sound_store_dir(SoundMode::custom(""), base), base / "custom");
  EXPECT_EQ(user_sound_store_dir(SoundMode::custom("  \t"), base), base / "custom");
  // A path of blanks alone counts as none, but one with anything else in it is used unchanged,
  // outer blanks included, since a folder's name may begin or end with a space.
  EXPECT_EQ(user_sound_store_dir(SoundMode::custom(" /my sounds "), base),
            fs::path(" /my sounds "));
}

TEST(IsSupportedAudioPath, ExtensionsIgnoringAsciiCase) {
  // Only the last extension of the last path component decides. "/music.mp3/x" has none,
  // "song.mp3.part" ends in .part, and ".mp3" is a hidden file's whole name, which std::filesystem
  // does not take for an extension.
  const std::pair<const char*, bool> cases[] = {
      {"Song.MP3", true},  {"clip.Flac", true},       {"a.wav", true},
      {"b.ogg", true},     {"/x/y.z/take.mp3", true}, {"notes.txt", false},
      {"README", false},   {"song.mp3.part", false},  {".mp3", false},
      {"song.", false},    {"song.mp\xff", false},    {"/music.mp3/x", false},
      {"song.mp4", false}, {"song.oga", false},
  };
  for (auto [path, playable] : cases) EXPECT_EQ(is_supported_audio_path(path), playable) << path;
}

TEST(ListSoundFiles, PlayableRegularFilesSortedByBytes) {
  TempDir dir;
  // Sorting by bytes puts capitals before small letters and compares digits one at a time: A.mp3
  // leads, and a10.flac comes before a2.flac because '1' is below '2'. The files are written in
  // another order so that the sorting shows.
  write_file(dir / "b.wav", "x");
  write_file(dir / "A.mp3", "x");
  write_file(dir / "a.ogg", "x");
  write_file(dir / "a10.flac", "x");
  write_file(dir / "a2.flac", "x");
  write_file(dir / "notes.txt", "x");
  // A folder named like a sound must be neither listed nor searched, so inner.mp3 may not turn up.
  fs::create_directory(dir / "c.mp3");
  write_file(dir / "c.mp3" / "inner.mp3", "x");
  // Links are followed: one that leads to a regular file counts as a sound under its own name, and
  // one that leads nowhere is left out.
  fs::create_symlink(dir / "b.wav", dir / "link.wav");
  fs::create_symlink(dir / "missing.wav", dir / "dangling.wav");

  std::vector<std::string> names;
  for (const auto& p : list_sound_files(dir.path())) names.push_back(p.filename());
  EXPECT_EQ(names, (std::vector<std::string>{"A.mp3", "a.ogg", "a10.flac", "a2.flac", "b.wav",
                                             "link.wav"}));
  // A missing folder and a path that is no folder both give an empty list instead of an exception.
  EXPECT_TRUE(list_sound_files(dir / "missing").empty());
  EXPECT_TRUE(list_sound_files(dir / "b.wav").empty());
}

// gtest builds a new fixture for each test, so the store starts empty and the files of one test do
// not change the counts of the next.
class CatalogueStore : public ::testing::Test {
 protected:
  TempDir store;
};

TEST_F(CatalogueStore, HaloWithTwoUserFilesLoadsElevenAtItsGain) {
  write_file(store / "halo" / "z.wav", "zz");
  write_file(store / "halo" / "m.mp3", "mm");
  write_file(store / "halo" / "skip.txt", "no");
  // The files hold no audio, so loading must go by name and leave decoding for later. Nine
  // built-in sounds and two user files make eleven; skip.txt does not count.
  const auto sounds = load_sounds(SoundMode::fixed(Kind::Halo), store.path());
  ASSERT_EQ(sounds.size(), 11u);
  for (const auto& s : sounds) EXPECT_FLOAT_EQ(s.gain, 1.5f) << s.name;
  EXPECT_EQ(sounds[0].name, "halo-sound-1.mp3");
  EXPECT_EQ(sounds[8].name, "halo-sound-9.mp3");
  EXPECT_EQ(sounds[9].name, "m.mp3");
  EXPECT_EQ(sounds[9].source, SoundSource(store / "halo" / "m.mp3"));
  EXPECT_EQ(sounds[10].name, "z.wav");
  // Halo follows the 60 Sexy sounds, so its first sound is entry 60 of the table. A built-in
  // source holds bytes, a user's source a path.
  EXPECT_EQ(sounds[0].source, SoundSource(builtin_sounds()[60].bytes));
}

TEST_F(CatalogueStore, ShuffleLoadsEveryPackWithItsOwnGainAndSkipsShuffleAndCustomFolders) {
  // None of the store's pack folders exists yet, which must add nothing rather than fail.
  EXPECT_EQ(load_sounds(SoundMode::fixed(Kind::Shuffle), store.path()).size(), 92u);
  write_file(store / "fart" / "f.mp3", "f");
  write_file(store / "sexy" / "s.mp3", "s");
  write_file(store / "shuffle" / "x.mp3", "x");
  write_file(store / "custom" / "c.mp3", "c");
  const auto sounds = load_sounds(SoundMode::fixed(Kind::Shuffle), store.path());
  ASSERT_EQ(sounds.size(), 94u);
  EXPECT_FLOAT_EQ(sounds[0].gain, 1.5f);   // sexy
  EXPECT_FLOAT_EQ(sounds[69].gain, 1.0f);  // pain
  // User files follow the 92 built-in sounds in pack order, not in the order they were written:
  // Sexy's s.mp3 comes before Fart's f.mp3, each with the gain of its own pack.
  EXPECT_EQ(sounds[92].name, "s.mp3");
  EXPECT_FLOAT_EQ(sounds[92].gain, 1.5f);
  EXPECT_EQ(sounds[93].name, "f.mp3");
  EXPECT_FLOAT_EQ(sounds[93].gain, 1.0f);
}

TEST_F(CatalogueStore, CustomPackHasOnlyItsFolderAtGainOne) {
  TempDir mine;
  EXPECT_TRUE(load_sounds(SoundMode::custom(mine.path()), store.path()).empty());
  EXPECT_TRUE(load_sounds(SoundMode::custom("/no/such/folder"), store.path()).empty());
  write_file(mine / "x.flac", "x");
  const auto sounds = load_sounds(SoundMode::custom(mine.path()), store.path());
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_FLOAT_EQ(sounds[0].gain, 1.0f);
  // An empty custom path means the store's own custom folder.
  EXPECT_TRUE(load_sounds(SoundMode::custom(""), store.path()).empty());
  write_file(store / "custom" / "y.ogg", "y");
  EXPECT_EQ(load_sounds(SoundMode::custom(" "), store.path()).size(), 1u);
}

TEST(ChosenFolderState, OnlyAFolderOfTheUsersCanBeAway) {
  TempDir dir;
  write_file(dir / "sounds" / "a.mp3", "a");
  write_file(dir / "notes.txt", "a file, not a folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // [mode, state]
  const std::pair<SoundMode, FolderState> cases[] = {
      {SoundMode::custom((dir / "sounds").string()), FolderState::Listable},
      {SoundMode::custom((dir / "missing").string()), FolderState::NotFound},
      {SoundMode::custom((dir / "notes.txt").string()), FolderState::NotFound},
      {SoundMode::custom((dir / "dangling").string()), FolderState::NotFound},
      {SoundMode::custom(""), FolderState::Listable},     // the store's own folder
      {SoundMode::custom(" \t"), FolderState::Listable},  // likewise
      {SoundMode::fixed(Kind::Fart), FolderState::Listable},
      {SoundMode::fixed(Kind::Shuffle), FolderState::Listable},
  };
  // The call is given no store path, so Listable for a blank path or a fixed pack does not show
  // that a folder in the store exists.
  for (const auto& [mode, state] : cases)
    EXPECT_EQ(chosen_folder_state(mode), state) << "'" << mode.path << "'";
}

TEST_F(CatalogueStore, ListingPutsBuiltInFirstThenUserFilesEachByName) {
  write_file(store / "pain" / "zap.mp3", "z");
  write_file(store / "pain" / "Aargh.wav", "a");
  const auto entries = get_pack_sounds(SoundMode::fixed(Kind::Pain), store.path());
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries[0], (SoundEntry{"pain-sound-1.mp3", true, std::nullopt}));
  // Names are compared as text, so number 10 falls between 1 and 2.
  EXPECT_EQ(entries[1].name, "pain-sound-10.mp3");
  EXPECT_EQ(entries[2].name, "pain-sound-2.mp3");
  EXPECT_EQ(entries[10], (SoundEntry{"Aargh.wav", false, (store / "pain" / "Aargh.wav").string()}));
  EXPECT_EQ(entries[11].name, "zap.mp3");

  // The JSON key for is_bundled is isBundled, and a built-in sound has a null path rather than
  // lacking the key.
  EXPECT_EQ(dump_json(to_json(entries[0]), false),
            R"({"name":"pain-sound-1.mp3","isBundled":true,"path":null})");
  EXPECT_EQ(dump_json(to_json(SoundEntry{"a.mp3", false, "/s/a.mp3"}), false),
            R"({"name":"a.mp3","isBundled":false,"path":"/s/a.mp3"})");
}

TEST_F(CatalogueStore, ShuffleListingStartsWithComboHitAndKeepsUserEntriesLast) {
  write_file(store / "fart" / "0first.mp3", "x");
  write_file(store / "halo" / "aaa.mp3", "x");
  const auto entries = get_pack_sounds(SoundMode::fixed(Kind::Shuffle), store.path());
  ASSERT_EQ(entries.size(), 94u);
  // The bundled entries of all packs are sorted together, so the listing opens with combo_hit and
  // ends with sexy-sound-9, which as text is above sexy-sound-60.
  EXPECT_EQ(entries[0].name, "combo_hit-sound-1.mp3");
  EXPECT_EQ(entries[91].name, "sexy-sound-9.mp3");
  // "0first.mp3" sorts before every bundled name, so its place at 92 shows that the two parts are
  // sorted apart and then joined.
  EXPECT_EQ(entries[92].name, "0first.mp3");
  EXPECT_EQ(entries[93].name, "aaa.mp3");
  for (std::size_t i = 0; i < 92; ++i) EXPECT_TRUE(entries[i].is_bundled);
}

TEST_F(CatalogueStore, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  write_file(store / "fart" / "bad\xff.mp3", "x");
  const auto entries = get_pack_sounds(SoundMode::fixed(Kind::Fart), store.path());
  ASSERT_EQ(entries.size(), 5u);
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. The listing and the loaded sound must
  // change the name alike, or a name taken from the listing would not match the sound.
  EXPECT_EQ(entries[4].name, "bad\xEF\xBF\xBD.mp3");
  EXPECT_EQ(load_sounds(SoundMode::fixed(Kind::Fart), store.path())[4].name, "bad\xEF\xBF\xBD.mp3");
}

}  // namespace
}  // namespace tamboro
