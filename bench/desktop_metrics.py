"""Figures of the real app on a private desktop, printed one line each with its goal beside it
where it has one; nothing is asserted. `make bench` runs it through scripts/with-desktop.sh with
Debian's Python (the tray watcher needs python3-gi). The stack is the end-to-end test's
(tests/desktop/): its tray watcher, virtual microphone, recorder and process helpers.

- exec -> window mapped, exec -> tray registered: from just before the exec to the display's
  MapNotify of "Tamboro - Settings", and to the RegisterStatusNotifierItem call reaching the test's
  watcher; median and worst over several launches, each with a fresh home. What the window shows
  as it appears, read back from the display (window_paint.py): the first frame that is not a
  light blank, the first that shows the page, and for how long a light blank was seen after the
  map (a white flash).
- Memory of the main process and of its web processes: resident (VmRSS) and proportional (PSS,
  shared pages divided among the processes that share them), and the PSS of all together; after
  the start (the page loaded, 3 s of rest), after 100 slaps, and 2 minutes after the window was
  closed (it only hides); and of the app started with --background, as at login, where the
  window and its web processes are not made until the user opens it.
- CPU of each process and of all together over 30 s at rest, with detection off and then on,
  the window open: a microphone delivering silence, then a quiet room whose level wanders, so
  that the level meter moves. The microphone is a pipe source that the server runs at its usual
  pace, in an app of its own, before the room below is set up.
- Slap -> sound: the slap's onset in the microphone signal to the first sample of sound at the
  sound server, median and worst, in two figures: slaps that come when the app has closed its
  output stream (as after a quiet moment: the figure includes opening the output), and slaps that
  come while it is still open from the sound before (it should stay open a second after a sound
  ends), which leaves the opening out. 20 pairs: one slap once the output has closed, one 0.2 s
  after the sound it started has ended; each counts where the output stood when it was fed.

How slap -> sound is measured: see slap_room.py.

Usage: desktop_metrics.py <path to tamboro> [launches]"""

import array
import json
import os
import random
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))

from app_processes import (LIMIT, WINDOW_TITLE, AppHome, alive, command_name,  # noqa: E402
                           descendants)
from sound_stack import RATE, VirtualMicrophone, capturing, silence, slap  # noqa: E402
from tray_host import TrayHost  # noqa: E402
from x11_windows import Display, MapWatch  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from slap_room import SlapRoom, slap_latencies, wait_until  # noqa: E402
from window_paint import watch_appearance  # noqa: E402

IDLE_SECONDS = 30
HIDDEN_SECONDS = 120
MEMORY_SLAPS = 100
COOLDOWN_MS = 200  # the shortest the app keeps, so that quick slaps all count


def rss_mb(pid):
    """Resident memory in MB: the whole, the process's own (anonymous) and file pages (mostly the
    shared libraries' code, which other processes share)."""
    figures = {"VmRSS:": 0.0, "RssAnon:": 0.0, "RssFile:": 0.0}
    try:
        with open(f"/proc/{pid}/status") as status:
            for entry in status:
                key = entry.split(None, 1)[0]
                if key in figures:
                    figures[key] = int(entry.split()[1]) * 1024 / 1e6
    except OSError:
        pass
    return figures["VmRSS:"], figures["RssAnon:"], figures["RssFile:"]


def pss_mb(pid):
    """Proportional memory in MB: the process's own pages and its share of the pages it shares."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for entry in rollup:
                if entry.startswith("Pss:"):
                    return int(entry.split()[1]) * 1024 / 1e6
    except OSError:
        pass
    return 0.0


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def processes(app):
    """The app's processes by name: "main" and its web processes."""
    found = {"main": app.pid}
    for pid in descendants(app.pid):
        found[command_name(pid)] = pid
    return found


