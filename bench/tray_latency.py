"""How quickly the tray answers while the app copies a large import, printed one line per figure;
nothing is asserted. Run through scripts/with-desktop.sh with Debian's Python (the tray host needs
python3-gi); the stack is the end-to-end test's (tests/desktop/).

The real app starts with a private home, detection paused. A 500 MiB WAV is made in that home (on
the same file system, so the copy and its fsync go to the same disk as the app's settings), and
the page is asked, through WebKitWebDriver, to add it to the Halo pack, as the page's add button
does. Meanwhile a panel's calls reach the app's tray menu over D-Bus:

- Pause/Resume, Event round trip: the dbusmenu "Event" call that clicks the item, from send to
  reply. The menu library answers it from the main loop but before the click is handled (it
  queues the handler), so this shows only whether the main loop was free when the click came.
- click -> main loop answers again: from sending the Event to the reply of a GetLayout sent right
  after it. The main loop runs the queued handler first, so this is how long a click holds the
  tray, the window and the app's D-Bus.
- GetLayout round trip (control): a menu read 50 ms after each click, between clicks.
- click -> menu shows the new label: from sending a click until GetLayout (polled every 5 ms)
  shows the item's other label, that is until the pause or resume has been applied.

Each figure is taken at rest and during imports. The round trips come from clicks 100 ms apart
for as long as each import runs (an import starts when its temporary file appears in the pack
folder and ends when the copy appears under its name), over as many imports as it takes to have
CLICKS clicks (at most MAX_IMPORTS); the new label from one click 0.3 s into each of LABEL_IMPORTS
more imports. Each copy is removed after its import.

Usage: tray_latency.py <path to tamboro> [clicks]"""

import glob
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))

from app_processes import LIMIT, AppHome, wait_until  # noqa: E402
from tray_host import TrayHost  # noqa: E402
from webdriver import WebKitDriver, inspector_address  # noqa: E402

from gi.repository import GLib  # noqa: E402  (after tray_host, which picks its version)

IMPORT_MB = 500
CLICK_GAP = 0.1  # seconds between clicks
MAX_IMPORTS = 8
LABEL_IMPORTS = 5
LABEL_POLL = 0.005
SOUND_NAME = "big-import.wav"
MENU_INTERFACE = "com.canonical.dbusmenu"

START_IMPORT = """
window.benchImport = null;
window.tamboro.invoke("add_sounds_to_pack", {mode: "halo", filePaths: [arguments[0]]})
  .then((names) => { window.benchImport = {ok: names}; },
        (error) => { window.benchImport = {error: String(error)}; });
return true;
"""


