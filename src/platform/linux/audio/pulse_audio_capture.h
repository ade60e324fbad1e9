#pragma once
// Audio capture through the sound server (libpulse): the server's default source, followed when
// the user picks another, recorded as 32-bit float at the source's own rate and channel count and
// handed on in buffers of 512 frames. A source that records the speakers (a sink's monitor) is no
// microphone: it is not opened, and a stream the server moves onto one (its microphone gone)
// counts as lost, as do a stream the server ends and a server that goes away. Stopping a stream
// never waits on the server. Its news of inputs is pulse_source_watch.h's.
//
// Threads: as the seam says; the handlers run on the stream's own loop thread.

#include <memory>

#include "audio/audio_capture.h"

namespace tamboro {

std::shared_ptr<AudioCapture> make_pulse_audio_capture();

}  // namespace tamboro
