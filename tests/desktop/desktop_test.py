"""The real tamboro binary on a private desktop stack (scripts/with-desktop.sh): the window driven
through WebKitWebDriver, the hand-over to a running copy, a clean quit, a stale socket, no display.

Usage: desktop_test.py <path to tamboro>"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from webdriver import WebKitDriver

TAMBORO = None
LIMIT = 30  # seconds; only a guard against a hang


def wait_until(condition, what, limit=LIMIT):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def descendants(pid):
    """Every live process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z":
            children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def processes_with_home(home):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if f"HOME={home}".encode() in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def window_mapped():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return '"Tamboro - Settings"' in tree


class DesktopTest(unittest.TestCase):
    def setUp(self):
        # The web processes of an app that the driver ended may still be writing their caches here.
        self.home = tempfile.TemporaryDirectory(prefix="tamboro-home.", ignore_cleanup_errors=True)
        root = self.home.name
        self.runtime = os.path.join(root, "run")
        os.mkdir(self.runtime, 0o700)
        self.env = dict(os.environ)
        self.env.update(
            HOME=root,
            XDG_CONFIG_HOME=os.path.join(root, "config"),
            XDG_DATA_HOME=os.path.join(root, "data"),
            XDG_CACHE_HOME=os.path.join(root, "cache"),
            XDG_RUNTIME_DIR=self.runtime,
        )
        self.processes = []

    def tearDown(self):
        # Apps the driver started are not our children: whatever still runs with this test's home
        # (after a failure half-way, or helpers the session started) is ended too.
        for pid in processes_with_home(self.home.name):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.log.close()
        self.home.cleanup()

    @property
    def settings_file(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "com.tamboro.desktop", "settings.json")

    def stored_settings(self):
        with open(self.settings_file) as f:
            return json.load(f)

    @property
    def socket_path(self):
        return os.path.join(self.runtime, "com.tamboro.desktop", "instance.sock")

    def launch(self, *args, env=None):
        log = open(os.path.join(self.home.name, f"tamboro-{len(self.processes)}.log"), "w+")
        process = subprocess.Popen(
            [TAMBORO, *args], env=env or self.env, stdout=log, stderr=subprocess.STDOUT
        )
        process.log = log
        self.processes.append(process)
        return process

    def output(self, process):
        process.log.flush()
        process.log.seek(0)
        return process.log.read()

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
                self.shot = session.call("GET", "/screenshot")
            finally:
                session.close()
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
