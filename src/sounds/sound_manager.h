#pragma once
// The sound thread: it owns the audio output and the sounds of the current pack, chooses the
// next sound from a shuffle bag, and handles imports and removals in order with playback.
// Other threads reach it only through a SoundManagerHandle.
//
// A sound plays at volume_curve(level) × its pack's gain × the master volume (the settings'
// `volume`, 0 to 1, which the app sends at start and with every change). At master volume 0
// nothing plays and the output is not even opened.
// A pack plays only its own sounds. The built-in packs always have theirs; a custom pack whose
// folder is missing, unreadable or empty plays nothing (and says why once in the log) until its
// folder holds sounds again, which every play looks for. The stored choice is never replaced.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio_output.h"
#include "audio/streamed_sound.h"
#include "settings/value_types.h"
#include "sounds/catalogue.h"
#include "sounds/trash.h"
#include "util/channel.h"
#include "util/result.h"
#include "util/worker.h"

namespace tamboro {

// The volume for a play level (clamped to 0..1) before the pack's gain: 0.15 up to 0.05, full
// from 0.8, logarithmic between.
float volume_curve(float level);

struct SoundManagerCmd {
  struct SetMode {
    SoundMode mode;
  };
  struct Play {
    float level = 0.0f;
    SoundPurpose purpose = SoundPurpose::Slap;
    // Answered with whether the sound started, for a caller that shows it (the test sound); a
    // slap's play has none.
    std::optional<ReplySender<Result<void>>> reply;
  };
  // The master volume, 0 to 1; it applies to the next sound and to the one playing.
  struct SetVolume {
    float volume = 1.0f;
  };
  struct SelectSound {
    std::optional<std::string> name;
  };
  struct GetPackSounds {
    SoundMode mode;
    ReplySender<Result<std::vector<SoundEntry>>> reply;
  };
  struct AddSoundsToPack {
    SoundMode mode;
    std::vector<std::string> paths;
    ReplySender<Result<std::vector<std::string>>> reply;
  };
  struct RemoveUserSound {
    SoundMode mode;
    std::string file_name;
    ReplySender<Result<void>> reply;
  };
  std::variant<SetMode, Play, AddSoundsToPack, GetPackSounds, RemoveUserSound, SelectSound,
               SetVolume>
      value;
};

struct SoundManagerOptions {
  // Fixes the shuffle order for tests; a fresh random seed when absent.
  std::optional<std::uint64_t> shuffle_seed = std::nullopt;
  // How long the output stays open after a sound has ended, so that slaps in a burst reuse it.
  std::chrono::milliseconds output_linger = std::chrono::seconds(1);
  // Where removed sounds go. Without it every removal is refused: nothing is ever deleted.
  MoveToTrash move_to_trash = nullptr;
};

// Told, on the sound thread, whether the output opened: at the first attempt, and whenever that
// changes.
using OutputReadyHandler = std::function<void(bool ready)>;

// Owned by the sound thread alone; no lock protects it.
class SoundManager {
 public:
  // Creates the store's folders, checks that the output opens (and closes it until a sound plays)
  // and starts on the Sexy pack, at master volume 1. Fails with "Failed to create sound storage:
  // ...", "Failed to create sound pack '<key>': ..." or, when there is no output at all, "Failed to
  // open audio output: ...". An output that does not open yet is logged in that line and the
  // manager starts all the same; a play that cannot open the output logs the line and is skipped,
  // and the next play tries again.
  static Result<std::unique_ptr<SoundManager>> create(std::filesystem::path store_dir,
                                                      const AudioOutputFactory& open_output,
                                                      SoundManagerOptions options = {},
                                                      OutputReadyHandler on_output_ready = {});
  ~SoundManager();

  void handle(SoundManagerCmd cmd);

  void set_mode(SoundMode mode);
  void reload_current_mode();
  // Starts the next sound, cutting off the one before; with master volume 0, does nothing. When
  // no sound starts, logs why and fails with the reason: "no sound to play", "'<name>' names <n>
  // files", "the audio output cannot open: ...", "'<name>' cannot be decoded: ..." or "the audio
  // output cannot start it: ...". The sound before then goes on playing.
  Result<void> play(float level, SoundPurpose purpose = SoundPurpose::Slap);
  // Clamps to 0..1 (NaN is 0). The sound playing follows at once; at 0 it stops.
  void set_volume(float volume);
  float volume() const { return master_volume_; }
  void select_sound(std::optional<std::string> name) { selected_sound_ = std::move(name); }
  Result<std::vector<std::string>> add_sounds_to_pack(const SoundMode& mode,
                                                      const std::vector<std::string>& paths);
  // Moves the file to the trash (user_sounds.h says which file and the failures).
  Result<void> remove_user_sound(const SoundMode& mode, const std::string& file_name);
  // The pack's listing; fails with "Folder not found: <path>" or "Folder cannot be read: <path>
  // (<reason>)" for a custom pack whose chosen folder cannot be listed.
  Result<std::vector<SoundEntry>> list_pack(const SoundMode& mode) const;

