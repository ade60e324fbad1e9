"""The real tamboro binary on a desktop with no tray (no StatusNotifierWatcher on the session bus),
with a notification server and a desktop portal played by the test: the desktop is told once per
machine, remembered in the state folder until a tray has been seen; inside a sandbox (and only
there) the Background portal is asked to let the app run without its window.

Usage: no_tray_test.py <path to tamboro>"""

import os
import signal
import sys
import unittest

from app_processes import LIMIT, AppHome, logged_output, wait_until
from session_services import BackgroundPortal, NotificationServer
from tray_host import TrayHost

TAMBORO = None
BODY = "Tamboro runs in the background. Open Tamboro again to change its settings or quit."
# The wait for a tray, shortened from its 5 s.
WAIT = "--tray-wait=300"


class NoTrayTest(unittest.TestCase):
    def setUp(self):
        self.home = AppHome()
        self.addCleanup(self.home.close)
        # No XDG_STATE_HOME: the state folder is the default one under the home.
        self.home.env.pop("XDG_STATE_HOME", None)
        self.marker = os.path.join(self.home.path, ".local", "state", "com.tamboro.desktop",
                                   "told-no-tray")

    def run_app(self, until, *args):
        """Starts the app into the background, waits for `until(process)`, then quits it with
        SIGTERM and checks that it ends with status 0; returns its output."""
        process = self.home.launch(TAMBORO, "--background", WAIT, *args)
        try:
            try:
                wait_until(lambda: until(process), "the app's step")
            except AssertionError as error:
                raise AssertionError(f"{error}; the app wrote:\n{logged_output(process)}") from None
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=LIMIT), 0, logged_output(process))
            return logged_output(process)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.log.close()

    def test_the_desktop_is_told_once_per_machine_and_again_after_a_tray_was_seen(self):
        notifications = NotificationServer()
        self.addCleanup(notifications.close)
        told = lambda count: lambda _: len(notifications.bodies(BODY)) >= count  # noqa: E731

        # First start without a tray: one notification, titled and worded as it should be, and
        # the marker written once the server took it.
        output = self.run_app(lambda p: told(1)(p) and os.path.exists(self.marker))
        self.assertEqual(notifications.bodies(BODY), [("Tamboro", BODY)])
        self.assertIn("no StatusNotifierWatcher", output)

        # Second start, same machine, still no tray: quiet, and it says why in its log.
        self.run_app(lambda p: "as this machine was told before" in logged_output(p))
        self.assertEqual(len(notifications.bodies(BODY)), 1, "told twice")

        # A start with a tray: the item registers and the marker goes.
        host = TrayHost()
        try:
            self.run_app(lambda p: host.registrations and not os.path.exists(self.marker))
        finally:
            host.close()
            host.connection.close_sync(None)  # the panel is gone, and its name with it
        self.assertEqual(len(notifications.bodies(BODY)), 1)

        # The tray gone again: the next start tells again, once.
        self.run_app(lambda p: told(2)(p) and os.path.exists(self.marker))
        self.assertEqual(len(notifications.bodies(BODY)), 2)

    def test_the_background_portal_is_asked_inside_a_sandbox_only(self):
        portal = BackgroundPortal(response=1)  # the user declines
        self.addCleanup(portal.close)
        # An app of the host never asks: the portal would rewrite its autostart entry. Its start
        # has gone past the point where it would ask before it quits: the wait for a tray is
        # over, and with no notification server here, telling the desktop has failed.
        self.run_app(lambda p: "Notification not shown" in logged_output(p))
        self.assertEqual(portal.snapshot(), [])

        self.home.env["FLATPAK_ID"] = "com.tamboro.desktop"
        output = self.run_app(
            lambda p: portal.snapshot() and "Background: the desktop refused" in logged_output(p))
        [request] = portal.snapshot()
        token = request.pop("handle_token")
        self.assertTrue(token)
        self.assertEqual(request, {
            "parent_window": "",
            "reason": "Tamboro listens for slaps while its window is closed",
            "autostart": False,  # as the settings have start at login: off
            "commandline": ["tamboro", "--background"],
            "dbus-activatable": False,
        })
        self.assertEqual(output.count("Background: "), 1, output)


if __name__ == "__main__":
    TAMBORO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
