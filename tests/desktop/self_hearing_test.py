"""The real app hearing its own speaker, as a laptop's microphone does at high volume: the private
sound server's speaker is looped back into the microphone at 0 dB and at -10 dB, together with the
slaps, so that every sound the app plays comes back to it. For each analysis: one slap gives one
sound and one count, even with a sound whose later hits (past the cooldown) are as sharp as a
slap; and a second slap half a second into a decaying sound still counts.

Runs the app headless: scripts/with-pulseaudio.sh python3 self_hearing_test.py <path to tamboro>"""

import array
import contextlib
import json
import math
import os
import random
import sys
import tempfile
import time
import unittest
import wave

from app_processes import LIMIT, AppHome, logged_output, wait_until
from sound_stack import RATE, Recorder, VirtualMicrophone, capturing, silence, slap

TAMBORO = None
ANALYSES = ["classic", "strict", "smart"]
LEVELS = [("0 dB", 1.0), ("-10 dB", 10 ** (-10 / 20))]
TRIGGER = "MicDetector: TRIGGER!"
# Each analysis starts wary of a room it has not heard yet: its noise floor comes down to the
# room's over several seconds (the strict one's halves every 4.6 s). The first slap comes once the
# app listens as it does after a while.
QUIET_START = 6.0


def hit(samples, at, seconds, decay, seed):
    """Adds a sharp hit at `at` seconds: broadband noise at 0.95 of full scale dying away with the
    `decay` time constant."""
    noise = random.Random(seed)
    start = int(at * RATE)
    for n in range(int(seconds * RATE)):
        samples[start + n] += 0.95 * noise.uniform(-1, 1) * math.exp(-n / (decay * RATE))


def rattle():
    """Two seconds with a hit at 0, 0.8 and 1.6 s: each later hit comes past the default cooldown
    (750 ms) and is as sharp as a slap, and loud enough to be one even 10 dB down."""
    samples = [0.0] * (2 * RATE)
    for i, at in enumerate([0.0, 0.8, 1.6]):
        hit(samples, at, 0.25, 0.040, seed=i)
    return samples


def decaying():
    """One hit dying away over a second and a half (80 ms time constant)."""
    samples = [0.0] * int(1.5 * RATE)
    hit(samples, 0.0, 1.5, 0.080, seed=5)
    return samples


