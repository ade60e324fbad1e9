#include "sounds/builtin_sounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "audio/decoder.h"

namespace tamboro {
namespace {

double rms_db(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(samples.size(), 1)));
}

// The sounds of a pack are brought to one loudness when they are made, so a sound that missed it
// (a whisper among shouts, or the reverse) stands out here.
TEST(BuiltinSounds, EachPackIsAtOneLoudness) {
  struct Range {
    double quietest = 0;
    double loudest = 0;
    std::string quietest_name;
    std::string loudest_name;
  };
  std::map<SoundMode::Kind, Range> packs;
  for (const BuiltinSound& sound : builtin_sounds()) {
    auto decoded = decode_audio(sound.bytes);
    ASSERT_TRUE(decoded) << sound.name << ": " << decoded.error();
    const double level = rms_db(decoded->samples);
    EXPECT_GT(level, -30.0) << sound.name << " is nearly silent";
    Range& range = packs[sound.pack];
    if (range.quietest_name.empty() || level < range.quietest) {
      range.quietest = level;
      range.quietest_name = sound.name;
    }
    if (range.loudest_name.empty() || level > range.loudest) {
      range.loudest = level;
      range.loudest_name = sound.name;
    }
  }
  ASSERT_EQ(packs.size(), 6u);
  for (const auto& [pack, range] : packs) {
    EXPECT_LE(range.loudest - range.quietest, 3.0)
        << range.quietest_name << " at " << range.quietest << " dB, " << range.loudest_name
        << " at " << range.loudest << " dB";
  }
}

}  // namespace
}  // namespace tamboro
