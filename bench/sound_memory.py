"""What the app's memory comes to with big sound files (run through scripts/with-pulseaudio.sh, as
`make bench` does): its resident size (VmRSS) and peak (VmHWM) after starting on a custom folder
of 5.2 GB of WAV files and after three test sounds from it, and after three test sounds of a
21-byte file that the decoder reads as ten minutes of audio. The files are sparse: they take no
room on disk. One line per figure.

Usage: sound_memory.py <path to tamboro>"""

import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

# A MIDI sample dump header that libsndfile reads as ten minutes at 1220 Hz.
SAMPLE_DUMP = bytes.fromhex("f07e00010000100000320000480000000000000000")


def sparse_wav(path, size):
    """A 16-bit stereo 44.1 kHz WAV of `size` bytes whose samples are a hole in the file."""
    data = size - 44
    header = b"RIFF" + struct.pack("<I", size - 8) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" + struct.pack("<I", data)
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(size)


def memory_mb(pid):
    figures = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                figures[key] = int(value.split()[0]) / 1024
    return figures


def settled_memory_mb(pid, quiet=5, limit=300):
    """The memory once its peak has not grown for `quiet` seconds: the sound thread, which no
    request waits for here, has then done what it was asked."""
    figures = memory_mb(pid)
    steady_since = time.monotonic()
    deadline = steady_since + limit
    while time.monotonic() - steady_since < quiet and time.monotonic() < deadline:
        time.sleep(0.5)
        now = memory_mb(pid)
        if now["VmHWM"] > figures["VmHWM"]:
            steady_since = time.monotonic()
        figures = now
    return figures


def ctl(binary, env, *args):
    return subprocess.run([binary, "ctl", *args], env=env, capture_output=True, text=True)


def measure(binary, folder):
    """Starts the app on `folder` as its custom pack; its memory once it has settled, and after
    three test sounds."""
    with tempfile.TemporaryDirectory(prefix="tamboro-memory.") as home:
        config = os.path.join(home, "config", "com.tamboro.desktop")
        runtime = os.path.join(home, "runtime")
        os.makedirs(config)
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"soundMode": {"custom": folder}, "customSoundPath": folder}, f)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime)
        env.pop("DISPLAY", None)  # the app alone, without a window
        app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 300
            while ctl(binary, env, "status").returncode != 0:
                if time.monotonic() > deadline or app.poll() is not None:
                    raise RuntimeError("the app did not come up")
                time.sleep(0.2)
            started = settled_memory_mb(app.pid)
            for _ in range(3):
                ctl(binary, env, "test")
                settled_memory_mb(app.pid)
            played = memory_mb(app.pid)
        finally:
            app.send_signal(signal.SIGTERM)
            app.wait(timeout=60)
        return started, played


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tamboro-sounds.", dir=os.environ.get("TMPDIR")) as d:
        big = os.path.join(d, "big")
        os.makedirs(big)
        for i in range(13):
            sparse_wav(os.path.join(big, f"take-{i:02}.wav"), 400 * 1000 * 1000)
        dump = os.path.join(d, "dump")
        os.makedirs(dump)
        with open(os.path.join(dump, "dump.wav"), "wb") as f:
            f.write(SAMPLE_DUMP)

        started, played = measure(binary, big)
        print(f"custom folder of 5.2 GB, started: RSS {started['VmRSS']:.0f} MB, "
              f"peak {started['VmHWM']:.0f} MB")
        print(f"custom folder of 5.2 GB, after 3 test sounds: RSS {played['VmRSS']:.0f} MB, "
              f"peak {played['VmHWM']:.0f} MB")
        started, played = measure(binary, dump)
        print(f"21-byte file read as ten minutes, started: RSS {started['VmRSS']:.0f} MB, "
              f"peak {started['VmHWM']:.0f} MB")
        print(f"21-byte file read as ten minutes, after 3 test sounds: "
              f"RSS {played['VmRSS']:.0f} MB, peak {played['VmHWM']:.0f} MB")


if __name__ == "__main__":
    main()