def write_wav(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(array.array("h", (int(max(-1, min(1, s)) * 32767) for s in samples)))


class EchoingMicrophone(VirtualMicrophone):
    """The virtual microphone, hearing the speaker as well: what the speaker's monitor records is
    added at `gain` to what is fed, as soon as it has been recorded (a few tens of milliseconds
    late, as a loopback is). Should the feed fall behind (a busy machine), what the speaker played
    more than BEHIND ago is dropped, so that the microphone never hears it late. (The sound
    server's loopback module would need a null sink and a remapped monitor, as the app refuses a
    monitor; that chain passed nothing for seconds at a time here.)"""

    BEHIND = 0.1  # seconds

    def __init__(self, folder, gain):
        self.gain = gain
        self.speaker = None
        self.mixed = 0  # bytes of the speaker's recording already heard
        super().__init__(folder)
        # Only now: a new default source takes the recordings already open along.
        self.speaker = Recorder()

    def _feed(self):
        size = 4 * self.CHUNK
        next_time = time.monotonic()
        while self.running:
            with self.lock:
                chunk = bytes(self.pending[:size])
                del self.pending[:size]
                if not self.pending:
                    self.lock.notify_all()
            samples = array.array("f", chunk + bytes(size - len(chunk)))
            speaker = self.speaker
            with speaker.changed if speaker else contextlib.nullcontext():
                data = speaker.data if speaker else b""
                self.mixed = max(self.mixed, (len(data) - int(4 * RATE * self.BEHIND)) // 4 * 4)
                whole = min(len(data) - self.mixed, size) // 4 * 4
                echo = array.array("f", bytes(data[self.mixed:self.mixed + whole]))
            self.mixed += 4 * len(echo)
            for i, x in enumerate(echo):
                samples[i] += self.gain * x
            try:
                os.write(self.fd, samples.tobytes())
            except OSError:
                return
            next_time += self.CHUNK / RATE
            time.sleep(max(0.0, next_time - time.monotonic()))

    def close(self):
        super().close()
        if self.speaker:
            self.speaker.close()


def hits(samples, threshold=0.05):
    """How many times the recording goes loud after at least 300 ms of near silence. The sound's
    hits are 800 ms apart; a shorter gap inside one (a late render pass on a busy machine) does not
    make it two."""
    window = RATE // 200  # 5 ms
    quiet_windows, count = 60, 0
    for start in range(0, len(samples) - window + 1, window):
        peak = max(abs(x) for x in samples[start:start + window])
        if peak > threshold and quiet_windows >= 60:
            count += 1
        quiet_windows = quiet_windows + 1 if peak < 0.01 else 0
    return count


class SelfHearingTest(unittest.TestCase):
    def microphone(self, gain):
        folder = tempfile.TemporaryDirectory(prefix="tamboro-mic.")
        self.addCleanup(folder.cleanup)
        mic = EchoingMicrophone(folder.name, gain)
        self.addCleanup(mic.close)
        return mic

    @contextlib.contextmanager
    def app(self, analysis, cooldown_ms, sound):
        """The app with `sound` as its only sound and detection on, once it records the
        microphone; a recorder of the speaker; and the slap count. All ended on the way out."""
        home = AppHome("tamboro-echo.")
        folder = os.path.join(home.path, "sounds")
        os.makedirs(folder)
        write_wav(os.path.join(folder, "ours.wav"), sound)
        os.makedirs(home.config)
        with open(home.settings_file, "w") as f:
            json.dump({"enabled": True, "sensitivity": 0.075, "cooldownMs": cooldown_ms,
                       "volume": 1.0, "soundMode": {"custom": folder}, "customSoundPath": folder,
                       "micAnalysis": analysis}, f)
        env = dict(home.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        app = home.launch(TAMBORO, env=env)
        speaker = None
        try:
            wait_until(lambda: capturing(app.pid, "tamboro_mic"), "detection to record the microphone")
            speaker = Recorder()

            def count():
                try:
                    with open(home.count_file) as f:
                        return f.read().strip()
                except FileNotFoundError:
                    return None
            yield app, speaker, count
        finally:
            if speaker:
                speaker.close()
            app.terminate()
            app.wait(timeout=LIMIT)
            app.log.close()
            home.close()

    def wait_for_sound(self, app, speaker):
        try:
            speaker.wait_for_sound(LIMIT)
        except TimeoutError:
            self.fail("no sound played:\n" + logged_output(app))

    def settle(self, app, speaker, slaps):
        """Waits until the speaker has been quiet for a second, or more than `slaps` slaps were
        heard (the app hearing itself keeps its speaker going); the slaps heard."""
        triggers = lambda: logged_output(app).count(TRIGGER)
        wait_until(lambda: triggers() > slaps or speaker.quiet_for(1.0), "the speaker to go quiet")
        return triggers()

    def test_one_slap_gives_one_sound_and_one_count(self):
        for level, gain in LEVELS:
            mic = self.microphone(gain)
            for analysis in ANALYSES:
                with self.subTest(level=level, analysis=analysis), \
                        self.app(analysis, 750, rattle()) as (app, speaker, count):
                    mic.feed(silence(QUIET_START))
                    mic.feed(slap())
                    self.wait_for_sound(app, speaker)
                    self.assertEqual(self.settle(app, speaker, 1), 1, logged_output(app))
                    wait_until(lambda: count() == "1", "slap_count.txt to read 1")
                    self.assertEqual(hits(speaker.samples()), 3, "one sound: its three hits")
            mic.close()

    def test_a_slap_during_a_decaying_sound_counts(self):
        for level, gain in LEVELS:
            mic = self.microphone(gain)
            for analysis in ANALYSES:
                with self.subTest(level=level, analysis=analysis), \
                        self.app(analysis, 200, decaying()) as (app, speaker, count):
                    mic.feed(silence(QUIET_START))
                    mic.feed(slap())
                    self.wait_for_sound(app, speaker)
                    # Half a second into the sound as the speaker plays it (the microphone hears
                    # the slap a little later still).
                    mic.feed(silence(0.45))
                    mic.feed(slap())
                    self.assertEqual(self.settle(app, speaker, 2), 2, logged_output(app))
                    wait_until(lambda: count() == "2", "slap_count.txt to read 2")
            mic.close()


if __name__ == "__main__":
    TAMBORO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
