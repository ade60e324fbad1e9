#pragma once
// Writes interleaved float samples as an audio file through libsndfile, for tests that need real
// recordings in a given container and sample format.

#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace tamboro::testing {

// `format` is a libsndfile format, e.g. SF_FORMAT_WAV | SF_FORMAT_PCM_16. Fails the test (and
// returns false) when the file cannot be written whole.
bool write_audio_file(const std::filesystem::path& path, const std::vector<float>& samples,
                      int channels, int sample_rate, int format);

}  // namespace tamboro::testing
