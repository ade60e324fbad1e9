/*
 * Gathers the sounds of a pack from the files embedded in the program and from a folder on disk,
 * either with their gain for playing or as entries for a list. Shuffle draws on all the built-in
 * packs, and a custom pack with a chosen folder reads that folder instead of one under `base`.
 * Listing a folder gives an empty result on any error, so a separate check of the chosen folder
 * supplies the reason for the messages.
 */
#include "sounds/catalogue.h"

#include <algorithm>
#include <system_error>

#include "sounds/builtin_sounds.h"
#include "sounds/path_text.h"
#include "util/text.h"

namespace tamboro {

namespace fs = std::filesystem;
using Kind = SoundMode::Kind;

Json to_json(const SoundEntry& entry) {
  Json out = Json::object();
  out["name"] = entry.name;
  out["isBundled"] = entry.is_bundled;
  out["path"] = entry.path ? Json(*entry.path) : Json(nullptr);
  return out;
}

// These keys name the folders under `base`, so changing one would leave the user's files behind in
// the old folder. They differ from the JSON names: ComboHit is "combo_hit" here and "comboHit" in
// the settings.
std::string_view folder_key(Kind kind) {
  switch (kind) {
    case Kind::Sexy:
      return "sexy";
    case Kind::Halo:
      return "halo";
    case Kind::Pain:
      return "pain";
    case Kind::ComboHit:
      return "combo_hit";
    case Kind::EvilLaugh:
      return "evil_laugh";
    case Kind::Fart:
      return "fart";
    case Kind::Shuffle:
      return "shuffle";
    case Kind::Custom:
      return "custom";
  }
  return "custom";
}

// Callers pass the pack a sound belongs to, not the mode being played, so a Sexy sound keeps its
// 1.5 within Shuffle.
float pack_gain(Kind kind) {
  return kind == Kind::Sexy || kind == Kind::Halo ? 1.5f : 1.0f;
}

bool has_chosen_folder(const SoundMode& mode) {
  if (mode.kind != Kind::Custom) return false;
  const std::string& p = mode.path;
  // A path of white space counts as not chosen. One that is not UTF-8 cannot be trimmed as text
  // but may still name a real folder, so it counts as chosen.
  return !(is_valid_utf8(p) && trim_whitespace(p).empty());
}

// The chosen path is used as stored, without trimming. Custom without a folder falls back to
// "custom" under `base`.
fs::path user_sound_store_dir(const SoundMode& mode, const fs::path& base) {
  if (has_chosen_folder(mode)) return fs::path(mode.path);
  return base / folder_key(mode.kind);
}

bool is_supported_audio_path(const fs::path& path) {
  // "Song.MP3" gives ".MP3" and passes once lowercased. A file named just ".mp3" has no extension
  // by the rules of std::filesystem and is refused.
  const std::string ext = path.filename().extension().native();
  if (ext.size() < 2) return false;  // none, or a bare trailing dot
  const std::string_view text = std::string_view(ext).substr(1);
  if (!is_valid_utf8(text)) return false;
  const std::string lower = ascii_lowercase(text);
  return lower == "mp3" || lower == "wav" || lower == "ogg" || lower == "flac";
}

std::vector<fs::path> list_sound_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code a missing or unreadable folder gives an empty list instead of an
  // exception. Subfolders are not entered.
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    // Kept apart from `ec`, so a file whose status cannot be read is skipped without ending the
    // walk.
    std::error_code status_ec;
    if (fs::is_regular_file(p, status_ec) && is_supported_audio_path(p)) files.push_back(p);
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

// The user's files of a pack folder; whether they can be read shows when they play.
void append_user_sounds(std::vector<LoadedSound>& out, const fs::path& folder, float gain) {
  for (const fs::path& file : list_sound_files(folder)) {
    if (file.filename().empty()) continue;
    out.push_back(LoadedSound{path_text(file.filename()), file, gain});
  }
}

void append_user_entries(std::vector<SoundEntry>& out, const fs::path& folder) {
  for (const fs::path& file : list_sound_files(folder)) {
    out.push_back(SoundEntry{path_text(file.filename()), false, path_text(file)});
  }
}

}  // namespace

