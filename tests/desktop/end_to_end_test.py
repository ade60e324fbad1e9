"""The whole app as a user meets it: the real tamboro binary on a private desktop stack
(scripts/with-desktop.sh: Xvfb, a D-Bus session, a private PulseAudio, or PipeWire with its
PulseAudio server when TAMBORO_SOUND_SERVER=pipewire) with a tray watcher of the test's own, a
virtual microphone fed without a break, the speaker's monitor recorded, and the window driven
through WebKitWebDriver. One story from the first launch to Quit, checked at each step. Needs
Debian's python3-gi (/usr/bin/python3).

Usage: end_to_end_test.py <path to tamboro>"""

import json
import os
import subprocess
import sys
import unittest

from app_processes import (LIMIT, WINDOW_TITLE, AppHome, alive, descendants, logged_output,
                           processes_with_home, wait_until)
from file_changes import FileChanges
from sound_stack import Recorder, StreamWatch, VirtualMicrophone, capturing, silence, slap
from tray_host import TrayHost
from webdriver import WebKitDriver, inspector_address
from x11_windows import Display

TAMBORO = None
HALO = "\N{ALIEN MONSTER} Halo"
FIRST_LAUNCH_SETTINGS = {"sensitivity": 0.075, "cooldownMs": 750, "volume": 0.8, "enabled": False,
                         "soundMode": "sexy", "customSoundPath": None}

# Moves the sensitivity slider several times in one go, as a quick drag does, then answers once
# the page's debounced command has been handled: timers of equal delay run in the order they were
# set, so this one runs after the page's 300 ms debounce, and the app answers commands one at a
# time in arrival order, so its answer comes after the page's set_sensitivity has been saved.
DRAG_SENSITIVITY = """
const done = arguments[arguments.length - 1];
const slider = document.getElementById("sensitivity");
for (const percent of arguments[0]) {
  slider.value = String(percent);
  slider.dispatchEvent(new Event("input"));
}
setTimeout(() => window.tamboro.invoke("get_settings", {}).then(done, done), 300);
"""
APP_VERSION = """
const done = arguments[arguments.length - 1];
window.tamboro.invoke("get_app_version", {}).then((answer) => done(answer.version), done);
"""
# How a volume mixer lists every stream of ours: the app's name and icon, and what the stream is.
NAMED_AS_THE_APP = {"application.name": "Tamboro", "application.id": "com.tamboro.desktop",
                    "application.icon_name": "com.tamboro.desktop"}
STREAM_NAMES = {"sink-input": {"Slap sound", "Test sound"}, "source-output": {"Slap detection"}}
PAGE_MARKS = "return [...document.querySelectorAll(arguments[0])].map((b) => b.dataset.key);"


def end(process):
    if process.poll() is None:
        process.kill()
        process.wait()


