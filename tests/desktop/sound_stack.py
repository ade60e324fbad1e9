"""The sound side of the private desktop (scripts/with-pulseaudio.sh or scripts/with-pipewire.sh):
a virtual microphone fed at the pace of a real one, a synthetic slap to feed it, a recorder of a
source (the speaker's monitor), and the streams the app has open at the sound server, and every
stream that opens while a test runs. Standard library and pactl/parec only."""

import array
import fcntl
import math
import os
import random
import re
import subprocess
import threading
import time

RATE = 48000
SPEAKER_MONITOR = "tamboro_sink.monitor"  # the private server's default output, recorded
F_SETPIPE_SZ = 1031
SOUND_THRESHOLD = 2.0**-15  # a sample a 16-bit output would not render as silence


def pactl(*args):
    return subprocess.run(["pactl", *args], capture_output=True, text=True, check=True).stdout


def load_module(name, *args):
    return pactl("load-module", name, *args).strip()


def unload_module(module):
    subprocess.run(["pactl", "unload-module", module], capture_output=True)


def slap(rate=RATE):
    """A hand on the laptop as a microphone hears it: a sharp attack at 0.9 of full scale, then
    broadband noise decaying with a 5 ms time constant, 40 ms long. Over one 512-frame buffer
    its rms is about 0.25 and its crest about 3.6, well past what the detector needs at the default
    sensitivity right after a start (rms above 0.075 x 1.95 = 0.146, crest above 1.8) wherever the
    buffer boundaries fall. The same samples every time."""
    noise = random.Random(14)
    samples = array.array("f", [0.9])
    for n in range(1, int(0.040 * rate)):
        samples.append(0.9 * noise.uniform(-1, 1) * math.exp(-n / (0.005 * rate)))
    return samples


def silence(seconds, rate=RATE):
    return array.array("f", bytes(4 * int(seconds * rate)))


class VirtualMicrophone:
    """A pipe source (mono, 32-bit float) fed without a break at the pace of a real microphone:
    silence, and whatever is handed to feed() in its place, in order."""

    CHUNK = RATE // 100  # 10 ms
    LEAD = 2048  # frames, 43 ms

    def __init__(self, folder, name="tamboro_mic", default=True):
        self.name = name
        fifo = os.path.join(folder, f"{name}.fifo")
        self.module = load_module("module-pipe-source", f"source_name={name}", f"file={fifo}",
                                  "format=float32le", f"rate={RATE}", "channels=1")
        if default:
            pactl("set-default-source", name)
        self.fd = os.open(fifo, os.O_WRONLY)
        # A short pipe: what waits in it is a delay that a full default pipe (64 KiB, a third of
        # a second) would make long. PulseAudio reads the pipe as it fills; PipeWire takes a
        # graph cycle's worth (up to 1024 frames) at each cycle and fills what the pipe lacks with
        # silence, so the feed starts LEAD frames ahead, which stay in the pipe there.
        fcntl.fcntl(self.fd, F_SETPIPE_SZ, 4 * 2 * self.LEAD)
        self.pending = bytearray(4 * self.LEAD)
        self.lock = threading.Condition()
        self.running = True
        self.thread = threading.Thread(target=self._feed, daemon=True)
        self.thread.start()

    def feed(self, samples):
        """Queues samples to follow what is queued already; they replace silence."""
        with self.lock:
            self.pending += samples.tobytes()

    def wait_fed(self, limit=30):
        """Returns once everything queued has gone into the pipe."""
        with self.lock:
            if not self.lock.wait_for(lambda: not self.pending, limit):
                raise TimeoutError("the microphone was not fed")

    def _feed(self):
        size = 4 * self.CHUNK
        next_time = time.monotonic()
        while self.running:
            with self.lock:
                chunk = bytes(self.pending[:size])
                del self.pending[:size]
                if not self.pending:
                    self.lock.notify_all()
            chunk += bytes(size - len(chunk))
            try:
                os.write(self.fd, chunk)
            except OSError:
                return
            # On time on average: a late wake-up is made up by writing the next chunk at once.
            next_time += self.CHUNK / RATE
            time.sleep(max(0.0, next_time - time.monotonic()))

    def close(self):
        """Unplugs the microphone; closing twice does nothing."""
        if self.fd is None:
            return
        self.running = False
        unload_module(self.module)
        self.thread.join(timeout=10)
        os.close(self.fd)
        self.fd = None


