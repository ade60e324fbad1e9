#include "audio/decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace tamboro {
namespace {

// libsndfile reads through these callbacks from a byte buffer, so nothing touches the disk.
struct MemoryReader {
  std::string_view bytes;
  sf_count_t position = 0;
};

sf_count_t mem_length(void* user) {
  return static_cast<sf_count_t>(static_cast<MemoryReader*>(user)->bytes.size());
}

sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  const auto size = static_cast<sf_count_t>(r->bytes.size());
  sf_count_t base = 0;
  if (whence == SEEK_CUR)
    base = r->position;
  else if (whence == SEEK_END)
    base = size;
  else if (whence != SEEK_SET)
    return -1;
  // Offsets come from file headers and may be anything: compare with the room left on either
  // side of the base instead of adding, which could overflow.
  if (offset < 0 ? offset < -base : offset > size - base) return -1;
  r->position = base + offset;
  return r->position;
}

sf_count_t mem_read(void* out, sf_count_t count, void* user) {
  auto* r = static_cast<MemoryReader*>(user);
  const auto size = static_cast<sf_count_t>(r->bytes.size());
  const sf_count_t n = std::clamp<sf_count_t>(size - r->position, 0, count);
  std::memcpy(out, r->bytes.data() + r->position, static_cast<std::size_t>(n));
  r->position += n;
  return n;
}

sf_count_t mem_write(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t mem_tell(void* user) {
  return static_cast<MemoryReader*>(user)->position;
}

class SndfileCloser {
 public:
  explicit SndfileCloser(SNDFILE* f) : f_(f) {}
  ~SndfileCloser() {
    if (f_) sf_close(f_);
  }
  SndfileCloser(const SndfileCloser&) = delete;
  SndfileCloser& operator=(const SndfileCloser&) = delete;

 private:
  SNDFILE* f_;
};

// A header's rate or channel count outside these is damage or a hostile file, and building
// output from it could ask for absurd amounts of memory.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 384000;
constexpr int kMaxChannels = 64;

// Decoding stops after this long a stretch of audio, far beyond any sound worth playing on a
// slap, so that a huge file cannot exhaust memory; at most this many samples are kept whatever
// the rate and channel count (ten minutes of 48 kHz stereo, about 230 MB of floats).
constexpr sf_count_t kMaxSeconds = 600;
constexpr sf_count_t kMaxSamples = kMaxSeconds * 48000 * 2;

bool supported_format(const AudioFormat& format) {
  return format.sample_rate >= kMinSampleRate && format.sample_rate <= kMaxSampleRate &&
         format.channels >= 1 && format.channels <= kMaxChannels;
}

}  // namespace

Result<DecodedAudio> decode_audio(std::string_view bytes) {
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  MemoryReader reader{bytes, 0};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &reader);
  if (!file) return fail(sf_strerror(nullptr));
  SndfileCloser closer(file);
  if (info.channels <= 0) return fail("no audio channels");
  if (info.channels > kMaxChannels) {
    return fail("unsupported channel count " + std::to_string(info.channels));
  }
  if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate) {
    return fail("unsupported sample rate " + std::to_string(info.samplerate) + " Hz");
  }

  DecodedAudio out;
  out.format = AudioFormat{info.samplerate, info.channels};
  const sf_count_t channels = info.channels;
  const sf_count_t max_frames = std::min(kMaxSeconds * info.samplerate, kMaxSamples / channels);
  // The header's frame count may be an estimate or a lie: reserve no more than the bytes could
  // hold at one byte a sample, and read until the end whatever it says.
  if (info.frames > 0) {
    const sf_count_t hinted = std::min(info.frames, max_frames) * channels;
    out.samples.reserve(static_cast<std::size_t>(
        std::min<sf_count_t>(hinted, static_cast<sf_count_t>(bytes.size()))));
  }
  constexpr sf_count_t kChunkFrames = 8192;
  std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames * channels));
  for (sf_count_t frames = 0; frames < max_frames;) {
    const sf_count_t got =
        sf_readf_float(file, chunk.data(), std::min(kChunkFrames, max_frames - frames));
    if (got <= 0) break;
    frames += got;
    out.samples.insert(out.samples.end(), chunk.begin(), chunk.begin() + got * channels);
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) return fail(sf_strerror(file));
  if (out.samples.empty()) return fail("no audio frames");
  return out;
}

std::vector<float> convert_audio(const DecodedAudio& audio, AudioFormat target) {
  const std::size_t in_frames = audio.frames();
  const int in_ch = audio.format.channels;
  const int out_ch = target.channels;
  // The output's size follows from the source rate: one outside the decodable range is refused
  // here too rather than trusted.
  if (in_frames == 0 || !supported_format(audio.format) || out_ch <= 0 || target.sample_rate <= 0) {
    return {};
  }

  // Channel mapping first, at the source rate.
  std::vector<float> mapped;
  const float* src = audio.samples.data();
  if (in_ch != out_ch) {
    mapped.resize(in_frames * static_cast<std::size_t>(out_ch));
    for (std::size_t f = 0; f < in_frames; ++f) {
      const float* frame = src + f * static_cast<std::size_t>(in_ch);
      float* dst = mapped.data() + f * static_cast<std::size_t>(out_ch);
      if (in_ch == 1) {
        std::fill(dst, dst + out_ch, frame[0]);
      } else if (out_ch == 1) {
        float sum = 0;
        for (int c = 0; c < in_ch; ++c) sum += frame[c];
        dst[0] = sum / static_cast<float>(in_ch);
      } else {
        for (int c = 0; c < out_ch; ++c) dst[c] = frame[std::min(c, in_ch - 1)];
      }
    }
    src = mapped.data();
  }
  if (audio.format.sample_rate == target.sample_rate) {
    if (!mapped.empty()) return mapped;
    return audio.samples;
  }

  const double step = static_cast<double>(audio.format.sample_rate) / target.sample_rate;
  const auto out_frames = static_cast<std::size_t>(std::floor((in_frames - 1) / step)) + 1;
  std::vector<float> out(out_frames * static_cast<std::size_t>(out_ch));
  for (std::size_t f = 0; f < out_frames; ++f) {
    const double pos = f * step;
    const auto i = static_cast<std::size_t>(pos);
    const float frac = static_cast<float>(pos - static_cast<double>(i));
    const std::size_t j = std::min(i + 1, in_frames - 1);
    for (int c = 0; c < out_ch; ++c) {
      const float a = src[i * out_ch + c];
      const float b = src[j * out_ch + c];
      out[f * out_ch + c] = a + (b - a) * frac;
    }
  }
  return out;
}

Result<std::vector<float>> decode_for_output(std::string_view bytes, AudioFormat target) {
  auto decoded = decode_audio(bytes);
  if (!decoded) return fail(decoded.error());
  return convert_audio(*decoded, target);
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
