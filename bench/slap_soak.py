"""A long run of slaps. The app runs alone (no window) on a private sound server (run through
scripts/with-pulseaudio.sh), slapped through a virtual microphone about every 1.5 s for the
minutes asked. Three counts are compared:

- sent: the slaps fed to the microphone;
- counted: slapCount as `tamboro ctl status --json` reports it, read after each slap until the
  slap shows (at most 2 s) and once at the end;
- heard: the answers the speaker played, from a recording of its monitor. An answer is a sound
  that starts after at least 250 ms of silence, within 1 s of a slap being fed (or a moment
  before, see EARLY) and before the next slap. The pack is "pain": its sounds are the shortest
  built in (audible for under 0.8 s, with no pause inside longer than 40 ms), so each answer has
  ended well before the next slap and stands apart in the recording. (A longer sound would be cut
  by the next one, which leaves no silence to tell the two apart.) A slap answered twice or not at
  all, and a sound that follows no slap, are failures.

Every minute the app's resident memory, threads and open files are read from /proc. At the end
the app is ended with `tamboro ctl quit`, which must exit 0 and leave slap_count.txt at the last
count. Prints one line per figure and the failures; exits 1 when the app died or the counted or
heard slaps differ from those sent by more than 1 %.

Usage: slap_soak.py <path to tamboro> [minutes, default 20] [--analysis smart|strict|classic]"""

import argparse
import array
import json
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))

from app_processes import LIMIT, AppHome, logged_output, wait_until  # noqa: E402
from sound_stack import (RATE, SOUND_THRESHOLD, Recorder, VirtualMicrophone,  # noqa: E402
                         capturing, slap)

INTERVAL = 1.5  # seconds between slaps, on average
JITTER = 0.2  # seconds either way; never so much that an answer runs into the next slap
COOLDOWN_MS = 300
VOLUME = 0.8
PACK = "pain"
# Each analysis distrusts a room it has not heard yet; its noise floor settles over seconds (the
# strict one's halves every 4.6 s). The first slap waits for a settled detector, as a user's does.
QUIET_START = 6.0
COUNTED_WITHIN = 2.0  # seconds from a slap to its count in `ctl status`
FIRST_READ = 0.5  # seconds after a slap: the count shows well before, so one read mostly does
READ_AGAIN = 0.25
HEARD_WITHIN = RATE  # frames from a slap to the start of its answer
# The recording may show an answer a little before the frame it had reached when the slap was fed:
# it arrives in blocks, and the server puts a new stream's first samples back into the block it
# rendered last. An answer ends over 0.4 s before the next slap, so starting early costs nothing.
EARLY = RATE // 5
WINDOW = RATE // 200  # 5 ms, the step of the recording's analysis
QUIET_BEFORE = 50  # windows (250 ms) of silence before a sound starts; pauses inside a pain sound
#                    last 40 ms at most, and two answers are over half a second apart
SAMPLE_EVERY = 60.0  # seconds between readings of /proc
TOLERANCE = 0.01
SHOWN_FAILURES = 30


class Speaker(Recorder):
    """The speaker's monitor, analysed as it comes and forgotten once analysed: an hour's
    recording would be 700 MB. Positions are frames from the start of the recording."""

    def __init__(self):
        self.dropped = 0  # frames analysed and let go
        self.quiet = QUIET_BEFORE  # windows of silence just before what is left
        self.onsets = []  # frames where a sound started
        # A 50 ms block is plenty for the windows below and wakes parec five times less often.
        super().__init__(latency_ms=50)

    def position(self):
        """The frame the recording has reached."""
        with self.changed:
            return self.dropped + len(self.data) // 4

    def analyse(self):
        """Finds the sounds that start in what has come since the last call; returns the frame
        reached."""
        with self.changed:
            whole = len(self.data) // (4 * WINDOW) * 4 * WINDOW
            samples = array.array("f", bytes(self.data[:whole]))
            del self.data[:whole]
        for start in range(0, len(samples), WINDOW):
            part = samples[start:start + WINDOW]
            if max(part) > SOUND_THRESHOLD or -min(part) > SOUND_THRESHOLD:
                if self.quiet >= QUIET_BEFORE:
                    self.onsets.append(self.dropped + start)
                self.quiet = 0
            else:
                self.quiet += 1
        self.dropped += len(samples)
        return self.dropped


def proc_figures(pid):
    """(resident KB, threads, open files) of a live process."""
    figures = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            figures[key] = value.split()
    return int(figures["VmRSS"][0]), int(figures["Threads"][0]), len(os.listdir(f"/proc/{pid}/fd"))


def slope_per_hour(points):
    """The least-squares slope of (seconds, value) points, per hour; None for fewer than two."""
    if len(points) < 2:
        return None
    mean_t = sum(t for t, _ in points) / len(points)
    mean_v = sum(v for _, v in points) / len(points)
    spread = sum((t - mean_t) ** 2 for t, _ in points)
    if spread == 0:
        return None
    return 3600 * sum((t - mean_t) * (v - mean_v) for t, v in points) / spread