  const SoundMode& mode() const { return mode_; }
  const std::vector<LoadedSound>& sounds() const { return sounds_; }
  const std::optional<std::string>& selected_sound() const { return selected_sound_; }
  const std::filesystem::path& store_dir() const { return store_dir_; }

  // When the sound thread must next act on its own: to decode more of the playing sound, or to
  // close the output once it has been idle long enough. Nothing while there is nothing to do.
  std::optional<std::chrono::steady_clock::time_point> wake_deadline() const;
  // Does what `wake_deadline` asked for once its time has come; nothing before.
  void on_wake(std::chrono::steady_clock::time_point now);

 private:
  SoundManager(std::filesystem::path store_dir, std::shared_ptr<AudioOutput> output,
               std::uint64_t seed);
  // The next sound to play; when there is none, a line saying why and the reason.
  Result<std::size_t> choose_sound();
  // Tells the watcher whether the output opened, when that is news.
  void note_output_ready(bool ready);
  // Decodes the playing sound ahead of the output and says when to come back.
  void keep_decoding(std::chrono::steady_clock::time_point now);
  // Says once why the pack has nothing to play; again only once it has had sounds or the pack
  // has changed.
  void tell_if_silent();

  std::vector<LoadedSound> sounds_;
  std::vector<std::size_t> play_order_;  // the shuffle bag, taken from its end
  std::filesystem::path store_dir_;
  std::optional<std::string> selected_sound_;
  SoundMode mode_ = SoundMode::fixed(SoundMode::Kind::Sexy);
  bool told_silent_ = false;  // the log already says why this pack plays nothing
  MoveToTrash move_to_trash_;
  bool playing_ = false;  // whether a sound has been started and not yet stopped
  float master_volume_ = 1.0f;
  float sound_volume_ = 0.0f;  // the curve times the gain of the sound started last
  bool output_open_ = false;
  std::optional<std::chrono::steady_clock::time_point> idle_at_;
  // The playing sound while some of it is still to be decoded, and when to decode more.
  std::optional<StreamedSound> stream_;
  std::string stream_name_;
  std::chrono::steady_clock::time_point decode_at_;
  std::chrono::milliseconds linger_ = std::chrono::seconds(1);
  std::shared_ptr<AudioOutput> output_;
  OutputReadyHandler on_output_ready_;
  std::optional<bool> output_ready_;
  std::mt19937_64 random_;
};

// The copyable sending end of the sound thread ("tamboro-sound"). Sends never block; a send to an
// ended thread is dropped.
class SoundManagerHandle {
 public:
  using Owner = Worker<SoundManagerCmd>;

  // Starts the sound thread and waits for its start-up report. The owner ends the thread when it
  // is destroyed and the last handle is gone, releasing the output before it returns.
  static Result<Owner> create(std::filesystem::path store_dir, AudioOutputFactory open_output,
                              SoundManagerOptions options = {},
                              OutputReadyHandler on_output_ready = {});

  SoundManagerHandle() = default;  // sends nowhere
  explicit SoundManagerHandle(const Owner& owner) : sender_(owner.sender()) {}

  void set_mode(SoundMode mode) const;
  void set_volume(float volume) const;
  void play(float level, SoundPurpose purpose = SoundPurpose::Slap) const;
  // Plays, and waits until the sound has started or failed to: fails with the reason (see
  // SoundManager::play), or "Sound manager unavailable: ..." when the sound thread cannot answer.
  Result<void> play_and_report(float level, SoundPurpose purpose = SoundPurpose::Slap) const;
  void select_sound(std::optional<std::string> name) const;

  // Empty when the sound thread cannot answer or the pack's folder cannot be listed.
  std::vector<SoundEntry> get_pack_sounds(SoundMode mode) const;
  // As SoundManager::list_pack; empty when the sound thread cannot answer.
  Result<std::vector<SoundEntry>> list_pack(SoundMode mode) const;
  // "Sound manager unavailable: ..." when the sound thread cannot answer.
  Result<std::vector<std::string>> add_sounds_to_pack(SoundMode mode,
                                                      std::vector<std::string> paths) const;
  Result<void> remove_user_sound(SoundMode mode, std::string file_name) const;

  // Sends a raw command (for callers that bring their own reply channel); false when dropped.
  bool send(SoundManagerCmd cmd) const { return sender_.send(std::move(cmd)); }

 private:
  Sender<SoundManagerCmd> sender_{nullptr};
};

}  // namespace tamboro