std::vector<LoadedSound> load_sounds(const SoundMode& mode, const fs::path& base) {
  std::vector<LoadedSound> out;
  const bool shuffle = mode.kind == Kind::Shuffle;
  for (const BuiltinSound& sound : builtin_sounds()) {
    if (shuffle || sound.pack == mode.kind) {
      out.push_back(LoadedSound{std::string(sound.name), sound.bytes, pack_gain(sound.pack)});
    }
  }
  if (shuffle) {
    // Only the folders under `base` are added here, so a custom folder takes no part in Shuffle.
    for (Kind pack : kBuiltinPacks)
      append_user_sounds(out, base / folder_key(pack), pack_gain(pack));
  } else {
    append_user_sounds(out, user_sound_store_dir(mode, base), pack_gain(mode.kind));
  }
  return out;
}

std::vector<SoundEntry> get_pack_sounds(const SoundMode& mode, const fs::path& base) {
  std::vector<SoundEntry> out;
  const bool shuffle = mode.kind == Kind::Shuffle;
  for (const BuiltinSound& sound : builtin_sounds()) {
    if (shuffle || sound.pack == mode.kind)
      out.push_back(SoundEntry{std::string(sound.name), true, std::nullopt});
  }
  if (shuffle) {
    for (Kind pack : kBuiltinPacks) append_user_entries(out, base / folder_key(pack));
  } else {
    append_user_entries(out, user_sound_store_dir(mode, base));
  }
  // Embedded sounds come first, then names in character order, which puts "sexy-sound-10.mp3"
  // before "sexy-sound-2.mp3". Being stable, the sort keeps equal names from different packs in
  // the order they were gathered.
  std::stable_sort(out.begin(), out.end(), [](const SoundEntry& a, const SoundEntry& b) {
    if (a.is_bundled != b.is_bundled) return a.is_bundled;
    return a.name < b.name;
  });
  return out;
}

FolderState chosen_folder_state(const SoundMode& mode, std::string* reason) {
  // The store's own folders are made at start; only a folder of the user's can be away.
  if (!has_chosen_folder(mode)) return FolderState::Listable;
  std::error_code ec;
  // Opening the folder is the whole test. A path that leads to a plain file counts as not found;
  // `reason` is filled only for the other errors and may be null.
  fs::directory_iterator it(mode.path, ec);
  if (!ec) return FolderState::Listable;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
    return FolderState::NotFound;
  if (reason) *reason = ec.message();
  return FolderState::Unreadable;
}

// The state is checked first because get_pack_sounds would show a missing folder as an empty pack.
// An empty folder that can be read still succeeds.
Result<std::vector<SoundEntry>> list_pack_sounds(const SoundMode& mode, const fs::path& base) {
  std::string reason;
  switch (chosen_folder_state(mode, &reason)) {
    case FolderState::NotFound:
      return fail("Folder not found: " + path_text(mode.path));
    case FolderState::Unreadable:
      return fail("Folder cannot be read: " + path_text(mode.path) + " (" + reason + ")");
    case FolderState::Listable:
      break;
  }
  return get_pack_sounds(mode, base);
}

// Meant for a pack already found to have no sounds: it works out why, but does not look for sounds
// itself.
std::string silent_pack_line(const SoundMode& mode) {
  const std::string folder = path_text(mode.path);
  std::string reason;
  switch (chosen_folder_state(mode, &reason)) {
    case FolderState::NotFound:
      return "Custom sound folder not found: " + folder + "; slaps play nothing until it is back";
    case FolderState::Unreadable:
      return "Custom sound folder cannot be read: " + folder + " (" + reason +
             "); slaps play nothing until it can be";
    case FolderState::Listable:
      break;
  }
  // The chosen folder is tested before is_custom(), so the next line is reached only by a custom
  // pack whose path is blank.
  if (has_chosen_folder(mode))
    return "Custom sound folder holds no sounds: " + folder + "; slaps play nothing until it does";
  if (mode.is_custom()) return "No custom sound folder chosen; slaps play nothing until one is";
  return "Sound pack '" + std::string(folder_key(mode)) + "' has no sounds";
}

}  // namespace tamboro