class Soak:
    def __init__(self, binary, home, app, mic, speaker):
        self.binary, self.home, self.app, self.mic, self.speaker = binary, home, app, mic, speaker
        self.failures = []
        self.slaps = []  # (monotonic time fed, recording frame then)
        self.waiting = {}  # slap index -> time of its next count read
        self.missed = 0  # slaps given up on: the count runs that much behind the slaps
        self.count, self.base = None, 0
        self.samples = []  # (seconds since the start, RSS KB, threads, fds)
        self.started = time.monotonic()
        self.died = False
        self.too_many_reported = False

    def ctl(self, *args):
        return subprocess.run([self.binary, "ctl", *args], env=self.home.env, capture_output=True,
                              text=True, timeout=LIMIT)

    def status(self):
        done = self.ctl("status", "--json")
        if done.returncode != 0:
            return None
        return json.loads(done.stdout)

    def read_count(self):
        status = self.status()
        if status is None:
            return None
        self.count = status["slapCount"] - self.base
        if self.count > len(self.slaps) and not self.too_many_reported:
            self.too_many_reported = True
            self.failures.append(f"{self.count} slaps counted after {len(self.slaps)} sent")
        return self.count

    def alive(self):
        if self.died:
            return False
        if self.app.poll() is not None:
            self.died = True
            self.failures.append(f"the app died after {len(self.slaps)} slaps, exit status "
                                 f"{self.app.returncode}; its last words: "
                                 f"{logged_output(self.app).strip()[-300:]!r}")
        return not self.died

    def sample(self):
        try:
            rss, threads, fds = proc_figures(self.app.pid)
        except (OSError, KeyError):
            return
        self.samples.append((time.monotonic() - self.started, rss, threads, fds))

    def check_counts(self, now):
        """Reads the count when a slap waits for it; a slap still not counted when its time is up
        is a failure (and the count is expected to run that much behind from then on)."""
        if not self.waiting or min(self.waiting.values()) > now:
            return
        count = self.read_count()
        now = time.monotonic()
        for index in sorted(self.waiting):
            fed = self.slaps[index][0]
            if count is not None and count > index - self.missed:
                del self.waiting[index]
            elif now >= fed + COUNTED_WITHIN:
                del self.waiting[index]
                self.missed += 1
                self.failures.append(f"slap {index + 1} (at {fed - self.started:.1f} s) not "
                                     f"counted within {COUNTED_WITHIN:g} s (count {count})")
            else:
                self.waiting[index] = min(now + READ_AGAIN, fed + COUNTED_WITHIN)

    def run(self, seconds, seed=1):
        chooser = random.Random(seed)
        next_slap = next_sample = time.monotonic()
        end = self.started + seconds
        while self.alive():
            now = time.monotonic()
            if now >= next_sample:
                self.sample()
                next_sample += SAMPLE_EVERY
            if now >= end:
                if not self.waiting:
                    break
            elif now >= next_slap:
                self.slaps.append((now, self.speaker.position()))
                self.mic.feed(slap())
                self.waiting[len(self.slaps) - 1] = now + FIRST_READ
                next_slap += INTERVAL + chooser.uniform(-JITTER, JITTER)
            self.check_counts(now)
            self.speaker.analyse()
            time.sleep(0.02)
        # The last slap's answer has its full time to start, and a little more for what the
        # server still holds.
        if self.slaps:
            last = self.slaps[-1][1] + HEARD_WITHIN + RATE // 4
            deadline = time.monotonic() + LIMIT
            while self.speaker.position() < last and time.monotonic() < deadline:
                time.sleep(0.05)
        self.speaker.analyse()

    def heard(self):
        """Answers per slap and the sounds that followed no slap."""
        per_slap = [0] * len(self.slaps)
        stray = 0
        frames = [frame for _, frame in self.slaps]
        for onset in self.speaker.onsets:
            index = next((i for i in reversed(range(len(frames))) if frames[i] - EARLY <= onset),
                         None)
            if index is None:
                stray += 1
                continue
            close = frames[index] + HEARD_WITHIN
            if index + 1 < len(frames):
                close = min(close, frames[index + 1] - EARLY)
            if onset < close:
                per_slap[index] += 1
            else:
                stray += 1
        for index, answers in enumerate(per_slap):
            if answers != 1:
                at = self.slaps[index][0] - self.started
                self.failures.append(f"slap {index + 1} (at {at:.1f} s): {answers} sounds "
                                     f"within {HEARD_WITHIN / RATE:g} s")
        if stray:
            self.failures.append(f"{stray} sounds followed no slap within "
                                 f"{HEARD_WITHIN / RATE:g} s")
        return sum(per_slap), stray


