#include "audio/decoder.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "util/files.h"

namespace tamboro {

// libsndfile reads through these callbacks, from a byte buffer or from an open file, so that
// bytes in memory never touch the disk and a file is opened the way every file of ours is.
struct SoundReader::Input {
  std::string_view bytes;  // when reading from memory
  UniqueFd file{-1};       // when reading from a file
  sf_count_t size = 0;
  sf_count_t position = 0;
};

namespace {

using Input = SoundReader::Input;

sf_count_t input_length(void* user) {
  return static_cast<Input*>(user)->size;
}

sf_count_t input_seek(sf_count_t offset, int whence, void* user) {
  auto* in = static_cast<Input*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR)
    base = in->position;
  else if (whence == SEEK_END)
    base = in->size;
  else if (whence != SEEK_SET)
    return -1;
  // Offsets come from file headers and may be anything: compare with the room left on either
  // side of the base instead of adding, which could overflow.
  if (offset < 0 ? offset < -base : offset > in->size - base) return -1;
  in->position = base + offset;
  return in->position;
}

sf_count_t input_read(void* out, sf_count_t count, void* user) {
  auto* in = static_cast<Input*>(user);
  const sf_count_t n = std::clamp<sf_count_t>(in->size - in->position, 0, count);
  if (in->file.get() < 0) {
    std::memcpy(out, in->bytes.data() + in->position, static_cast<std::size_t>(n));
    in->position += n;
    return n;
  }
  sf_count_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(in->file.get(), static_cast<char*>(out) + got,
                              static_cast<std::size_t>(n - got), in->position);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // an error or a file that shrank: the sound ends here
    got += r;
    in->position += r;
  }
  return got;
}

sf_count_t input_write(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t input_tell(void* user) {
  return static_cast<Input*>(user)->position;
}

// A header's rate or channel count outside these is damage or a hostile file, and building
// output from it could ask for absurd amounts of work.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 384000;
constexpr int kMaxChannels = 64;
constexpr std::size_t kMaxSeconds = 600;

bool supported_format(const AudioFormat& format) {
  return format.sample_rate >= kMinSampleRate && format.sample_rate <= kMaxSampleRate &&
         format.channels >= 1 && format.channels <= kMaxChannels;
}

}  // namespace

Result<std::unique_ptr<SoundReader>> SoundReader::open(const SoundSource& source) {
  auto input = std::make_unique<Input>();
  if (const auto* bytes = std::get_if<std::string_view>(&source)) {
    input->bytes = *bytes;
    input->size = static_cast<sf_count_t>(bytes->size());
  } else {
    TAMBORO_TRY(file, open_regular_file(std::get<std::filesystem::path>(source)));
    struct stat st;
    if (::fstat(file->get(), &st) != 0) return fail(errno_text(errno));
    input->file = std::move(*file);
    input->size = st.st_size;
  }
  SF_VIRTUAL_IO io{input_length, input_seek, input_read, input_write, input_tell};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, input.get());
  if (!file) return fail(sf_strerror(nullptr));
  const auto refuse = [file](const std::string& text) {
    sf_close(file);
    return fail(text);
  };
  if (info.channels <= 0) return refuse("no audio channels");
  if (info.channels > kMaxChannels)
    return refuse("unsupported channel count " + std::to_string(info.channels));
  if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate)
    return refuse("unsupported sample rate " + std::to_string(info.samplerate) + " Hz");
  const AudioFormat format{info.samplerate, info.channels};
  return std::unique_ptr<SoundReader>(new SoundReader(
      std::move(input), file, format, kMaxSeconds * static_cast<std::size_t>(info.samplerate)));
}

SoundReader::SoundReader(std::unique_ptr<Input> input, void* file, AudioFormat format,
                         std::size_t max_frames)
    : input_(std::move(input)), file_(file), format_(format), frames_left_(max_frames) {}

SoundReader::~SoundReader() {
  sf_close(static_cast<SNDFILE*>(file_));
}

Result<std::size_t> SoundReader::read(std::span<float> out) {
  auto* file = static_cast<SNDFILE*>(file_);
  const auto channels = static_cast<std::size_t>(format_.channels);
  const std::size_t wanted = std::min(out.size() / channels, frames_left_);
  if (wanted == 0) return std::size_t{0};
  const sf_count_t got = sf_readf_float(file, out.data(), static_cast<sf_count_t>(wanted));
  if (sf_error(file) != SF_ERR_NO_ERROR) return fail(sf_strerror(file));
  const auto frames = static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
  frames_left_ -= frames;
  return frames;
}

FormatConverter::FormatConverter(AudioFormat from, AudioFormat to)
    : from_(from),
      to_(to),
      step_(to.sample_rate > 0 ? static_cast<double>(from.sample_rate) / to.sample_rate : 1.0) {}

