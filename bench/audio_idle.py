"""What the app costs at rest on a private sound server (run through scripts/with-pulseaudio.sh,
as `make bench` does): the CPU it uses over 20 s with detection off and nothing playing, and with
detection on and a virtual microphone delivering silence; and whether a playback stream stays open
at the sound server at rest. One line per figure.

Usage: audio_idle.py <path to tamboro> [seconds]"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))

from sound_stack import VirtualMicrophone  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def playback_streams():
    out = subprocess.run(["pactl", "list", "short", "sink-inputs"], capture_output=True, text=True)
    return len(out.stdout.splitlines())


def measure(binary, enabled, seconds):
    with tempfile.TemporaryDirectory(prefix="tamboro-idle.") as home:
        config = os.path.join(home, "config", "com.tamboro.desktop")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"enabled": enabled, "detectionMode": "microphone"}, f)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"))
        env.pop("DISPLAY", None)  # the app alone, without a window
        mic = VirtualMicrophone(home) if enabled else None  # silence, at a microphone's pace
        app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        try:
            time.sleep(3)  # start-up and the first second after it
            streams = playback_streams()
            before, started = cpu_seconds(app.pid), time.monotonic()
            time.sleep(seconds)
            used = cpu_seconds(app.pid) - before
            elapsed = time.monotonic() - started
        finally:
            app.send_signal(signal.SIGTERM)
            app.wait(timeout=30)
            if mic:
                mic.close()
        return 100 * used / elapsed, streams


def main():
    binary = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    off, streams = measure(binary, False, seconds)
    on, _ = measure(binary, True, seconds)
    print(f"CPU at rest, detection off, nothing playing: {off:.2f} % of a core over {seconds:.0f} s")
    print(f"CPU at rest, detection on, a silent microphone: {on:.2f} % of a core over {seconds:.0f} s")
    print(f"playback streams open at the sound server at rest: {streams}")


if __name__ == "__main__":
    main()
