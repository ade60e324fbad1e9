#pragma once
// The sound thread: it owns the audio output and the sounds of the current pack, chooses the
// next sound from a shuffle bag, and handles imports and removals in order with playback.
// Other threads reach it only through a SoundManagerHandle.

#include <chrono>
#include <cstdint>
#include <filesystem>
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
  };
  struct SelectSound {
    std::optional<std::string> name;
  };
  struct GetPackSounds {
    SoundMode mode;
    ReplySender<std::vector<SoundEntry>> reply;
  };
  struct PackHasSounds {
    SoundMode mode;
    ReplySender<bool> reply;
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
  std::variant<SetMode, Play, AddSoundsToPack, GetPackSounds, RemoveUserSound, PackHasSounds,
               SelectSound>
      value;
};

struct SoundManagerOptions {
  // Fixes the shuffle order for tests; a fresh random seed when absent.
  std::optional<std::uint64_t> shuffle_seed;
  // How long the output stays open after a sound has ended, so that slaps in a burst reuse it.
  std::chrono::milliseconds output_linger = std::chrono::seconds(1);
};

// Owned by the sound thread alone; no lock protects it.
class SoundManager {
 public:
  // Creates the store's folders, checks that the output opens (and closes it until a sound plays)
  // and starts on the Sexy pack. Fails with "Failed to create sound storage: ...", "Failed to
  // create sound pack '<key>': ..." or, when there is no output at all, "Failed to open audio
  // output: ...". An output that does not open yet is logged in that line and the manager starts
  // all the same; a play that cannot open the output logs the line and is skipped, and the next
  // play tries again.
  static Result<std::unique_ptr<SoundManager>> create(std::filesystem::path store_dir,
                                                      const AudioOutputFactory& open_output,
                                                      SoundManagerOptions options = {});
  ~SoundManager();

  void handle(SoundManagerCmd cmd);

  void set_mode(SoundMode mode);
  void reload_current_mode();
  void play(float level, SoundPurpose purpose = SoundPurpose::Slap);
  void select_sound(std::optional<std::string> name) { selected_sound_ = std::move(name); }
  Result<std::vector<std::string>> add_sounds_to_pack(const SoundMode& mode,
                                                      const std::vector<std::string>& paths);
  Result<void> remove_user_sound(const SoundMode& mode, const std::string& file_name);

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
  // The next sound to play; nothing, with a line saying why, when there is none.
  std::optional<std::size_t> choose_sound();
  // Decodes the playing sound ahead of the output and says when to come back.
  void keep_decoding(std::chrono::steady_clock::time_point now);

  std::vector<LoadedSound> sounds_;
  std::vector<std::size_t> play_order_;  // the shuffle bag, taken from its end
  std::filesystem::path store_dir_;
  std::optional<std::string> selected_sound_;
  SoundMode mode_ = SoundMode::fixed(SoundMode::Kind::Sexy);
  bool playing_ = false;  // whether a sound has been started and not yet stopped
  bool output_open_ = false;
  std::optional<std::chrono::steady_clock::time_point> idle_at_;
  // The playing sound while some of it is still to be decoded, and when to decode more.
  std::optional<StreamedSound> stream_;
  std::string stream_name_;
  std::chrono::steady_clock::time_point decode_at_;
  std::chrono::milliseconds linger_ = std::chrono::seconds(1);
  std::shared_ptr<AudioOutput> output_;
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
                              SoundManagerOptions options = {});

  SoundManagerHandle() = default;  // sends nowhere
  explicit SoundManagerHandle(const Owner& owner) : sender_(owner.sender()) {}

  void set_mode(SoundMode mode) const;
  void play(float level, SoundPurpose purpose = SoundPurpose::Slap) const;
  void select_sound(std::optional<std::string> name) const;

  // Empty when the sound thread cannot answer.
  std::vector<SoundEntry> get_pack_sounds(SoundMode mode) const;
  // False when the sound thread cannot answer.
  bool pack_has_sounds(SoundMode mode) const;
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
