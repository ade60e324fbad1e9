#include "audio/decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target = r->position + offset;
  if (whence == SEEK_END) target = size + offset;
  if (target < 0 || target > size) return -1;
  r->position = target;
  return target;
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

}  // namespace

Result<DecodedAudio> decode_audio(std::string_view bytes) {
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  MemoryReader reader{bytes, 0};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &reader);
  if (!file) return fail(sf_strerror(nullptr));
  SndfileCloser closer(file);
  if (info.channels <= 0 || info.samplerate <= 0) return fail("no audio channels");

  DecodedAudio out;
  out.format = AudioFormat{info.samplerate, info.channels};
  // The frame count of compressed formats may be an estimate: read until the end instead.
  if (info.frames > 0 && info.frames < (sf_count_t{1} << 28)) {
    out.samples.reserve(static_cast<std::size_t>(info.frames * info.channels));
  }
  constexpr sf_count_t kChunkFrames = 8192;
  std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames * info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_float(file, chunk.data(), kChunkFrames);
    if (got <= 0) break;
    out.samples.insert(out.samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) return fail(sf_strerror(file));
  if (out.samples.empty()) return fail("no audio frames");
  return out;
}

std::vector<float> convert_audio(const DecodedAudio& audio, AudioFormat target) {
  const std::size_t in_frames = audio.frames();
  const int in_ch = audio.format.channels;
  const int out_ch = target.channels;
  if (in_frames == 0 || in_ch <= 0 || out_ch <= 0 || target.sample_rate <= 0) return {};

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
