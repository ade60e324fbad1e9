#include "sounds/sound_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

#include "audio/decoder.h"
#include "sounds/user_sounds.h"
#include "util/files.h"
#include "util/log.h"

namespace tamboro {

namespace fs = std::filesystem;
using Kind = SoundMode::Kind;

namespace {

// A play decodes this much before the output starts, then keeps this far ahead of it, coming
// back to decode more when no more than the margin is left (never sooner than the gap).
constexpr std::chrono::milliseconds kFirstDecoded(100);
constexpr std::chrono::milliseconds kDecodeAhead(500);
constexpr std::chrono::milliseconds kDecodeMargin(250);
constexpr std::chrono::milliseconds kLeastDecodeGap(20);

// Folders made at start; "shuffle" only ever receives stray imports and is made on demand.
constexpr std::array<Kind, 7> kStartupFolders = {
    Kind::Sexy, Kind::Halo, Kind::Pain, Kind::ComboHit, Kind::EvilLaugh, Kind::Fart, Kind::Custom};

// A fresh seed for the shuffle bag. The random device may be unavailable (it throws then); the
// clock still gives every start a different order.
std::uint64_t fresh_seed() {
  try {
    return std::random_device{}();
  } catch (const std::exception&) {
    return static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
  }
}
}  // namespace

float volume_curve(float level) {
  if (std::isnan(level)) level = 0.0f;
  level = std::clamp(level, 0.0f, 1.0f);
  if (level <= 0.05f) return 0.15f;
  if (level >= 0.8f) return 1.0f;
  return 0.15f + 0.85f * std::log(1.0f + 99.0f * (level - 0.05f) / 0.75f) / 4.6051702f;
}

Result<std::unique_ptr<SoundManager>> SoundManager::create(fs::path store_dir,
                                                           const AudioOutputFactory& open_output,
                                                           SoundManagerOptions options,
                                                           OutputReadyHandler on_output_ready) {
  if (auto made = ensure_directory(store_dir); !made)
    return fail("Failed to create sound storage: " + made.error());
  for (Kind kind : kStartupFolders) {
    if (auto made = ensure_directory(store_dir / folder_key(kind)); !made) {
      return fail("Failed to create sound pack '" + std::string(folder_key(kind)) +
                  "': " + made.error());
    }
  }
  auto output =
      open_output ? open_output() : Result<std::shared_ptr<AudioOutput>>(fail("no audio output"));
  if (!output) return fail("Failed to open audio output: " + output.error());
  // Opened once to learn that there is a device, then closed until something plays. A device
  // that is not there yet (the sound server still starting at login, a card held by another
  // program) is no reason to stop: every sound opens the output anew.
  auto opened = (*output)->open();
  if (!opened)
    log_line("Failed to open audio output: " + opened.error() + "; each sound will try again");
  else
    (*output)->close();
  const std::uint64_t seed = options.shuffle_seed ? *options.shuffle_seed : fresh_seed();
  std::unique_ptr<SoundManager> manager(
      new SoundManager(std::move(store_dir), std::move(*output), seed));
  manager->linger_ = options.output_linger;
  manager->on_output_ready_ = std::move(on_output_ready);
  manager->note_output_ready(opened.has_value());
  manager->move_to_trash_ = std::move(options.move_to_trash);
  manager->set_mode(SoundMode::fixed(Kind::Sexy));
  return manager;
}

SoundManager::SoundManager(fs::path store_dir, std::shared_ptr<AudioOutput> output,
                           std::uint64_t seed)
    : store_dir_(std::move(store_dir)), output_(std::move(output)), random_(seed) {}

SoundManager::~SoundManager() {
  if (!output_) return;
  if (playing_) output_->stop();
  if (output_open_) output_->close();
}

void SoundManager::note_output_ready(bool ready) {
  if (output_ready_ == ready) return;
  output_ready_ = ready;
  if (on_output_ready_) on_output_ready_(ready);
}

void SoundManager::set_mode(SoundMode mode) {
  // The same pack chosen again (every save sends it) is not worth a second line.
  if (!(mode == mode_)) told_silent_ = false;
  mode_ = std::move(mode);
  selected_sound_.reset();
  reload_current_mode();
}

void SoundManager::reload_current_mode() {
  sounds_ = load_sounds(mode_, store_dir_);
  play_order_.clear();
  tell_if_silent();
}

void SoundManager::tell_if_silent() {
  if (!sounds_.empty()) {
    told_silent_ = false;
    return;
  }
  if (told_silent_) return;
  told_silent_ = true;
  log_line(silent_pack_line(mode_));
}

Result<std::size_t> SoundManager::choose_sound() {
  const auto none = [] {
    log_line("No sounds available to play");
    return fail(std::string("no sound to play"));
  };
  if (selected_sound_) {
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < sounds_.size(); ++i) {
      if (sounds_[i].name == *selected_sound_) matches.push_back(i);
    }
    if (matches.size() > 1) {
      // Names that differ only in bytes that are not UTF-8 are listed alike: playing the first
      // would leave the others out of reach.
      const std::string count = std::to_string(matches.size());
      log_line("Sound '" + *selected_sound_ + "' is ambiguous: " + count +
               " files are listed under that name");
      return fail("'" + *selected_sound_ + "' names " + count + " files");
    }
    return matches.empty() ? none() : Result<std::size_t>(matches.front());
  }
  if (play_order_.empty()) {
    play_order_.resize(sounds_.size());
    for (std::size_t i = 0; i < play_order_.size(); ++i) play_order_[i] = i;
    // Fisher–Yates: every order equally likely.
    for (std::size_t i = play_order_.size(); i > 1; --i) {
      std::uniform_int_distribution<std::size_t> pick(0, i - 1);
      std::swap(play_order_[i - 1], play_order_[pick(random_)]);
    }
  }
  if (play_order_.empty()) return none();
  const std::size_t index = play_order_.back();
  play_order_.pop_back();
  return index;
}