class Recorder:
    """Records a source (32-bit float) from now on with parec, on a thread of its own."""

    def __init__(self, source=SPEAKER_MONITOR, channels=1, latency_ms=10):
        self.source = source
        self.channels = channels
        self.data = bytearray()
        self.changed = threading.Condition()
        self.process = subprocess.Popen(
            ["parec", f"--device={source}", "--raw", "--format=float32le", f"--rate={RATE}",
             f"--channels={channels}", f"--latency-msec={latency_ms}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            block = self.process.stdout.read1(65536)
            if not block:
                return
            with self.changed:
                self.data += block
                self.changed.notify_all()

    def samples(self):
        """Every sample so far, the channels interleaved."""
        with self.changed:
            whole = len(self.data) // (4 * self.channels) * 4 * self.channels
            return array.array("f", bytes(self.data[:whole]))

    def quiet_for(self, seconds):
        """Whether the last `seconds` of the recording hold no sound (and that much has come)."""
        size = 4 * self.channels * int(seconds * RATE)
        with self.changed:
            if len(self.data) < size:
                return False
            return not self._loud_from(len(self.data) // 4 * 4 - size)

    def heard_sound(self):
        with self.changed:
            return self._loud_from(0)

    def _loud_from(self, offset):
        part = array.array("f", bytes(self.data[offset: len(self.data) // 4 * 4]))
        return any(abs(x) > SOUND_THRESHOLD for x in part)

    def mark(self):
        """Where the recording stands now, for wait_for_sound()."""
        with self.changed:
            return len(self.data) // 4 * 4

    def wait_for_sound(self, limit, since=0):
        """Waits until a sample of sound arrives (after `since`, a mark())."""
        deadline = time.monotonic() + limit
        checked = since
        with self.changed:
            while not self._loud_from(checked):
                checked = len(self.data) // 4 * 4
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise TimeoutError(f"no sound reached {self.source}")
                self.changed.wait(left)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.thread.join(timeout=10)
        self.process.stdout.close()


def streams(kind, device):
    """The streams of `kind` ("source-outputs" or "sink-inputs") on the named source or sink: one
    (process id, corked) pair each."""
    index = None
    for line in pactl("list", "short", "sources" if kind == "source-outputs" else "sinks")\
            .splitlines():
        fields = line.split("\t")
        if fields[1] == device:
            index = fields[0]
    if index is None:
        return []
    field = "Source:" if kind == "source-outputs" else "Sink:"
    found = []
    for block in pactl("list", kind).split("\n\n"):
        lines = [line.strip() for line in block.splitlines()]
        if f"{field} {index}" not in lines:
            continue
        pid = next((int(line.split('"')[1]) for line in lines
                    if line.startswith("application.process.id = ")), None)
        found.append((pid, "Corked: yes" in lines))
    return found


def capturing(pid, microphone):
    """Whether process `pid` records the microphone now (a stream that is open and not paused)."""
    return (pid, False) in streams("source-outputs", microphone)


PROPERTY = re.compile(r'^\s+([\w.-]+) = "(.*)"$')


def stream_properties(kind):
    """Every stream of `kind` ("sink-inputs" or "source-outputs") at the server now: its index and
    its properties."""
    found = {}
    for block in pactl("list", kind).split("\n\n"):
        lines = block.splitlines()
        if not lines or "#" not in lines[0]:
            continue
        index = int(lines[0].rsplit("#", 1)[1])
        found[index] = dict(m.groups() for m in map(PROPERTY.match, lines) if m)
    return found


class StreamWatch:
    """Every playback and recording stream that opens at the server from now on (and those open
    already), with its properties as they were while it was open, gathered on a thread of its own
    from `pactl subscribe`. A stream is listed as it opens, so one that lives a moment is caught
    too."""

    KINDS = {"sink-input": "sink-inputs", "source-output": "source-outputs"}

    def __init__(self):
        self.seen = {}  # (kind, index) -> properties
        self.lock = threading.Lock()
        self.process = subprocess.Popen(["pactl", "subscribe"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        for kind in self.KINDS:
            self._gather(kind)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            match = re.match(r"Event '(?:new|change)' on (sink-input|source-output) #", line)
            if match:
                self._gather(match.group(1))

    def _gather(self, kind):
        try:
            now = stream_properties(self.KINDS[kind])
        except subprocess.CalledProcessError:
            return  # the server went; nothing more opens there
        with self.lock:
            for index, properties in now.items():
                self.seen[(kind, index)] = properties

    def of_processes(self, pids):
        """The streams seen so far that these processes opened: (kind, properties) pairs."""
        pids = {str(pid) for pid in pids}
        with self.lock:
            return [(kind, properties) for (kind, _), properties in sorted(self.seen.items())
                    if properties.get("application.process.id") in pids]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.thread.join(timeout=10)
        self.process.stdout.close()
