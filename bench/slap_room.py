"""The slap -> sound measurement of the benchmarks (desktop_metrics.py, slap_latency.py): a room
where the microphone and the speaker are two channels of one recording, and the slaps fed into it.

How slap -> sound is measured: the microphone and the speaker are the two halves of one null sink,
"bench_room". The app's default source is the room's left channel (a remap of its monitor) and its
default sink writes into the room's right channel (a remap sink); the slaps reach the left channel
from a pipe source through a loopback, whose delay lies before the point measured. A recording of
the room's monitor then holds the microphone signal and the app's sound side by side, mixed by the
server in the same render passes: the figure is the distance in samples from the slap's onset on
the left to the first sample of sound on the right (any sample a 16-bit output would not render as
silence, so a sound file's own leading silence counts, as a user hears it). Its own error: the
positions are exact to a sample (0.02 ms), but the server renders the room in blocks ahead of real
time and may put a new stream's first samples back into the block it rendered last (a rewind), so
the room's clock follows real time only to within a block. The recording asks for 2 ms blocks,
which bounds the error at about 2 ms (more when a render pass comes late on a loaded machine); the
app's own streams then meet a sound server running with a 2 ms period.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))

from app_processes import LIMIT  # noqa: E402
from sound_stack import (RATE, SOUND_THRESHOLD, Recorder, VirtualMicrophone,  # noqa: E402
                         load_module, pactl, silence, slap, streams, unload_module)

LATENCY_SLAPS = 20


def wait_until(condition, what, limit=LIMIT, step=0.05):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(step)


class SlapRoom:
    """The microphone and the speaker as the two channels of one null sink (see above)."""

    MIC, SPEAKER = "bench_mic", "bench_speaker"

    def __init__(self, folder):
        exact = ("format=float32le", f"rate={RATE}")
        half = ("channels=1", "channel_map=mono", "remix=no")
        self.modules = [
            load_module("module-null-sink", "sink_name=bench_room", "channels=2", *exact),
            load_module("module-remap-sink", "sink_name=bench_slap", "master=bench_room",
                        "master_channel_map=front-left", *half, *exact),
            load_module("module-remap-sink", f"sink_name={self.SPEAKER}", "master=bench_room",
                        "master_channel_map=front-right", *half, *exact),
            load_module("module-remap-source", f"source_name={self.MIC}",
                        "master=bench_room.monitor", "master_channel_map=front-left", *half,
                        *exact),
        ]
        self.feed = VirtualMicrophone(folder, name="bench_feed", default=False)
        self.modules.append(load_module("module-loopback", "source=bench_feed", "sink=bench_slap",
                                        "latency_msec=20", "remix=no"))
        pactl("set-default-source", self.MIC)
        pactl("set-default-sink", self.SPEAKER)
        # A fresh loopback lets nothing through for a moment: slaps go in until one comes out.
        recorder = self.record()
        try:
            wait_until(lambda: self._passes(recorder), "the room to carry a slap", step=0)
        finally:
            recorder.close()

    def _passes(self, recorder):
        since = recorder.mark()
        self.feed.feed(slap())
        try:
            recorder.wait_for_sound(0.5, since)
            return True
        except TimeoutError:
            return False

    def record(self):
        # Its short latency sets the room's render block (see above).
        return Recorder("bench_room.monitor", channels=2, latency_ms=2)

    def close(self):
        pactl("set-default-sink", "tamboro_sink")
        self.feed.close()
        for module in reversed(self.modules):
            unload_module(module)


def slap_latencies(room, app):
    """Slap -> first sound sample (ms), for the slaps that came with the app's output closed and
    for those that came while it was still open from the sound before. The slaps come in pairs:
    one once the output has closed, one 0.2 s after the sound it started has ended."""
    recorder = room.record()
    # The app's sound alone, to wait on.
    speaker = Recorder(f"{room.SPEAKER}.monitor", latency_ms=100)
    output_open = []  # per slap fed, in order

    def playing():
        return bool([s for s in streams("sink-inputs", room.SPEAKER) if s[0] == app.pid])

    def feed_slap():
        output_open.append(playing())
        since = speaker.mark()
        room.feed.feed(slap())
        speaker.wait_for_sound(LIMIT, since)

    try:
        room.feed.feed(silence(0.5))  # past the detector's warm-up
        for _ in range(LATENCY_SLAPS):
            wait_until(lambda: not playing(), "the app to close its output", step=0.1)
            feed_slap()
            wait_until(lambda: speaker.quiet_for(0.2), "the sound to end", step=0.02)
            feed_slap()
        time.sleep(0.5)  # the last sound's start reaches the room's recording
    finally:
        speaker.close()
        recorder.close()
    samples = recorder.samples()
    left, right = samples[0::2], samples[1::2]
    found, index = [], 0
    while index < len(left):
        if abs(left[index]) <= 0.5:
            index += 1
            continue
        onset = index
        latency = None
        # Only where the speaker was silent for 20 ms before the slap: a sound still playing would
        # hide the start of the next.
        if not any(abs(x) > SOUND_THRESHOLD for x in right[max(0, onset - RATE // 50):onset]):
            latency = next(((position - onset) * 1000 / RATE for position in range(onset, len(right))
                            if abs(right[position]) > SOUND_THRESHOLD), None)
        found.append(latency)
        index = onset + RATE // 5  # past this slap's tail
    if len(found) != len(output_open):
        raise SystemExit(f"{len(output_open)} slaps fed, {len(found)} in the recording")
    closed = [ms for ms, was_open in zip(found, output_open) if ms is not None and not was_open]
    opened = [ms for ms, was_open in zip(found, output_open) if ms is not None and was_open]
    return closed, opened