def start(binary, home, settings=None, options=()):
    if settings is not None:
        os.makedirs(home.config)
        with open(home.settings_file, "w") as f:
            json.dump(settings, f)
    return subprocess.Popen([binary, *options], env=home.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(app):
    helpers = descendants(app.pid)
    app.send_signal(signal.SIGTERM)
    app.wait(timeout=LIMIT)
    deadline = time.monotonic() + LIMIT
    while any(alive(pid) for pid in helpers) and time.monotonic() < deadline:
        time.sleep(0.05)


def launch_times(binary, tray, launches):
    """Per launch, in ms from the exec: the window mapped, its first frame not a light blank, its
    first frame showing the page, the light blank seen after the map (the flash); the tray."""
    figures = {"mapped": [], "not blank": [], "page": [], "flash": [], "tray": []}
    for _ in range(launches):
        home = AppHome("tamboro-bench.")
        watch = MapWatch()
        registered = len(tray.registrations) + 1
        try:
            started = time.monotonic()
            app = start(binary, home)
            mapped, not_blank, page, flash = watch_appearance(watch, WINDOW_TITLE, started, LIMIT)
            for name, value in (("mapped", mapped), ("not blank", not_blank), ("page", page),
                                ("flash", flash)):
                if value is not None:
                    figures[name].append(value)
            figures["tray"].append(
                (tray.wait_for_registration(registered, LIMIT).at - started) * 1000)
            time.sleep(1)  # the page settles; the next launch starts from rest
            stop(app)
        finally:
            watch.close()
            home.close()
    return figures


def idle_cpu(app):
    before = {name: cpu_seconds(pid) for name, pid in processes(app).items()}
    started = time.monotonic()
    time.sleep(IDLE_SECONDS)
    elapsed = time.monotonic() - started
    return {name: 100 * (cpu_seconds(pid) - before[name]) / elapsed
            for name, pid in processes(app).items() if name in before}


def slap_count(home):
    try:
        with open(home.count_file) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def spread(name, values, unit, over, goal):
    if not values:
        print(f"{name}: no figure (over {over})", flush=True)
        return
    print(f"{name}: median {statistics.median(values):.1f} {unit}, worst {max(values):.1f} {unit} "
          f"over {over} (goal {goal})", flush=True)


def memory(when, app, total_goal=None):
    total_pss = total_rss = 0.0
    for name, pid in processes(app).items():
        goal = {"main": " (goal < 40 MB)", "WebKitWebProces": " (goal < 120 MB)"}.get(name, "")
        whole, anonymous, files = rss_mb(pid)
        pss = pss_mb(pid)
        total_pss += pss
        total_rss += whole
        print(f"RSS {when}, {name} process: {whole:.1f} MB{goal}; anonymous {anonymous:.1f} MB, "
              f"files {files:.1f} MB; PSS {pss:.1f} MB", flush=True)
    goal = f" (goal < {total_goal} MB)" if total_goal else ""
    print(f"PSS {when}, all processes: {total_pss:.1f} MB{goal}; RSS summed {total_rss:.1f} MB",
          flush=True)


def cpu(detection, app, goal=None):
    shares = idle_cpu(app)
    for name, share in shares.items():
        print(f"CPU at rest over {IDLE_SECONDS} s, detection {detection}, {name} process: "
              f"{share:.2f} % of a core", flush=True)
    goal = f" (goal < {goal} %)" if goal else ""
    print(f"CPU at rest over {IDLE_SECONDS} s, detection {detection}, all processes: "
          f"{sum(shares.values()):.2f} % of a core{goal}", flush=True)


def room_noise(seconds):
    """A quiet room whose level wanders between -50 and -30 dBFS every 100 ms: the level meter
    moves all the time, and nothing comes near a slap."""
    noise = random.Random(7)
    samples = array.array("f")
    step = RATE // 10
    for _ in range(int(seconds * 10)):
        level = 10 ** (noise.uniform(-50, -30) / 20)
        samples.extend(noise.gauss(0, level) for _ in range(step))
    return samples


def main():
    binary = os.path.abspath(sys.argv[1])
    launches = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    folder = AppHome("tamboro-bench-stack.")
    tray = TrayHost()
    room = None
    try:
        launched = launch_times(binary, tray, launches)
        over = f"{launches} launches"
        spread("exec -> window mapped", launched["mapped"], "ms", over, "< 400 ms")
        spread("exec -> first frame of the window not a light blank", launched["not blank"], "ms",
               over, "at the map")
        spread("exec -> first frame showing the page", launched["page"], "ms", over, "< 600 ms")
        spread("light blank frames after the map (the white flash)", launched["flash"], "ms",
               over, "0 ms")
        spread("exec -> tray registered", launched["tray"], "ms", over, "< 300 ms")

        # Started at login: in the tray, with no window and no web process until it is opened.
        home = AppHome("tamboro-bench.")
        registered = len(tray.registrations) + 1
        app = start(binary, home, options=["--background"])
        try:
            tray.wait_for_registration(registered, LIMIT)
            time.sleep(3)  # the app settles
            memory("after a --background start (tray only)", app)
        finally:
            stop(app)
            home.close()

        # CPU at rest, on a microphone that the sound server runs at its usual pace. (The room
        # below runs in 2 ms blocks for its timings, which wakes every stream in it far more often
        # than a laptop's microphone would.)
        microphone = VirtualMicrophone(folder.path, name="bench_quiet")
        home = AppHome("tamboro-bench.")
        registered = len(tray.registrations) + 1
        app = start(binary, home, {"enabled": False, "detectionMode": "microphone",
                                   "cooldownMs": COOLDOWN_MS})
        try:
            service = tray.wait_for_registration(registered, LIMIT).service
            wait_until(lambda: len(processes(app)) > 1, "the web processes")
            time.sleep(3)  # the page loads and the app settles
            cpu("off", app)
            wait_until(lambda: tray.menu(service), "the tray's menu")
            tray.click(service, tray.menu(service)[0].label)  # Resume
            wait_until(lambda: capturing(app.pid, microphone.name), "detection to record")
            time.sleep(3)  # the page reloads its settings
            cpu("on, window open, a silent microphone", app, goal=2)
            microphone.feed(room_noise(IDLE_SECONDS + 5))
            time.sleep(2)
            cpu("on, window open, the meter moving (room noise)", app, goal=2)
            microphone.wait_fed(limit=LIMIT)
        finally:
            stop(app)
            home.close()
            microphone.close()

        room = SlapRoom(folder.path)
        home = AppHome("tamboro-bench.")
        registered = len(tray.registrations) + 1
        app = start(binary, home, {"enabled": True, "detectionMode": "microphone",
                                   "cooldownMs": COOLDOWN_MS})
        try:
            tray.wait_for_registration(registered, LIMIT)
            wait_until(lambda: len(processes(app)) > 1, "the web processes")
            wait_until(lambda: capturing(app.pid, room.MIC), "detection to record")
            time.sleep(3)  # the page loads and the app settles
            memory("after start, window open", app, total_goal=150)

            closed, opened = slap_latencies(room, app)
            spread("slap onset -> first sound at the sound server, output closed", closed, "ms",
                   f"{len(closed)} slaps", "<= 30 ms")
            spread("slap onset -> first sound at the sound server, output still open", opened,
                   "ms", f"{len(opened)} slaps", "<= 30 ms")

            counted = slap_count(home)
            gap = silence(COOLDOWN_MS / 1000 + 0.1)
            for _ in range(MEMORY_SLAPS):
                room.feed.feed(slap())
                room.feed.feed(gap)
            room.feed.wait_fed(limit=MEMORY_SLAPS)
            time.sleep(2)  # the last slap is counted, its sound ends
            memory(f"after {MEMORY_SLAPS} more slaps ({slap_count(home) - counted} heard)", app)

            with Display() as display:
                display.close_window(WINDOW_TITLE)
            time.sleep(HIDDEN_SECONDS)
            memory(f"{HIDDEN_SECONDS} s after the window was closed", app, total_goal=90)
        finally:
            stop(app)
            home.close()
    finally:
        if room:
            room.close()
        tray.close()
        folder.close()


if __name__ == "__main__":
    main()
