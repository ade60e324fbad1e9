"""Slap -> sound of the app alone (no window, as after a start at login), on the private sound
server it runs under: `make bench` runs it through scripts/with-pulseaudio.sh and
scripts/with-pipewire.sh. The slap's onset in the microphone signal to the first sample of sound
at the sound server, median and worst, with the app's output closed and still open from the sound
before, measured in the room of slap_room.py. One line per figure.

Usage: slap_latency.py <path to tamboro>"""

import json
import os
import signal
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))

from app_processes import LIMIT, AppHome  # noqa: E402
from sound_stack import capturing, pactl  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from slap_room import SlapRoom, slap_latencies, wait_until  # noqa: E402

COOLDOWN_MS = 200  # the shortest the app keeps, so that quick slaps all count


def spread(name, values, over):
    if not values:
        print(f"{name}: no figure (over {over})", flush=True)
        return
    print(f"{name}: median {statistics.median(values):.1f} ms, worst {max(values):.1f} ms "
          f"over {over} (goal <= 30 ms)", flush=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    server = next((line.split(": ", 1)[1] for line in pactl("info").splitlines()
                   if line.startswith("Server Name: ")), "?")
    print(f"sound server: {server}", flush=True)
    home = AppHome("tamboro-bench.")
    room = SlapRoom(home.path)
    app = None
    try:
        os.makedirs(home.config)
        with open(home.settings_file, "w") as f:
            json.dump({"enabled": True, "detectionMode": "microphone", "cooldownMs": COOLDOWN_MS},
                      f)
        env = dict(home.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        wait_until(lambda: capturing(app.pid, room.MIC), "detection to record")
        closed, opened = slap_latencies(room, app)
        spread("slap onset -> first sound at the sound server, output closed", closed,
               f"{len(closed)} slaps")
        spread("slap onset -> first sound at the sound server, output still open", opened,
               f"{len(opened)} slaps")
    finally:
        if app:
            app.send_signal(signal.SIGTERM)
            app.wait(timeout=LIMIT)
        room.close()
        home.close()


if __name__ == "__main__":
    main()
