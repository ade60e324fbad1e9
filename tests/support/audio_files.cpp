/*
 * Turns a vector of floats into a file on disk in a single libsndfile write.
 */
#include "support/audio_files.h"

#include <gtest/gtest.h>

namespace tamboro::testing {

bool write_audio_file(const std::filesystem::path& path, const std::vector<float>& samples,
                      int channels, int sample_rate, int format) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    // With no handle to ask, the null argument makes libsndfile report why the last open failed.
    ADD_FAILURE() << "cannot write " << path << ": " << sf_strerror(nullptr);
    return false;
  }
  // libsndfile counts frames here: 6 samples in 2 channels make 3.
  const auto frames = static_cast<sf_count_t>(samples.size() / channels);
  const bool whole = sf_writef_float(file, samples.data(), frames) == frames;
  sf_close(file);
  if (!whole) ADD_FAILURE() << "short write to " << path;
  return whole;
}

}  // namespace tamboro::testing