def figure(name, values, unit=""):
    if not values:
        return f"{name}: no sample"
    return (f"{name}: first {values[0]}{unit}, last {values[-1]}{unit}, max {max(values)}{unit} "
            f"over {len(values)} samples")


def main():
    parser = argparse.ArgumentParser(description="Slaps for minutes on end; counts what comes "
                                     "of them and watches the app's memory, threads and files.")
    parser.add_argument("binary")
    parser.add_argument("minutes", nargs="?", type=float, default=20.0)
    parser.add_argument("--analysis", choices=["smart", "strict", "classic"], default="smart")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)

    home = AppHome("tamboro-slap-soak.")
    os.makedirs(home.config)
    with open(home.settings_file, "w") as f:
        json.dump({"enabled": True, "detectionMode": "microphone", "micAnalysis": options.analysis,
                   "cooldownMs": COOLDOWN_MS, "volume": VOLUME, "soundMode": PACK}, f)
    home.env.pop("DISPLAY", None)
    home.env.pop("WAYLAND_DISPLAY", None)
    mic = VirtualMicrophone(home.path)
    speaker = None
    app = None
    try:
        # Only now: a new default source takes the recordings already open along.
        speaker = Speaker()
        app = home.launch(binary)
        wait_until(lambda: capturing(app.pid, mic.name) or app.poll() is not None,
                   "detection to record the microphone")
        soak = Soak(binary, home, app, mic, speaker)
        if soak.alive():
            time.sleep(QUIET_START)
            status = soak.status()
            if status is None:
                soak.failures.append("`ctl status` did not answer at the start")
            else:
                soak.base = status["slapCount"]
                if status.get("micAnalysis") != options.analysis:
                    soak.failures.append(f"the app runs the {status.get('micAnalysis')} analysis, "
                                         f"not {options.analysis}")
            soak.started = time.monotonic()
            soak.run(60 * options.minutes)
        duration = time.monotonic() - soak.started
        heard, stray = soak.heard()
        counted = soak.read_count() if soak.alive() else soak.count
        if soak.alive():
            soak.sample()
            quit_ = soak.ctl("quit")
            try:
                app.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                soak.failures.append(f"the app still runs {LIMIT} s after `ctl quit`")
                app.kill()
                app.wait(timeout=LIMIT)
            if quit_.returncode != 0:
                soak.failures.append(f"`ctl quit` exited {quit_.returncode}: "
                                     f"{quit_.stderr.strip()!r}")
            if app.returncode != 0:
                soak.failures.append(f"the app exited {app.returncode} on `ctl quit`")
            try:
                with open(home.count_file) as f:
                    stored = int(f.read())
                if counted is not None and stored != counted + soak.base:
                    soak.failures.append(f"slap_count.txt reads {stored}, the last count was "
                                         f"{counted + soak.base}")
            except (OSError, ValueError) as e:
                soak.failures.append(f"slap_count.txt is no number: {e}")
        app.log.close()
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait(timeout=LIMIT)
        if speaker:
            speaker.close()
        mic.close()
        home.close()

    sent = len(soak.slaps)
    rss = [s[1] for s in soak.samples]
    change = slope_per_hour([(s[0], s[1]) for s in soak.samples])
    print(f"duration: {duration / 60:.1f} min, {options.analysis} analysis, "
          f"one slap every {INTERVAL:g} s +- {JITTER:g} s")
    print(f"slaps sent: {sent}")
    print(f"slaps counted: {counted if counted is not None else 'no answer'}")
    print(f"slaps heard: {heard} (and {stray} sounds after no slap)")
    print(figure("RSS", rss, " KB"))
    print("RSS change: " + (f"{change:+.0f} KB/h (least squares)" if change is not None
                            else "no figure (fewer than two samples)"))
    # Start-up growth (allocator arenas, the first sounds decoded) shows in the first minutes; a
    # leak goes on in the second half too.
    later = soak.samples[len(soak.samples) // 2:]
    later_change = slope_per_hour([(s[0], s[1]) for s in later])
    print("RSS change, second half: " + (f"{later_change:+.0f} KB/h (least squares)"
                                         if later_change is not None else "no figure"))
    print("RSS samples: " + " ".join(str(kb) for kb in rss) + " KB")
    print(figure("threads", [s[2] for s in soak.samples]))
    print(figure("open fds", [s[3] for s in soak.samples]))
    shown = soak.failures[:SHOWN_FAILURES]
    print(f"failures: {len(soak.failures)}")
    for failure in shown:
        print("FAIL", failure)
    if len(soak.failures) > len(shown):
        print(f"FAIL ... and {len(soak.failures) - len(shown)} more")
    off = lambda n: n is None or abs(n - sent) > TOLERANCE * sent  # noqa: E731
    return 1 if soak.died or off(counted) or off(heard) else 0


if __name__ == "__main__":
    sys.exit(main())