class EndToEndTest(unittest.TestCase):
    def setUp(self):
        self.home = AppHome()
        self.addCleanup(self.home.close)  # last: ends whatever of ours still runs
        self.display = Display()
        self.addCleanup(self.display.close)
        self.tray = TrayHost()
        self.addCleanup(self.tray.close)
        self.mic = VirtualMicrophone(self.home.path)
        self.addCleanup(self.mic.close)
        self.speaker = Recorder()
        self.addCleanup(self.speaker.close)
        self.streams = StreamWatch()
        self.addCleanup(self.streams.close)

    def launch(self, *args, env):
        process = self.home.launch(TAMBORO, *args, env=env)
        self.addCleanup(process.log.close)
        self.addCleanup(end, process)
        return process

    def output(self, process):
        return logged_output(process)

    def stored(self):
        with open(self.home.settings_file) as f:
            return json.load(f)

    def slap_count(self):
        try:
            with open(self.home.count_file) as f:
                return f.read().strip()
        except FileNotFoundError:
            return None

    def window_shown(self):
        return self.display.viewable(WINDOW_TITLE)

    def tooltip(self, service):
        return self.tray.property(service, "ToolTip")[2]

    def test_a_first_session_from_launch_to_quit(self):
        # The first launch shows the window with the defaults and writes them.
        address = inspector_address()
        app = self.launch("--automation", env=dict(self.home.env, WEBKIT_INSPECTOR_SERVER=address))
        wait_until(self.window_shown, "the settings window")
        wait_until(lambda: os.path.exists(self.home.settings_file), "the settings file")
        self.assertLessEqual(FIRST_LAUNCH_SETTINGS.items(), self.stored().items())
        driver = WebKitDriver(target=address)
        self.addCleanup(driver.close)
        page = driver.attach()
        for element, text in [("#state", "Paused"), ("#sensitivity-value", "87%"),
                              ("#volume-value", "80%"), ("#cooldown-value", "750ms"),
                              ("#count", "0")]:
            self.assertEqual(page.wait_for_text(element, text), text, element)
        self.assertEqual(page.run(PAGE_MARKS, ".pack.active"), ["sexy"])
        # The page is told the version the command line states.
        stated = subprocess.run([TAMBORO, "--version"], capture_output=True, text=True, check=True,
                                timeout=LIMIT).stdout
        self.assertEqual(f"tamboro {page.run_async(APP_VERSION)}\n", stated)
        service = self.tray.wait_for_registration(1, LIMIT).service
        wait_until(lambda: self.tray.menu(service), "the tray's menu on the bus")
        settings = FileChanges(self.home.settings_file)
        self.addCleanup(settings.close)

        # "Enable Detection" in the page: saved, and the microphone is being listened to.
        page.click("#toggle")
        self.assertEqual(page.wait_for_text("#state", "Active"), "Active")
        settings.wait_for(lambda text: json.loads(text)["enabled"], "enabled", LIMIT)
        wait_until(lambda: capturing(app.pid, self.mic.name), "detection to record the microphone")

        # A slap on the microphone: a sound on the speaker, counted in the file and on the page.
        # Half a second of silence first, so the slap comes after the detector's warm-up however
        # late the stream started.
        self.assertFalse(self.speaker.heard_sound(), "nothing played before the slap")
        self.mic.feed(silence(0.5))
        self.mic.feed(slap())
        self.speaker.wait_for_sound(LIMIT)
        wait_until(lambda: self.slap_count() == "1", "slap_count.txt to read 1")
        self.assertEqual(page.wait_for_text("#count", "1"), "1")

        # The microphone unplugged: the page and the tray's tooltip say so. Plugged in again:
        # detection listens again by itself.
        self.mic.close()
        self.assertEqual(page.wait_for_text("#state", "No microphone"), "No microphone")
        wait_until(lambda: self.tooltip(service) == "Tamboro — no microphone",
                   "the tray to say there is no microphone")
        self.mic = VirtualMicrophone(self.home.path)
        self.addCleanup(self.mic.close)
        self.assertEqual(page.wait_for_text("#state", "Active"), "Active")
        wait_until(lambda: self.tooltip(service) == "Tamboro — listening · 1 slap",
                   "the tray to say it listens")

        # The tray's item follows the page's toggle; clicked, it pauses detection and the page
        # follows.
        wait_until(lambda: self.tray.menu(service)[0].label == "Pause", "the tray to offer Pause")
        self.tray.click(service, "Pause")
        self.assertEqual(page.wait_for_text("#state", "Paused"), "Paused")
        wait_until(lambda: not capturing(app.pid, self.mic.name), "the microphone to be released")
        # The writer keeps the file a moment after the change is in effect.
        settings.wait_for(lambda text: not json.loads(text)["enabled"], "paused", LIMIT)
        self.assertEqual(self.tray.menu(service)[0].label, "Resume")

        # A pack chosen in the tray is marked on the page and in the menu.
        self.tray.click(service, HALO)
        wait_until(lambda: page.run(PAGE_MARKS, ".pack.active") == ["halo"], "Halo marked")
        marks = [(item.toggle_type, item.toggle_state) for item in self.tray.menu(service)
                 if item.toggle_type]
        self.assertEqual(marks, [("radio", state) for state in [0, 1, 0, 0, 0, 0, 0]])
        settings.wait_for(lambda text: json.loads(text)["soundMode"] == "halo", "halo", LIMIT)

        # A quick drag of the sensitivity slider writes the settings once, with where it ended.
        before = len(settings.changes())
        page.run_async(DRAG_SENSITIVITY, [80, 70, 60, 50])
        settings.wait_for(lambda text: json.loads(text)["sensitivity"] == 0.255, "50 %", LIMIT)
        written = settings.changes()[before:]
        self.assertEqual(len(written), 1, f"{len(written)} writes")
        self.assertEqual(json.loads(written[0].content)["sensitivity"], 0.255)  # 50 %
        self.assertEqual(page.wait_for_text("#sensitivity-value", "50%"), "50%")

        # Closed, the window only hides; a second launch shows it again and exits 0.
        self.display.close_window(WINDOW_TITLE)
        wait_until(lambda: not self.window_shown(), "the window to hide")
        second = self.launch(env=self.home.env)
        self.assertEqual(second.wait(timeout=LIMIT), 0, self.output(second))
        wait_until(self.window_shown, "the window to show again")
        self.assertIsNone(app.poll(), "the first copy runs on")

        # At the sound server, each stream that any process of ours opened while the window was
        # open (the microphone's, the answering sound's) is named as the app, and there is no
        # other: the page plays nothing. A library's client in any of them would be named so too.
        helpers = descendants(app.pid)
        ours = self.streams.of_processes([app.pid, *helpers])
        self.assertEqual({kind for kind, _ in ours}, {"sink-input", "source-output"}, ours)
        for kind, properties in ours:
            with self.subTest(kind=kind, name=properties.get("media.name")):
                self.assertLessEqual(NAMED_AS_THE_APP.items(), properties.items())
                self.assertIn(properties.get("media.name"), STREAM_NAMES[kind])
                self.assertEqual(properties.get("media.role"),
                                 "event" if kind == "sink-input" else None)
        for pid in helpers:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                self.assertIn(b"PULSE_PROP_application.name=Tamboro", environ.read().split(b"\0"))

        # Quit in the tray: status 0, and nothing of ours is left, the web processes included.
        self.assertTrue(helpers, "the web processes run below the app")
        self.tray.click(service, "Quit")
        self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))
        wait_until(lambda: not any(alive(pid) for pid in helpers), "the web processes to end")
        self.assertEqual(processes_with_home(self.home.path), [])
        self.assertFalse(os.path.exists(self.home.socket_path), "the socket is removed")


if __name__ == "__main__":
    TAMBORO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