Result<void> SoundManager::play(float level, SoundPurpose purpose) {
  if (master_volume_ <= 0.0f) return {};  // nothing would be heard: the device stays closed
  // A folder that was away (a disk not yet mounted) or empty may hold sounds by now.
  if (sounds_.empty()) reload_current_mode();
  if (sounds_.empty()) return fail(std::string("the pack has no sounds"));
  TAMBORO_TRY(index, choose_sound());
  const LoadedSound& sound = sounds_[*index];
  // The device is open only while sounds play; this play opens it when it is closed.
  Result<AudioFormat> format = fail(std::string());
  // Should memory run out all the same, that file is skipped like any other that cannot be
  // decoded.
  Result<StreamedSound> stream = fail(std::string());
  try {
    format = output_->open();
    note_output_ready(format.has_value());
    if (!format) {
      log_line("Failed to open audio output: " + format.error());
      return fail("the audio output cannot open: " + format.error());
    }
    output_open_ = true;
    // Should this sound fail, the output still closes once the one before has had its time.
    const auto linger_from_now = std::chrono::steady_clock::now() + linger_;
    if (!idle_at_ || *idle_at_ < linger_from_now) idle_at_ = linger_from_now;
    stream = StreamedSound::start(sound.source, *format, kDecodeAhead, kFirstDecoded);
  } catch (const std::bad_alloc&) {
    stream = fail(std::string("not enough memory"));
  } catch (const std::length_error&) {
    stream = fail(std::string("too long to hold in memory"));
  }
  if (!stream) {
    log_line("Failed to decode sound '" + sound.name + "': " + stream.error());
    return fail("'" + sound.name + "' cannot be decoded: " + stream.error());
  }
  // Starting the new voice cuts off the one before it.
  const float sound_volume = volume_curve(level) * sound.gain;
  auto started = output_->start(sound.name, purpose, stream->ring(), sound_volume * master_volume_);
  if (!started) {
    log_line("Failed to create audio sink: " + started.error());
    return fail("the audio output cannot start it: " + started.error());
  }
  playing_ = true;
  sound_volume_ = sound_volume;
  stream_ = std::move(*stream);
  stream_name_ = sound.name;
  keep_decoding(std::chrono::steady_clock::now());
  return {};
}

void SoundManager::set_volume(float volume) {
  master_volume_ = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  if (playing_ && master_volume_ > 0.0f) output_->set_volume(sound_volume_ * master_volume_);
  if (!playing_ || master_volume_ > 0.0f) return;
  // Silenced: the sound ends here, and the output closes after the linger as it would have.
  output_->stop();
  playing_ = false;
  stream_.reset();
  idle_at_ = std::chrono::steady_clock::now() + linger_;
}

