// A play's decoding of any bytes: the first byte picks the output's format, the rest is the file.
// The sound is decoded and drained as the output would, for up to a second of output; the
// ring never holds more than its capacity, and whatever the file claims, a play holds no more.
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/streamed_sound.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  using tamboro::fuzz::check;
  if (size < 1) return 0;
  constexpr std::array<int, 6> kRates = {8000, 22050, 44100, 48000, 96000, 192000};
  constexpr std::array<int, 4> kChannels = {1, 2, 6, 8};
  const tamboro::AudioFormat format{kRates[data[0] % kRates.size()],
                                    kChannels[(data[0] / kRates.size()) % kChannels.size()]};
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto sound = tamboro::StreamedSound::start(tamboro::SoundSource(bytes), format, 500ms, 100ms);
  if (!sound) return 0;
  const std::size_t capacity = sound->ring()->capacity();
  check(capacity <= static_cast<std::size_t>(format.sample_rate * format.channels),
        "a play holds at most a second of output");
  // A second of output at most, so that one input stays quick: twice what is decoded ahead.
  const std::size_t most = static_cast<std::size_t>(format.sample_rate * format.channels);
  std::vector<float> out(capacity);
  std::size_t played = 0;
  while (played < most) {
    check(sound->ring()->buffered() <= capacity, "the ring holds no more than its capacity");
    played += sound->ring()->read(out.data(), out.size());
    if (sound->decoded_all() && sound->ring()->drained()) break;
    if (!sound->fill()) break;
  }
  return 0;
}
