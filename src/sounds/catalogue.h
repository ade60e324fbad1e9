#pragma once
// What sounds exist for a pack and where they come from: the built-in table, the user sound
// store (one folder per pack under a base folder) and a custom folder of the user's choosing.
// Everything here is a pure function of the mode, the base folder and the file system.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decoder.h"
#include "settings/value_types.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

// One line of a pack listing.
struct SoundEntry {
  std::string name;                 // built-in file name, or the user file's name
  bool is_bundled = false;          // from the built-in table
  std::optional<std::string> path;  // the user file's full path; none for a built-in sound
  friend bool operator==(const SoundEntry&, const SoundEntry&) = default;
};

// Members in the order "name", "isBundled", "path" (null for a built-in sound).
Json to_json(const SoundEntry& entry);

// A playable sound of the current pack: where its encoded file is and its pack's gain. A built-in
// sound is in memory for the whole run; a user's file is read only while it plays, so a folder
// of any size costs nothing but its listing.
struct LoadedSound {
  std::string name;
  SoundSource source;
  float gain = 1.0f;
};

// The folder key: the pack's folder name in the store, and the identity that decides whether
// two modes are the same pack (two custom folders share the key "custom").
std::string_view folder_key(SoundMode::Kind kind);
inline std::string_view folder_key(const SoundMode& mode) {
  return folder_key(mode.kind);
}
inline bool same_pack(const SoundMode& a, const SoundMode& b) {
  return a.kind == b.kind;
}

// The level factor applied to every sound of the pack.
float pack_gain(SoundMode::Kind kind);

// The six packs with built-in sounds, in table order.
inline constexpr std::array<SoundMode::Kind, 6> kBuiltinPacks = {
    SoundMode::Kind::Sexy,     SoundMode::Kind::Halo,      SoundMode::Kind::Pain,
    SoundMode::Kind::ComboHit, SoundMode::Kind::EvilLaugh, SoundMode::Kind::Fart};

// Whether the mode is a custom pack with a folder of the user's: a path holding anything besides
// white space. A custom pack without one uses the store's "custom" folder.
bool has_chosen_folder(const SoundMode& mode);

// The folder of a mode in the store under `base`; for a custom pack its own folder when it has
// one, else the store's "custom" folder.
std::filesystem::path user_sound_store_dir(const SoundMode& mode,
                                           const std::filesystem::path& base);

// True when the file name's extension (after its last dot) is mp3, wav, ogg or flac, any ASCII
// case.
bool is_supported_audio_path(const std::filesystem::path& path);

// The playable regular files directly inside `folder` (links followed), in ascending path order.
// A folder that cannot be read lists nothing.
std::vector<std::filesystem::path> list_sound_files(const std::filesystem::path& folder);

// The sounds of a mode, built-in first (table order), then the user's files; maybe empty. Only the
// folder is read: the files themselves are read when they play.
std::vector<LoadedSound> load_sounds(const SoundMode& mode, const std::filesystem::path& base);

// The listing of a mode: built-in entries before user entries, each group by name in byte order.
std::vector<SoundEntry> get_pack_sounds(const SoundMode& mode, const std::filesystem::path& base);

// How the folder that the user chose for a custom pack stands. Listable for every pack without a
// chosen folder (the built-in packs, shuffle, a custom pack using the store's own folder). A
// folder that cannot be listed lists nothing; this says why, with the system's reason in
// `reason` when it cannot be read.
enum class FolderState { Listable, NotFound, Unreadable };
FolderState chosen_folder_state(const SoundMode& mode, std::string* reason = nullptr);

// get_pack_sounds, or why a custom pack's chosen folder cannot be listed: "Folder not found:
// <path>" or "Folder cannot be read: <path> (<reason>)".
Result<std::vector<SoundEntry>> list_pack_sounds(const SoundMode& mode,
                                                 const std::filesystem::path& base);

// The log line saying why a pack without sounds plays nothing, and until when. Only a custom pack
// can be without: the built-in packs carry their sounds in the program.
std::string silent_pack_line(const SoundMode& mode);

}  // namespace tamboro