void SoundManager::keep_decoding(std::chrono::steady_clock::time_point now) {
  Result<void> filled = fail(std::string());
  try {
    filled = stream_->fill();
  } catch (const std::exception& e) {
    filled = fail(std::string(e.what()));
  }
  if (!filled) log_line("Failed to decode sound '" + stream_name_ + "': " + filled.error());
  if (!filled || stream_->decoded_all()) {
    // The rest plays from the ring; the output stays open that long and a little longer, so
    // that a burst of slaps reuses it.
    idle_at_ = now + stream_->buffered() + linger_;
    stream_.reset();
    return;
  }
  idle_at_.reset();
  // Back before the ring runs low, leaving room for a busy machine to be late.
  decode_at_ = now + std::max<std::chrono::nanoseconds>(stream_->buffered() - kDecodeMargin,
                                                        kLeastDecodeGap);
}

std::optional<std::chrono::steady_clock::time_point> SoundManager::wake_deadline() const {
  if (stream_) return decode_at_;
  return idle_at_;
}

void SoundManager::on_wake(std::chrono::steady_clock::time_point now) {
  if (stream_) {
    if (now >= decode_at_) keep_decoding(now);
    return;
  }
  if (!idle_at_ || now < *idle_at_) return;
  output_->close();
  output_open_ = false;
  playing_ = false;
  idle_at_.reset();
}

Result<std::vector<std::string>> SoundManager::add_sounds_to_pack(
    const SoundMode& mode, const std::vector<std::string>& paths) {
  auto added = import_user_sounds(paths, user_sound_store_dir(mode, store_dir_));
  if (!added) return added;
  if (same_pack(mode, mode_)) reload_current_mode();
  return added;
}

Result<void> SoundManager::remove_user_sound(const SoundMode& mode, const std::string& file_name) {
  auto removed =
      trash_user_sound(user_sound_store_dir(mode, store_dir_), file_name, move_to_trash_);
  if (!removed) return removed;
  if (same_pack(mode, mode_)) reload_current_mode();
  return {};
}

Result<std::vector<SoundEntry>> SoundManager::list_pack(const SoundMode& mode) const {
  return list_pack_sounds(mode, store_dir_);
}

void SoundManager::handle(SoundManagerCmd cmd) {
  std::visit(
      [this](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, SoundManagerCmd::SetMode>) {
          set_mode(std::move(c.mode));
        } else if constexpr (std::is_same_v<T, SoundManagerCmd::Play>) {
          if (auto played = play(c.level, c.purpose); c.reply) c.reply->send(std::move(played));
        } else if constexpr (std::is_same_v<T, SoundManagerCmd::SetVolume>) {
          set_volume(c.volume);
        } else if constexpr (std::is_same_v<T, SoundManagerCmd::SelectSound>) {
          select_sound(std::move(c.name));
        } else if constexpr (std::is_same_v<T, SoundManagerCmd::GetPackSounds>) {
          c.reply.send(list_pack(c.mode));
        } else if constexpr (std::is_same_v<T, SoundManagerCmd::AddSoundsToPack>) {
          c.reply.send(add_sounds_to_pack(c.mode, c.paths));
        } else if constexpr (std::is_same_v<T, SoundManagerCmd::RemoveUserSound>) {
          c.reply.send(remove_user_sound(c.mode, c.file_name));
        }
      },
      cmd.value);
}

namespace {
// One command that throws must not end the sound thread. The command, and with it any reply
// channel it carries, is gone by the time the exception is caught, so a waiting requester sees
// its promise broken instead of waiting for ever.
void handle_guarded(SoundManager& manager, SoundManagerCmd cmd) {
  try {
    manager.handle(std::move(cmd));
  } catch (const std::exception& e) {
    log_line(std::string("Sound command failed: ") + e.what());
  } catch (...) {
    log_line("Sound command failed");
  }
}
}  // namespace

