#pragma once
// The audio output on the sound server (libpulse): a playback stream on the default sink that
// exists only while the output is open, 32-bit float stereo at the sink's own rate, and one voice
// written on the stream's loop thread as the server asks for more. A volume mixer shows it as
// "Tamboro" with the app's icon, media role "event", named "Slap sound" or "Test sound". Closing
// never waits on the server.
//
// With a playback echo, the loop thread tells it what each sound plays, after every gain, and when
// that reaches the speaker (the server's latency, as the server reports it).
//
// Threads: the sound thread calls it, as the seam says; the voice is mixed on the loop thread.

#include <memory>

#include "audio/audio_output.h"
#include "audio/playback_echo.h"
#include "util/result.h"

namespace tamboro {

// An output on the default sink, closed until its first `open`.
Result<std::shared_ptr<AudioOutput>> open_pulse_audio_output();
// The same, telling `echo` what it plays.
Result<std::shared_ptr<AudioOutput>> open_pulse_audio_output_with_echo(
    std::shared_ptr<PlaybackEcho> echo);

}  // namespace tamboro
