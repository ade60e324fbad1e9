"""The real tamboro binary as a native Wayland client, on a private headless weston
(scripts/with-wayland.sh: no X server, a D-Bus session, a private PulseAudio) with a tray watcher
of the test's own. What the compositor shows is read from weston itself (its scene graph and
screenshots); the page is driven through WebKitWebDriver. Needs Debian's python3-gi
(/usr/bin/python3).

TAMBORO_SCREENSHOT=path copies the screenshot of the window to path, to look at.

Usage: wayland_test.py <path to tamboro>"""

import json
import os
import shutil
import subprocess
import sys
import unittest

from gi.repository import GLib

from app_processes import (LIMIT, WINDOW_TITLE, AppHome, alive, descendants, logged_output,
                           processes_with_home, wait_until, window_process)
from sound_stack import VirtualMicrophone
from tray_host import TrayHost
from wayland_screen import colours_in, screenshot, windows_titled
from webdriver import WebKitDriver, inspector_address

TAMBORO = None
APP_ID = "com.tamboro.desktop"
# The page at rest has text, a slider and buttons on its background; a window that maps but
# draws nothing (a renderer that failed) is one colour.
MANY_COLOURS = 50


def end(process):
    if process.poll() is None:
        process.kill()
        process.wait()


def environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        entries = environ.read().split(b"\0")
    return dict(entry.decode().split("=", 1) for entry in entries if b"=" in entry)


class WaylandTest(unittest.TestCase):
    def setUp(self):
        self.assertIn("WAYLAND_DISPLAY", os.environ, "run under scripts/with-wayland.sh")
        self.assertNotIn("DISPLAY", os.environ, "no X display on this desktop")
        self.home = AppHome("tamboro-wayland.")
        self.addCleanup(self.home.close)  # last: ends whatever of ours still runs
        self.tray = TrayHost()
        self.addCleanup(self.tray.close)
        # A microphone that delivers sound, so that detection switched on really listens.
        self.mic = VirtualMicrophone(self.home.path)
        self.addCleanup(self.mic.close)

    def launch(self, *args, env=None):
        process = self.home.launch(TAMBORO, *args, env=env or self.home.env)
        self.addCleanup(process.log.close)
        self.addCleanup(end, process)
        return process

    def shown(self):
        """The settings window as weston shows it, or None while it shows none."""
        windows = windows_titled(WINDOW_TITLE)
        self.assertLessEqual(len(windows), 1, windows)
        return windows[0] if windows else None

    def ctl(self, *args):
        done = subprocess.run([TAMBORO, "ctl", *args], env=self.home.env, capture_output=True,
                              text=True, timeout=LIMIT)
        return done.returncode, done.stdout, done.stderr

    def painted_shot(self):
        """A screenshot once the middle of the window shows the page; its path. The desktop
        behind is one flat colour, and so is a window that draws nothing: the page's text, its
        controls and their edges make many."""
        def shot():
            window = self.shown()
            path = screenshot(self.home.path)
            x, y, x2, y2 = window.box
            middle = (x + (x2 - x) // 4, y + (y2 - y) // 4, x2 - (x2 - x) // 4, y2 - (y2 - y) // 4)
            if colours_in(path, middle) >= MANY_COLOURS:
                return path
            os.remove(path)
            return None

        return wait_until(shot, "the window to show its page on the screen")

    def test_a_session_on_wayland_from_launch_to_quit(self):
        address = inspector_address()
        app = self.launch("--automation", env=dict(self.home.env, WEBKIT_INSPECTOR_SERVER=address))

        # The window is a toplevel of the window process, named as the desktop entry, and that
        # process talks Wayland alone: it has no X display to fall back on.
        window = wait_until(self.shown, "weston to show the settings window")
        self.assertEqual(window.app_id, APP_ID)
        self.assertEqual(window.pid, window_process(app.pid), "the window process draws it")
        for pid in (app.pid, window.pid):
            env = environment(pid)
            self.assertNotIn("DISPLAY", env)
            self.assertEqual((env.get("GDK_BACKEND"), env.get("WAYLAND_DISPLAY")),
                             ("wayland", os.environ["WAYLAND_DISPLAY"]))

        # Its page answers and is driven: detection switched on there is on for `tamboro ctl`.
        driver = WebKitDriver(target=address)
        self.addCleanup(driver.close)
        page = driver.attach()
        self.assertEqual(page.url(), "tamboro://app/settings.html")
        self.assertEqual(page.wait_for_text("#state", "Paused"), "Paused")
        page.click("#toggle")
        self.assertEqual(page.wait_for_text("#state", "Active"), "Active")
        status, out, err = self.ctl("status", "--json")
        self.assertEqual((status, err), (0, ""), out)
        self.assertTrue(json.loads(out)["enabled"], out)

        # On the screen, the window is the page, drawn by the compositor's own renderer.
        shot = self.painted_shot()
        if os.environ.get("TAMBORO_SCREENSHOT"):
            shutil.copyfile(shot, os.environ["TAMBORO_SCREENSHOT"])

        service = self.tray.wait_for_registration(1, LIMIT).service
        wait_until(lambda: self.tray.menu(service), "the tray's menu on the bus")

        # Hidden, the window is off the screen; each way of asking for it brings it back, drawn by
        # the same process, and the app runs on throughout. Headless weston has no seat, so no
        # key or click can close the window; the driver's minimize hides it instead (on Wayland,
        # where no client learns that it was minimized, WebKit hides the window, and the app is
        # told it is hidden, as when it is closed).
        def tray_click():
            self.tray.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                           "Activate", GLib.Variant("(ii)", (0, 0)))

        def second_launch():
            second = self.launch()
            self.assertEqual(second.wait(timeout=LIMIT), 0, logged_output(second))

        def ctl_show():
            self.assertEqual(self.ctl("show"), (0, "", ""))

        for show in (tray_click, second_launch, ctl_show):
            with self.subTest(show=show.__name__):
                page.call("POST", "/window/minimize", {})
                wait_until(lambda: not self.shown(), "the window to hide")
                show()
                shown = wait_until(self.shown, f"{show.__name__} to show the window")
                self.assertEqual(shown.pid, window.pid)
                self.assertIsNone(app.poll(), "the app runs on")

        # Quit in the tray: status 0, nothing of ours is left and the window is off the screen.
        helpers = descendants(app.pid)
        self.assertTrue(helpers, "the window's and the web processes run below the app")
        self.tray.click(service, "Quit")
        self.assertEqual(app.wait(timeout=LIMIT), 0, logged_output(app))
        wait_until(lambda: not any(alive(pid) for pid in helpers), "the app's processes to end")
        self.assertEqual(processes_with_home(self.home.path), [])
        wait_until(lambda: not self.shown(), "the window to leave the screen")
        self.assertFalse(os.path.exists(self.home.socket_path), "the socket is removed")


if __name__ == "__main__":
    TAMBORO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