Result<SoundManagerHandle::Owner> SoundManagerHandle::create(fs::path store_dir,
                                                             AudioOutputFactory open_output,
                                                             SoundManagerOptions options,
                                                             OutputReadyHandler on_output_ready) {
  auto [report, report_receiver] = make_oneshot<Result<void>>();
  auto owner = Owner::start(
      "tamboro-sound", [store_dir = std::move(store_dir), open_output = std::move(open_output),
                        options, on_output_ready = std::move(on_output_ready),
                        report = std::move(report)](Receiver<SoundManagerCmd> commands) mutable {
        Result<std::unique_ptr<SoundManager>> manager = fail(std::string());
        try {
          manager = SoundManager::create(store_dir, open_output, options, on_output_ready);
        } catch (const std::exception& e) {
          // Reported like any start-up failure rather than ending the process.
          manager = fail(std::string("Failed to initialize sound manager: ") + e.what());
        }
        if (!manager) return report.send(fail(manager.error()));
        report.send(Result<void>{});
        SoundManager& sounds = **manager;
        for (;;) {
          const auto wake_at = sounds.wake_deadline();
          auto cmd = wake_at ? commands.recv_until(*wake_at) : commands.recv();
          if (cmd) {
            handle_guarded(sounds, std::move(*cmd));
          } else if (commands.closed()) {
            break;
          }
          // Also after a command: a steady stream of them must not starve the playing sound.
          sounds.on_wake(std::chrono::steady_clock::now());
        }
      });
  if (!owner) return fail("Failed to initialize sound manager: " + owner.error());
  auto reported = report_receiver.recv();
  if (!reported) return fail("Failed to initialize sound manager: " + std::string(kRecvError));
  if (!*reported) return fail(reported->error());
  return std::move(*owner);
}

void SoundManagerHandle::set_mode(SoundMode mode) const {
  sender_.send(SoundManagerCmd{SoundManagerCmd::SetMode{std::move(mode)}});
}

void SoundManagerHandle::set_volume(float volume) const {
  sender_.send(SoundManagerCmd{SoundManagerCmd::SetVolume{volume}});
}

void SoundManagerHandle::play(float level, SoundPurpose purpose) const {
  sender_.send(SoundManagerCmd{SoundManagerCmd::Play{level, purpose, std::nullopt}});
}

void SoundManagerHandle::select_sound(std::optional<std::string> name) const {
  sender_.send(SoundManagerCmd{SoundManagerCmd::SelectSound{std::move(name)}});
}

Result<std::vector<SoundEntry>> SoundManagerHandle::list_pack(SoundMode mode) const {
  return request<Result<std::vector<SoundEntry>>>(
             sender_,
             [&](auto reply) {
               return SoundManagerCmd{
                   SoundManagerCmd::GetPackSounds{std::move(mode), std::move(reply)}};
             })
      .value_or(std::vector<SoundEntry>{});
}

std::vector<SoundEntry> SoundManagerHandle::get_pack_sounds(SoundMode mode) const {
  return list_pack(std::move(mode)).value_or(std::vector<SoundEntry>{});
}

namespace {
// An answer that is itself a result: a failed request reads as the sound manager being away.
template <class T>
Result<T> unavailable_or(Result<Result<T>> answer) {
  if (!answer) return fail("Sound manager unavailable: " + answer.error());
  return std::move(*answer);
}
}  // namespace

Result<std::vector<std::string>> SoundManagerHandle::add_sounds_to_pack(
    SoundMode mode, std::vector<std::string> paths) const {
  return unavailable_or(request<Result<std::vector<std::string>>>(sender_, [&](auto reply) {
    return SoundManagerCmd{
        SoundManagerCmd::AddSoundsToPack{std::move(mode), std::move(paths), std::move(reply)}};
  }));
}

Result<void> SoundManagerHandle::play_and_report(float level, SoundPurpose purpose) const {
  return unavailable_or(request<Result<void>>(sender_, [&](auto reply) {
    return SoundManagerCmd{SoundManagerCmd::Play{level, purpose, std::move(reply)}};
  }));
}

Result<void> SoundManagerHandle::remove_user_sound(SoundMode mode, std::string file_name) const {
  return unavailable_or(request<Result<void>>(sender_, [&](auto reply) {
    return SoundManagerCmd{
        SoundManagerCmd::RemoveUserSound{std::move(mode), std::move(file_name), std::move(reply)}};
  }));
}

}  // namespace tamboro
