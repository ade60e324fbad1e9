"""The real tamboro binary on a private desktop stack (scripts/with-desktop.sh): the window driven
through WebKitWebDriver (to its Quit Tamboro button), the hand-over to a running copy, a clean quit,
a stale socket, no display.

Usage: desktop_test.py <path to tamboro>"""

import json
import os
import signal
import socket
import sys
import unittest

from app_processes import (LIMIT, WINDOW_TITLE, AppHome, alive, descendants, logged_output,
                           wait_until, window_process)
from sound_stack import VirtualMicrophone
from webdriver import WebDriverError, WebKitDriver
from x11_windows import Display

TAMBORO = None


def window_mapped():
    with Display() as display:
        return display.viewable(WINDOW_TITLE)


def maps_webkit(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return "libwebkit2gtk" in maps.read()


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.home = AppHome()
        self.runtime = self.home.runtime
        self.env = self.home.env
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.log.close()
        # Apps the driver started are not our children: the home's close ends whatever still runs
        # with it (after a failure half-way, or helpers the session started).
        self.home.close()

    @property
    def settings_file(self):
        return self.home.settings_file

    def stored_settings(self):
        with open(self.settings_file) as f:
            return json.load(f)

    @property
    def socket_path(self):
        return self.home.socket_path

    def launch(self, *args, env=None):
        process = self.home.launch(TAMBORO, *args, env=env)
        self.processes.append(process)
        return process

    def output(self, process):
        return logged_output(process)

    def serving(self):
        with socket.socket(socket.AF_UNIX) as client:
            try:
                client.connect(self.socket_path)
                return True
            except OSError:
                return False

    def quit(self, process):
        process.send_signal(signal.SIGTERM)
        return process.wait(timeout=LIMIT)

    def test_the_window_shows_the_stored_settings_and_is_driven_through_webdriver(self):
        os.makedirs(os.path.dirname(self.settings_file))
        with open(self.settings_file, "w") as f:
            json.dump({"volume": 0.5, "cooldownMs": 1200, "sensitivity": 0.075}, f)
        with open(os.path.join(os.path.dirname(self.settings_file), "slap_count.txt"), "w") as f:
            f.write("1234")
        os.environ.update(self.env)  # the driver starts the app with its own environment
        # A microphone that delivers sound, so that detection switched on really listens.
        microphone = VirtualMicrophone(self.home.path)
        self.addCleanup(microphone.close)
        driver = WebKitDriver()
        try:
            session = driver.session(TAMBORO, ["--automation"])
            try:
                self.assertEqual(session.url(), "tamboro://app/settings.html")
                self.assertEqual(session.title(), "Tamboro Settings")
                self.assertEqual(session.wait_for_text("#state", "Paused"), "Paused")
                self.assertEqual(session.wait_for_text("#volume-value", "50%"), "50%")
                self.assertEqual(session.wait_for_text("#cooldown-value", "1200ms"), "1200ms")
                self.assertEqual(session.wait_for_text("#sensitivity-value", "87%"), "87%")
                self.assertEqual(session.wait_for_text("#count", "1,234"), "1,234")
                session.click("#toggle")
                self.assertEqual(session.wait_for_text("#state", "Active"), "Active")
                wait_until(lambda: self.stored_settings()["enabled"], "enabled saved")
                rejected = session.run_async(
                    "const done = arguments[0];"
                    "window.tamboro.invoke('no_such_command', {}).then(done, (e) => done('rejected: ' + e));"
                )
                self.assertEqual(rejected, "rejected: Unknown command 'no_such_command'")
                # Only when asked for: a snapshot waits on a rendering update, which a busy
                # machine can hold back past any bound, and nothing here is judged from it.
                if os.environ.get("TAMBORO_SCREENSHOT"):
                    self.shot = session.call("GET", "/screenshot")
                # The App section's Quit Tamboro ends the whole app, as the tray's Quit does: the
                # app, its window's process and the web processes below it.
                app_processes = wait_until(lambda: descendants(driver.process.pid), "the app")
                try:
                    session.click("#quit")
                except (WebDriverError, OSError):
                    pass  # the window may go before the click is answered
                wait_until(lambda: not any(alive(pid) for pid in app_processes),
                           "every process of the app to end after Quit Tamboro")
            finally:
                try:
                    session.close()
                except (WebDriverError, OSError):
                    pass  # the app it drove has ended
        finally:
            driver.close()
        shots = os.environ.get("TAMBORO_SCREENSHOT")
        if shots:
            import base64

            with open(shots, "wb") as f:
                f.write(base64.b64decode(self.shot))

    def test_a_second_launch_hands_over_and_exits_0(self):
        first = self.launch()
        wait_until(self.serving, "the first copy to serve")
        wait_until(window_mapped, "the settings window")
        second = self.launch()
        self.assertEqual(second.wait(timeout=LIMIT), 0, self.output(second))
        self.assertIsNone(first.poll(), "the first copy keeps running")
        self.assertEqual(self.quit(first), 0, self.output(first))

    def test_escape_and_ctrl_w_hide_the_window_and_ctrl_q_quits(self):
        app = self.launch()
        wait_until(self.serving, "the app to serve")
        for keys in (["Escape"], ["Control_L", "w"]):
            wait_until(window_mapped, "the settings window")
            helpers = wait_until(lambda: descendants(app.pid), "the web processes")
            with Display() as display:
                display.focus(WINDOW_TITLE)
                display.type_keys(*keys)
            wait_until(lambda: not window_mapped(), f"{'+'.join(keys)} to hide the window")
            self.assertIsNone(app.poll(), "hiding the window does not quit")
            second = self.launch()  # brings the window back, as the tray would
            self.assertEqual(second.wait(timeout=LIMIT), 0, self.output(second))
        wait_until(window_mapped, "the settings window")
        with Display() as display:
            display.focus(WINDOW_TITLE)
            display.type_keys("Control_L", "q")
        self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))
        wait_until(lambda: not any(alive(pid) for pid in helpers), "the web processes to end")

    def test_the_window_lives_in_a_process_that_ends_once_hidden_and_comes_back(self):
        app = self.launch("--window-linger=1500")
        wait_until(window_mapped, "the settings window")
        first = wait_until(lambda: window_process(app.pid), "the window's process")
        wait_until(lambda: len(descendants(first)) >= 2, "its web processes")
        self.assertFalse(maps_webkit(app.pid), "the app itself never maps the web engine")

        with Display() as display:
            display.focus(WINDOW_TITLE)
            display.type_keys("Escape")
        wait_until(lambda: not descendants(app.pid), "the hidden window's processes to end")
        self.assertIsNone(app.poll(), "the app goes on in the tray")

        # Shown again, by a second launch as by the tray: a fresh process; then one that dies
        # under the user is replaced at the next showing, and the app lives on.
        self.assertEqual(self.launch().wait(timeout=LIMIT), 0)
        wait_until(window_mapped, "the settings window again")
        second = wait_until(lambda: window_process(app.pid), "a new window process")
        self.assertNotEqual(second, first)
        os.kill(second, signal.SIGKILL)
        wait_until(lambda: not window_mapped(), "the window of the killed process to go")
        self.assertTrue(self.serving(), "the app still answers")
        self.assertEqual(self.launch().wait(timeout=LIMIT), 0)
        wait_until(window_mapped, "the settings window after the crash")
        helpers = descendants(app.pid)
        self.assertEqual(self.quit(app), 0, self.output(app))
        wait_until(lambda: not any(alive(pid) for pid in helpers), "every process to end")
        self.assertIn("The settings window's process ended", self.output(app))

    def test_sigterm_ends_every_process_with_status_0(self):
        app = self.launch()
        wait_until(window_mapped, "the settings window")
        helpers = wait_until(lambda: descendants(app.pid), "the web processes")
        self.assertEqual(self.quit(app), 0, self.output(app))
        wait_until(lambda: not any(alive(pid) for pid in helpers), "the web processes to end")
        self.assertFalse(os.path.exists(self.socket_path), "the socket is removed")

    def test_a_stale_socket_is_replaced(self):
        os.makedirs(os.path.dirname(self.socket_path), mode=0o700)
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(self.socket_path)  # bound and never listened on: what a crash leaves behind
        stale.close()
        app = self.launch()
        wait_until(self.serving, "the new copy to serve")
        self.assertEqual(self.quit(app), 0, self.output(app))

    def test_without_a_session_bus_it_runs_without_a_tray(self):
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.runtime, "no-bus"))
        app = self.launch(env=env)
        wait_until(window_mapped, "the settings window")
        wait_until(lambda: "Tray: no D-Bus session bus" in self.output(app), "the line")
        self.assertEqual(self.quit(app), 0, self.output(app))

    def test_without_a_display_it_runs_headless(self):
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        app = self.launch(env=env)
        wait_until(lambda: os.path.exists(self.settings_file), "the settings file")
        wait_until(lambda: "No display could be opened" in self.output(app), "the line")
        self.assertEqual(self.quit(app), 0, self.output(app))


if __name__ == "__main__":
    TAMBORO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