void FormatConverter::map_channels(std::span<const float> in, std::vector<float>& out) const {
  const auto in_ch = static_cast<std::size_t>(from_.channels);
  const auto out_ch = static_cast<std::size_t>(to_.channels);
  const std::size_t frames = in.size() / in_ch;
  const std::size_t start = out.size();
  out.resize(start + frames * out_ch);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = in.data() + f * in_ch;
    float* dst = out.data() + start + f * out_ch;
    if (in_ch == out_ch) {
      std::copy(frame, frame + in_ch, dst);
    } else if (in_ch == 1) {
      std::fill(dst, dst + out_ch, frame[0]);
    } else if (out_ch == 1) {
      float sum = 0;
      for (std::size_t c = 0; c < in_ch; ++c) sum += frame[c];
      dst[0] = sum / static_cast<float>(in_ch);
    } else {
      for (std::size_t c = 0; c < out_ch; ++c) dst[c] = frame[std::min(c, in_ch - 1)];
    }
  }
}

void FormatConverter::push(std::span<const float> frames, std::vector<float>& out) {
  if (from_.sample_rate == to_.sample_rate) {
    map_channels(frames, out);
    return;
  }
  map_channels(frames, window_);
  resample(out, false);
}

void FormatConverter::finish(std::vector<float>& out) {
  if (from_.sample_rate != to_.sample_rate) resample(out, true);
}

void FormatConverter::resample(std::vector<float>& out, bool at_end) {
  const auto ch = static_cast<std::size_t>(to_.channels);
  const std::size_t held = window_.size() / ch;
  if (held == 0) return;
  const std::size_t last = window_start_ + held - 1;  // the newest source frame so far
  for (;; ++next_output_) {
    // The output frame's place among the source frames, between frames i and i + 1.
    const double pos = static_cast<double>(next_output_) * step_;
    const auto i = static_cast<std::size_t>(pos);
    // No frame past the newest one; and until the end, none without its right neighbour.
    if (pos > static_cast<double>(last) || (!at_end && i + 1 > last)) break;
    const float frac = static_cast<float>(pos - static_cast<double>(i));
    const std::size_t j = std::min(i + 1, last);
    const float* a = window_.data() + (i - window_start_) * ch;
    const float* b = window_.data() + (j - window_start_) * ch;
    for (std::size_t c = 0; c < ch; ++c) out.push_back(a[c] + (b[c] - a[c]) * frac);
  }
  // Only frames from the next output's left neighbour on are needed again.
  const auto keep_from =
      std::min(static_cast<std::size_t>(static_cast<double>(next_output_) * step_), last + 1);
  if (keep_from > window_start_) {
    window_.erase(window_.begin(),
                  window_.begin() + static_cast<std::ptrdiff_t>((keep_from - window_start_) * ch));
    window_start_ = keep_from;
  }
}

Result<SoundDecoder> SoundDecoder::open(const SoundSource& source, AudioFormat target) {
  if (target.sample_rate <= 0 || target.channels <= 0) return fail(std::string("no output format"));
  TAMBORO_TRY(reader, SoundReader::open(source));
  return SoundDecoder(std::move(*reader), target);
}

SoundDecoder::SoundDecoder(std::unique_ptr<SoundReader> reader, AudioFormat target)
    : reader_(std::move(reader)), target_(target), converter_(reader_->format(), target) {}

Result<bool> SoundDecoder::decode(std::size_t frames, std::vector<float>& out) {
  if (over_) return true;
  const AudioFormat source = reader_->format();
  // The source frames that make about `frames` frames at the target rate.
  const auto wanted = static_cast<std::size_t>(
      std::ceil(static_cast<double>(frames) * source.sample_rate / target_.sample_rate));
  piece_.resize(std::max<std::size_t>(wanted, 1) * static_cast<std::size_t>(source.channels));
  TAMBORO_TRY(got, reader_->read(piece_));
  if (*got == 0) {
    converter_.finish(out);
    over_ = true;
    return true;
  }
  converter_.push(std::span<const float>(piece_.data(), *got * source.channels), out);
  return false;
}

Result<DecodedAudio> decode_audio(std::string_view bytes) {
  TAMBORO_TRY(reader, SoundReader::open(SoundSource(bytes)));
  DecodedAudio out{(*reader)->format(), {}};
  const auto channels = static_cast<std::size_t>(out.format.channels);
  std::vector<float> piece(8192 * channels);
  for (;;) {
    TAMBORO_TRY(got, (*reader)->read(piece));
    if (*got == 0) break;
    out.samples.insert(out.samples.end(), piece.begin(),
                       piece.begin() + static_cast<std::ptrdiff_t>(*got * channels));
  }
  if (out.samples.empty()) return fail(std::string("no audio frames"));
  return out;
}

std::vector<float> convert_audio(const DecodedAudio& audio, AudioFormat target) {
  std::vector<float> out;
  // The output's size follows from the source rate: one outside the decodable range is refused
  // here too rather than trusted.
  if (audio.frames() == 0 || !supported_format(audio.format) || target.channels <= 0 ||
      target.sample_rate <= 0) {
    return out;
  }
  FormatConverter converter(audio.format, target);
  converter.push(audio.samples, out);
  converter.finish(out);
  return out;
}

float limit_sample(float value) {
  constexpr float kKnee = 0.8f;
  constexpr float kRoom = 1.0f - kKnee;
  if (std::isnan(value)) return 0.0f;
  const float magnitude = std::fabs(value);
  if (magnitude <= kKnee) return value;
  const float shaped = kKnee + kRoom * std::tanh((magnitude - kKnee) / kRoom);
  return std::copysign(std::min(shaped, 0.999f), value);
}

}  // namespace tamboro
