"""What a SIGKILL leaves behind. The app runs alone (no window) on a private sound server (run
through scripts/with-pulseaudio.sh, as `make soak` does), slapped through a virtual microphone and
driven with `tamboro ctl set volume` while `tamboro ctl status` is read over and over; at a random
moment it is killed with SIGKILL, then started again. After each restart:

- settings.json parses and holds one of the volumes that were set (or the first one);
- slap_count.txt is a number no lower than the last count `ctl status` reported more than 200 ms
  before the kill (what the app had announced by then);
- no temporary file of the app's writes is left in its folder.

Prints one line per figure and the failures, if any; exits 1 when a round failed.

Usage: kill_soak.py <path to tamboro> [rounds]"""

import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))

from app_processes import AppHome, wait_until  # noqa: E402
from sound_stack import VirtualMicrophone, silence, slap  # noqa: E402

ANNOUNCED_BEFORE = 0.200  # seconds before the kill
FIRST_VOLUME = 0.8


class Driver:
    """Drives one running copy until stopped: volume changes and status reads, each through ctl."""

    def __init__(self, binary, home, volumes):
        self.binary, self.home, self.volumes = binary, home, volumes
        self.counts = []  # (time the answer came, slapCount)
        self.running = True
        self.threads = [threading.Thread(target=t, daemon=True) for t in (self.set, self.read)]
        for t in self.threads:
            t.start()

    def ctl(self, *args):
        return subprocess.run([self.binary, "ctl", *args], env=self.home.env, capture_output=True,
                              text=True, timeout=30)

    def set(self):
        chooser = random.Random(len(self.volumes))
        while self.running:
            volume = round(chooser.uniform(0, 1), 3)
            self.volumes.add(volume)  # asked for: it may reach the file even if ctl dies with it
            self.ctl("set", "volume", str(volume))
            time.sleep(chooser.uniform(0, 0.05))

    def read(self):
        while self.running:
            done = self.ctl("status", "--json")
            if done.returncode == 0:
                self.counts.append((time.monotonic(), json.loads(done.stdout)["slapCount"]))

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join(timeout=30)


def leftovers(home, pid):
    """Temporary files of the app's writes in its folder, but those of the copy running now."""
    own = f".tmp-{pid}-"
    return [n for n in os.listdir(home.config) if ".tmp-" in n and own not in n]


def check_files(home, volumes, floor, pid):
    problems = []
    try:
        with open(home.settings_file) as f:
            stored = json.load(f)
        if stored.get("volume") not in volumes:
            problems.append(f"settings.json holds a volume never set: {stored.get('volume')}")
    except (OSError, ValueError) as e:
        problems.append(f"settings.json does not parse: {e}")
    try:
        with open(home.count_file) as f:
            count = int(f.read())
        if count < floor:
            problems.append(f"slap_count.txt reads {count}, below the {floor} announced")
    except (OSError, ValueError) as e:
        problems.append(f"slap_count.txt is no number: {e}")
    try:
        wait_until(lambda: not leftovers(home, pid), "the leftovers to be swept", limit=10)
    except AssertionError:
        problems.append(f"temporary files left: {leftovers(home, pid)}")
    return problems


def main():
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    chooser = random.Random(24)
    home = AppHome("tamboro-soak.")
    os.makedirs(home.config)
    with open(home.settings_file, "w") as f:
        json.dump({"enabled": True, "detectionMode": "microphone", "cooldownMs": 100,
                   "volume": FIRST_VOLUME}, f)
    home.env.pop("DISPLAY", None)
    home.env.pop("WAYLAND_DISPLAY", None)
    mic = VirtualMicrophone(home.path)
    volumes = {FIRST_VOLUME}
    failures, restarts, highest = [], [], 0
    floor = 0
    try:
        for round_ in range(rounds):
            started = time.monotonic()
            app = home.launch(binary)
            driver = Driver(binary, home, volumes)
            wait_until(lambda: driver.counts or app.poll() is not None, "the app to answer")
            restarts.append(time.monotonic() - started)
            if round_ > 0:
                for problem in check_files(home, volumes, floor, app.pid):
                    failures.append(f"round {round_}: {problem}")
            # Slaps a little further apart than the cooldown, for a random while, then the kill.
            until = time.monotonic() + chooser.uniform(0.3, 2.0)
            while time.monotonic() < until:
                mic.feed(silence(0.15))
                mic.feed(slap())
                time.sleep(0.19)
            app.send_signal(signal.SIGKILL)
            killed = time.monotonic()
            app.wait(timeout=30)
            driver.stop()
            app.log.close()
            announced = [c for t, c in driver.counts if t <= killed - ANNOUNCED_BEFORE]
            floor = max(announced, default=floor)
            highest = max(highest, max((c for _, c in driver.counts), default=0))
        # The last kill's files, read by one more start.
        app = home.launch(binary)
        wait_until(lambda: os.path.exists(home.socket_path) or app.poll() is not None, "a start")
        for problem in check_files(home, volumes, floor, app.pid):
            failures.append(f"last round: {problem}")
        app.send_signal(signal.SIGTERM)
        app.wait(timeout=30)
        app.log.close()
    finally:
        mic.close()
        home.close()
    restarts.sort()
    print(f"kill -9 rounds: {rounds}; rounds with a fault: {len(failures)}")
    print(f"highest count announced: {highest}; volumes set: {len(volumes)}")
    print(f"start to first ctl answer: median {1000 * restarts[len(restarts) // 2]:.0f} ms, "
          f"worst {1000 * restarts[-1]:.0f} ms")
    for failure in failures:
        print("FAULT", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
