#pragma once
// Hand-built WAV files for the sound tests: the header can claim what a damaged or hostile file
// would, which the encoding libraries refuse to write.

#include <cstdint>
#include <string>

namespace tamboro::testing {

// An 8-bit PCM WAV whose header says `rate` and `channels`, followed by `data_bytes` bytes of
// quiet samples: what a damaged or hostile file may claim, cheaply.
inline std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, std::uint32_t data_bytes) {
  std::string out;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(channels);
  u32(rate);
  u32(rate * channels);  // bytes a second
  u16(channels);         // bytes a frame
  u16(8);                // bits a sample
  out += "data";
  u32(data_bytes);
  out.append(data_bytes, static_cast<char>(0x80));
  return out;
}

}  // namespace tamboro::testing