def make_wav(path, megabytes):
    """A 16-bit stereo 48 kHz WAV with `megabytes` MiB of noise, flushed to the disk so that the
    import's own copy is all the disk has to write."""
    size = megabytes * 1024 * 1024
    header = b"RIFF" + (36 + size).to_bytes(4, "little") + b"WAVEfmt "
    header += (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (2).to_bytes(2, "little")
    header += (48000).to_bytes(4, "little") + (48000 * 4).to_bytes(4, "little")
    header += (4).to_bytes(2, "little") + (16).to_bytes(2, "little")
    header += b"data" + size.to_bytes(4, "little")
    block = os.urandom(1024 * 1024)
    with open(path, "wb") as f:
        f.write(header)
        for _ in range(megabytes):
            f.write(block)
        f.flush()
        os.fsync(f.fileno())


def disk_of(path):
    return subprocess.run(["findmnt", "-n", "-o", "SOURCE,FSTYPE", "-T", path],
                          capture_output=True, text=True).stdout.strip() or "unknown"


class Menu:
    """The app's tray menu as a panel calls it: a timed click of the Pause/Resume item and a
    timed read of the layout."""

    def __init__(self, tray, service):
        self.tray = tray
        self.service = service
        self.path = tray.property(service, "Menu")
        items = wait_until(lambda: tray.menu(service), "the tray's menu")
        self.toggle = items[0]
        if self.toggle.label not in ("Pause", "Resume"):
            raise SystemExit(f"the menu's first item is {self.toggle.label!r}, not Pause/Resume")

    def click(self):
        """Event round trip in ms."""
        started = time.perf_counter()
        self.tray.call(self.service, self.path, MENU_INTERFACE, "Event",
                       GLib.Variant("(isvu)", (self.toggle.id, "clicked", GLib.Variant("i", 0), 0)))
        return (time.perf_counter() - started) * 1000

    def layout(self):
        """GetLayout round trip in ms, and the toggle's label."""
        started = time.perf_counter()
        reply = self.tray.call(self.service, self.path, MENU_INTERFACE, "GetLayout",
                               GLib.Variant("(iias)", (self.toggle.id, 0, ["label"])))
        elapsed = (time.perf_counter() - started) * 1000
        return elapsed, reply.unpack()[1][1].get("label", "")


class Import:
    """One import of the big file through the page, watched in the pack's folder."""

    def __init__(self, page, home, source):
        self.page = page
        self.source = source
        self.home = home
        self.started = self.ended = None

    def folder(self):
        found = glob.glob(os.path.join(self.home.path, "data", "*", "sounds", "halo"))
        return found[0] if found else None

    def copy(self):
        folder = self.folder()
        return os.path.join(folder, SOUND_NAME) if folder else None

    def copying(self):
        folder = self.folder()
        return bool(folder and glob.glob(os.path.join(folder, ".tamboro-import-*")))

    def start(self):
        self.page.run(START_IMPORT, self.source)
        wait_until(lambda: self.copying() or self.done(), "the import to start")
        self.started = time.monotonic()

    def done(self):
        if self.ended is None and self.copy() and os.path.exists(self.copy()):
            self.ended = time.monotonic()
        return self.ended is not None

    def finish(self):
        """Waits for the page's answer, removes the copy and lets the disk settle; the import's
        duration in s."""
        wait_until(self.done, "the import to end", limit=5 * LIMIT)
        answer = wait_until(lambda: self.page.run("return window.benchImport;"),
                            "the page's answer", limit=5 * LIMIT)
        if "error" in answer:
            raise SystemExit(f"the import failed: {answer['error']}")
        os.remove(self.copy())
        folder = os.open(self.folder(), os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(folder)  # the removal reaches the disk before the next import
        finally:
            os.close(folder)
        time.sleep(1)
        return self.ended - self.started


def round_trips(menu, clicks, running=None):
    """Clicks 100 ms apart, in ms: each Event's round trip, the time until a layout read sent
    right after it is answered, and a layout read's round trip between clicks. With an import
    `running`, only while it runs."""
    events, answered, layouts = [], [], []
    while len(events) < clicks:
        if running and running.done():
            break
        event = menu.click()
        answered.append(event + menu.layout()[0])
        events.append(event)
        time.sleep(CLICK_GAP / 2)
        layouts.append(menu.layout()[0])
        time.sleep(CLICK_GAP / 2)
    return events, answered, layouts


def label_change(menu):
    """From a click until the menu shows the other label, in ms."""
    before = menu.layout()[1]
    started = time.perf_counter()
    menu.click()
    while True:
        if menu.layout()[1] != before:
            return (time.perf_counter() - started) * 1000
        if time.perf_counter() - started > 5 * LIMIT:
            raise SystemExit("the click's new label never showed")
        time.sleep(LABEL_POLL)


def settled_label(menu):
    """The label once clicks still queued somewhere have all been applied."""
    last = menu.layout()[1]
    while True:
        time.sleep(0.5)
        now = menu.layout()[1]
        if now == last:
            return now
        last = now


def spread(name, values, unit="ms", over="clicks"):
    if not values:
        print(f"{name}: no figure", flush=True)
        return
    print(f"{name}: median {statistics.median(values):.1f} {unit}, worst {max(values):.1f} {unit} "
          f"over {len(values)} {over}", flush=True)


def report(when, events, answered, layouts, changes):
    spread(f"tray Pause/Resume, Event round trip, {when}", events)
    spread(f"tray Pause/Resume, click -> main loop answers again, {when}", answered)
    spread(f"tray GetLayout round trip between clicks (control), {when}", layouts)
    spread(f"tray Pause/Resume, click -> menu shows the new label, {when}", changes)


def main():
    binary = os.path.abspath(sys.argv[1])
    clicks = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    built = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(os.path.getmtime(binary)))
    print(f"binary: {binary} (built {built})", flush=True)

    home = AppHome("tamboro-bench.")
    tray = TrayHost()
    driver = app = None
    try:
        source = os.path.join(home.path, SOUND_NAME)
        make_wav(source, IMPORT_MB)
        print(f"import: a {IMPORT_MB} MiB WAV in the app's home {home.path}, on {disk_of(source)}",
              flush=True)
        os.makedirs(home.config)
        with open(home.settings_file, "w") as f:
            json.dump({"enabled": False}, f)
        address = inspector_address()
        app = home.launch(binary, "--automation",
                          env=dict(home.env, WEBKIT_INSPECTOR_SERVER=address))
        menu = Menu(tray, tray.wait_for_registration(1, LIMIT).service)
        driver = WebKitDriver(target=address)
        page = driver.attach()
        wait_until(lambda: page.run("return typeof window.tamboro?.invoke === 'function';"),
                   "the page's command bridge")
        time.sleep(2)  # the page finishes loading; the app settles

        events, answered, layouts = round_trips(menu, clicks)
        changes = [label_change(menu) for _ in range(clicks)]
        report("at rest", events, answered, layouts, changes)

        events, answered, layouts, durations = [], [], [], []
        while len(events) < clicks and len(durations) < MAX_IMPORTS:
            running = Import(page, home, source)
            running.start()
            more = round_trips(menu, clicks - len(events), running)
            events += more[0]
            answered += more[1]
            layouts += more[2]
            durations.append(running.finish())
            settled_label(menu)
        changes = []
        for _ in range(LABEL_IMPORTS):
            running = Import(page, home, source)
            running.start()
            time.sleep(0.3)
            if not running.done():
                changes.append(label_change(menu))
            durations.append(running.finish())
            settled_label(menu)
        report(f"during a {IMPORT_MB} MiB import", events, answered, layouts, changes)
        spread(f"import of {IMPORT_MB} MiB (temporary file -> copy under its name)", durations,
               unit="s", over="imports")
    finally:
        if driver:
            driver.close()
        if app and app.poll() is None:
            app.terminate()
            app.wait(timeout=LIMIT)
            app.log.close()
        tray.close()
        home.close()


if __name__ == "__main__":
    main()
