"""The real tamboro binary: its command line, and a running copy driven by `tamboro ctl`.

CommandLineTest, HeadlessControlTest and SoundServerFaultsTest need no display (run them under
scripts/with-pulseaudio.sh, whose server SoundServerFaultsTest stalls and freezes);
DesktopControlTest and LocaleTest need the private desktop of scripts/with-desktop.sh.

Usage: control_test.py <path to tamboro> <version> [test class...]"""

import json
import os
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))

import app_processes  # noqa: E402
import sound_stack  # noqa: E402
from app_processes import LIMIT, wait_until  # noqa: E402
from sound_stack import Recorder, VirtualMicrophone, capturing, slap  # noqa: E402

TAMBORO = None
VERSION = None


class AppHome(unittest.TestCase):
    """A private home, configuration, data and runtime folder for each test, and the copies of
    the app it started, ended with it."""

    headless = True

    def setUp(self):
        self.home = app_processes.AppHome("tamboro-ctl.")
        self.runtime = self.home.runtime
        self.env = self.home.env
        if self.headless:
            self.env.pop("DISPLAY", None)
            self.env.pop("WAYLAND_DISPLAY", None)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            if app.poll() is None:
                app.kill()
                app.wait()
            app.log.close()
        self.home.close()

    @property
    def config_dir(self):
        return self.home.config

    @property
    def instance_dir(self):
        return os.path.join(self.runtime, "com.tamboro.desktop")

    def stored_settings(self):
        with open(os.path.join(self.config_dir, "settings.json")) as f:
            return json.load(f)

    def stored_text(self, name):
        with open(os.path.join(self.config_dir, name)) as f:
            return f.read()

    def launch(self, *args):
        app = self.home.launch(TAMBORO, *args)
        self.apps.append(app)
        return app

    def output(self, app):
        return app_processes.logged_output(app)

    def run_tamboro(self, *args):
        """Runs `tamboro args…` to its end: (exit status, standard output, standard error)."""
        done = subprocess.run(
            [TAMBORO, *args], env=self.env, capture_output=True, text=True, timeout=LIMIT
        )
        return done.returncode, done.stdout, done.stderr

    def ctl(self, *args):
        return self.run_tamboro("ctl", *args)

    def ready(self, app):
        """Waits until the app answers control requests."""
        wait_until(lambda: self.ctl("status")[0] == 0 or app.poll() is not None, "the app to answer")
        self.assertIsNone(app.poll(), self.output(app))


class CommandLineTest(AppHome):
    def test_help_version_and_mistakes_start_nothing(self):
        cases = [
            # args, status, standard output (its start), standard error
            (["--help"], 0, "Usage: tamboro [OPTION...]\n", ""),
            (["-h"], 0, "Usage: tamboro [OPTION...]\n", ""),
            (["--version"], 0, f"tamboro {VERSION}\n", ""),
            (["--background", "--version"], 0, f"tamboro {VERSION}\n", ""),
            (["--bogus"], 2, "", "tamboro: unknown option '--bogus' (see tamboro --help)\n"),
            (["settings"], 2, "", "tamboro: unexpected argument 'settings' (see tamboro --help)\n"),
            (["--display"], 2, "", "tamboro: option '--display' needs a value (see tamboro --help)\n"),
            # A mistake in a verb is found before any copy is looked for.
            (["ctl", "frobnicate"], 1, "",
             "tamboro ctl: unknown verb 'frobnicate' (see tamboro --help)\n"),
            (["ctl", "set", "volume"], 1, "", "tamboro ctl: 'set volume' needs a value\n"),
            (["ctl", "status"], 2, "", "Tamboro is not running\n"),
            (["ctl", "quit"], 2, "", "Tamboro is not running\n"),
            (["ctl", "set", "volume", "0.5"], 2, "", "Tamboro is not running\n"),
        ]
        # A display that cannot be opened: none of these may try to.
        self.env["DISPLAY"] = ":65000"
        for args, status, out, err in cases:
            with self.subTest(args=args):
                got_status, got_out, got_err = self.run_tamboro(*args)
                self.assertEqual((got_status, got_err), (status, err), got_out)
                self.assertTrue(got_out.startswith(out) and (out or not got_out), got_out)
        # No app started (it would have written its settings), and `ctl` never took the app's place.
        self.assertFalse(os.path.exists(self.env["XDG_CONFIG_HOME"]))
        self.assertFalse(os.path.exists(self.instance_dir))

    def test_what_a_crashed_copy_left_is_not_a_running_copy(self):
        os.mkdir(self.instance_dir, 0o700)
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(os.path.join(self.instance_dir, "instance.sock"))  # bound, never listened on
        stale.close()
        self.assertEqual(self.ctl("status"), (2, "", "Tamboro is not running\n"))


class HeadlessControlTest(AppHome):
    def test_the_running_copy_is_driven_through_ctl(self):
        os.makedirs(self.config_dir)
        with open(os.path.join(self.config_dir, "slap_count.txt"), "w") as f:
            f.write("12")
        app = self.launch()
        wait_until(lambda: "Ctrl-C quits." in self.output(app), "the app to start")
        self.assertIn("No display could be opened", self.output(app))

        status, out, err = self.ctl("status")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("Detection: paused\nSound output: ready\n", out)
        self.assertIn("Analysis: smart\nSlaps: 12\n", out)  # new settings take the default
        status, out, err = self.ctl("status", "--json")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.count("\n"), 1, "one line")
        shown = json.loads(out)
        stored = self.stored_settings()
        self.assertEqual(
            list(shown),
            ["enabled", "detectionMode", "sensitivity", "volume", "cooldownMs", "soundMode", "micAnalysis",
             "slapCount", "detector", "output", "device"],
        )
        self.assertEqual((shown["detector"], shown["output"], shown["device"]), ("paused", "ready", None))
        for key in ["enabled", "detectionMode", "sensitivity", "volume", "cooldownMs", "soundMode", "micAnalysis"]:
            self.assertEqual(shown[key], stored[key], key)
        self.assertEqual(shown["slapCount"], 12)

        changes = [
            # args, key in the settings file, its value afterwards
            (["set", "volume", "0.5"], "volume", 0.5),
            (["set", "sensitivity", "0.2"], "sensitivity", 0.2),
            (["set", "cooldown", "300"], "cooldownMs", 300),
            (["set", "pack", "halo"], "soundMode", "halo"),
            (["set", "pack", "evilLaugh"], "soundMode", "evilLaugh"),
            (["set", "analysis", "strict"], "micAnalysis", "strict"),
            (["set", "analysis", "smart"], "micAnalysis", "smart"),
            (["resume"], "enabled", True),
            (["resume"], "enabled", True),
            (["pause"], "enabled", False),
        ]
        for args, key, value in changes:
            with self.subTest(args=args):
                # The change is saved by the time ctl ends.
                self.assertEqual(self.ctl(*args), (0, "", ""))
                self.assertEqual(self.stored_settings()[key], value)
        self.assertEqual(json.loads(self.ctl("status", "--json")[1])["volume"], 0.5)

        refused = [
            (["set", "volume", "loud"],
             "invalid argument 'value' for command 'set_volume': expected a number\n"),
            (["set", "cooldown", "150.5"],
             "invalid argument 'value' for command 'set_cooldown': expected an unsigned integer\n"),
            (["set", "pack", "techno"], "Unknown sound mode 'techno'\n"),
            (["set", "pack", "custom"],
             "The custom pack is chosen in the settings window, together with its folder\n"),
            (["set", "colour", "red"],
             "tamboro ctl: unknown setting 'colour' (sensitivity, volume, cooldown, pack or analysis)\n"),
            (["set", "analysis", "loose"], "Invalid microphone analysis: loose\n"),
            (["pause", "now"], "tamboro ctl: 'pause' takes no argument, not 'now'\n"),
            (["frobnicate"], "tamboro ctl: unknown verb 'frobnicate' (see tamboro --help)\n"),
        ]
        before = self.stored_text("settings.json")
        for args, err in refused:
            with self.subTest(args=args):
                self.assertEqual(self.ctl(*args), (1, "", err))
        self.assertEqual(self.stored_text("settings.json"), before, "nothing changed")

        self.assertEqual(self.ctl("reset-count"), (0, "", ""))
        self.assertEqual(self.stored_text("slap_count.txt"), "0")
        self.assertEqual(json.loads(self.ctl("status", "--json")[1])["slapCount"], 0)
        self.assertEqual(self.ctl("test"), (0, "", ""))
        self.assertEqual(self.ctl("show"), (0, "", ""))
        wait_until(lambda: "the settings window comes with the desktop shell" in self.output(app),
                   "the headless app to hear the show")

        self.assertEqual(self.ctl("quit"), (0, "", ""))
        self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))
        self.assertEqual(self.ctl("status"), (2, "", "Tamboro is not running\n"))


    def test_a_test_sound_that_cannot_play_says_why(self):
        # No sound server where the app looks: it starts all the same, and every sound tries again.
        app = self.home.launch(TAMBORO, env=dict(self.env, PULSE_SERVER="unix:/nonexistent/tamboro/socket"))
        self.apps.append(app)
        self.ready(app)
        status, out, err = self.ctl("test")
        self.assertEqual((status, out), (1, ""), err)
        self.assertTrue(err.startswith("Failed to play sound: the audio output cannot open: "), err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertEqual(self.ctl("quit"), (0, "", ""))
        self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))

    def test_a_custom_folder_that_is_away_stays_chosen_and_is_kept_under_another_pack(self):
        folder = os.path.join(self.home.path, "stick", "slaps")  # a disk not mounted yet
        os.makedirs(self.config_dir)
        with open(os.path.join(self.config_dir, "settings.json"), "w") as f:
            json.dump({"soundMode": {"custom": folder}, "customSoundPath": folder}, f)
        app = self.launch()
        self.ready(app)
        self.assertEqual(self.stored_settings()["soundMode"], {"custom": folder})
        self.assertEqual(self.stored_settings()["customSoundPath"], folder)
        self.assertEqual(self.ctl("set", "pack", "halo"), (0, "", ""))
        self.assertEqual(self.stored_settings()["soundMode"], "halo")
        self.assertEqual(self.stored_settings()["customSoundPath"], folder, "kept for Custom")
        self.assertEqual(self.ctl("quit"), (0, "", ""))
        self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))
        # Said once, at the start.
        line = f"Custom sound folder not found: {folder}; slaps play nothing until it is back\n"
        self.assertEqual(self.output(app).count(line), 1, self.output(app))

    def test_silent_clients_hold_up_neither_ctl_nor_a_second_launch(self):
        app = self.launch()
        self.ready(app)
        silent = []
        try:
            for _ in range(4):  # connected first, so the app takes them first
                client = socket.socket(socket.AF_UNIX)
                silent.append(client)
                client.connect(self.home.socket_path)
            status, out, err = self.ctl("status")
            self.assertEqual((status, err), (0, ""))
            self.assertIn("Detection: ", out)
            # A second launch hands its "show" over and ends (one that ran on would time out here).
            self.assertEqual(self.run_tamboro()[0], 0)
        finally:
            for client in silent:
                client.close()
        self.assertIsNone(app.poll(), self.output(app))
        self.assertEqual(self.ctl("quit"), (0, "", ""))
        self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))

    def test_a_runtime_folder_that_cannot_be_trusted_still_leaves_one_copy(self):
        elsewhere = os.path.join(self.home.path, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        os.symlink(elsewhere, self.instance_dir)
        app = self.launch()
        self.ready(app)  # `ctl` finds the copy where it went
        self.assertIn(f"{self.instance_dir} is a symbolic link, not a folder; meeting in ",
                      self.output(app))
        second = self.run_tamboro()
        self.assertEqual(second[0], 0, second)
        self.assertIsNone(app.poll(), self.output(app))
        self.assertEqual(os.listdir(elsewhere), [], "nothing was made through the link")
        self.assertEqual(self.ctl("quit"), (0, "", ""))
        self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))


class SoundServerFaultsTest(AppHome):
    """The app listening on a sound server that misbehaves still does what it is told."""

    GUARD = 10  # seconds: the app answers long before; this only guards against a hang

    def start_listening(self):
        os.makedirs(self.config_dir)
        with open(os.path.join(self.config_dir, "settings.json"), "w") as f:
            json.dump({"enabled": True, "detectionMode": "microphone"}, f)
        app = self.launch()
        self.ready(app)
        return app

    def slaps(self):
        return json.loads(self.ctl("status", "--json")[1])["slapCount"]

    def test_a_stalled_microphone_holds_up_neither_pause_resume_nor_quit(self):
        mic = "tamboro_stalled_mic"  # a pipe source that nobody writes to: it delivers nothing
        module = sound_stack.load_module(
            "module-pipe-source", f"source_name={mic}", f"file={self.home.path}/stalled.fifo",
            "format=float32le", f"rate={sound_stack.RATE}", "channels=1")
        self.addCleanup(sound_stack.unload_module, module)
        sound_stack.pactl("set-default-source", mic)
        app = self.start_listening()
        wait_until(lambda: capturing(app.pid, mic), "detection to record the microphone")

        self.assertEqual(self.ctl("pause"), (0, "", ""))
        wait_until(lambda: not capturing(app.pid, mic), "the microphone to be let go", self.GUARD)
        self.assertEqual(self.ctl("resume"), (0, "", ""))
        wait_until(lambda: capturing(app.pid, mic), "detection to record again", self.GUARD)
        self.assertEqual(self.ctl("quit"), (0, "", ""))
        self.assertEqual(app.wait(timeout=self.GUARD), 0, self.output(app))

    def test_a_frozen_sound_server_holds_up_nothing_and_quit_ends_the_app(self):
        mic = VirtualMicrophone(self.home.path)
        self.addCleanup(mic.close)
        app = self.start_listening()
        wait_until(lambda: capturing(app.pid, mic.name), "detection to record the microphone")
        with open(os.environ["TAMBORO_SOUND_SERVER_PID_FILE"]) as pid_file:
            server = int(pid_file.read())

        # Frozen, as a server that no longer answers: the app answers all the same.
        os.kill(server, signal.SIGSTOP)
        try:
            self.assertEqual(self.ctl("status")[0], 0)
            status, out, err = self.ctl("test")  # its sound cannot play, and says so
            self.assertEqual((status, out), (1, ""), err)
            self.assertTrue(err.startswith("Failed to play sound: "), err)
        finally:
            os.kill(server, signal.SIGCONT)
        # Running on, the server has the app back: a slap is heard, counted and answered. On
        # PipeWire the stream that lived through the freeze delivers nothing more, and the app
        # opens a new one once it has been silent for 2 s: slaps come until one is counted.
        speaker = Recorder()
        self.addCleanup(speaker.close)
        wait_until(lambda: capturing(app.pid, mic.name), "detection to record again")
        mark = speaker.mark()

        def slapped_and_counted():
            mic.feed(slap())
            mic.wait_fed()
            try:
                wait_until(lambda: self.slaps() >= 1, "the slap to be counted", limit=1)
                return True
            except AssertionError:
                return False

        wait_until(slapped_and_counted, "a slap to be counted")
        speaker.wait_for_sound(LIMIT, since=mark)

        # Frozen again, `ctl quit` ends the app.
        os.kill(server, signal.SIGSTOP)
        try:
            self.assertEqual(self.ctl("quit"), (0, "", ""))
            self.assertEqual(app.wait(timeout=self.GUARD), 0, self.output(app))
        finally:
            os.kill(server, signal.SIGCONT)
        sound_stack.pactl("info")  # the server runs on


class DesktopControlTest(AppHome):
    headless = False

    def window_state(self):
        """The settings window's map state as xwininfo tells it; None while it has no window."""
        info = subprocess.run(
            ["xwininfo", "-name", "Tamboro - Settings"], env=self.env, capture_output=True, text=True
        )
        for line in info.stdout.splitlines():
            if line.strip().startswith("Map State:"):
                return line.split(":", 1)[1].strip()
        return None

    def test_a_background_start_keeps_the_window_hidden_until_ctl_shows_it(self):
        app = self.launch("--background")
        self.ready(app)  # started all the way: the window would have been shown by now
        self.assertIn(self.window_state(), (None, "IsUnMapped"))
        self.assertEqual(self.ctl("set", "pack", "fart"), (0, "", ""))
        self.assertEqual(self.stored_settings()["soundMode"], "fart")
        self.assertEqual(self.ctl("show"), (0, "", ""))
        wait_until(lambda: self.window_state() == "IsViewable", "the settings window")
        self.assertEqual(self.ctl("quit"), (0, "", ""))
        self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))


class LocaleTest(AppHome):
    """The app under the user's language, which GTK takes from the environment: German, French
    and Turkish write decimals with a comma, and Turkish cases "i" its own way. Numbers in the
    files and in ctl's answers read the same as under C. The locales come from the build
    (scripts/make-test-locales.sh; their folder is the second argument's TAMBORO_TEST_LOCALES)."""

    headless = False
    LOCALES = ["C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "tr_TR.UTF-8"]

    def test_numbers_and_names_read_the_same_in_every_locale(self):
        locales = os.environ["TAMBORO_TEST_LOCALES"]
        for name in self.LOCALES:
            with self.subTest(locale=name):
                self.tearDown()
                self.setUp()
                self.env.update({"LOCPATH": locales, "LANG": name, "LANGUAGE": "", "LC_ALL": ""})
                app = self.launch("--background")
                self.ready(app)
                # The start writes the settled record: the defaults, not zeros.
                stored = self.stored_settings()
                self.assertEqual((stored["sensitivity"], stored["volume"]), (0.075, 0.8))
                for args, key, value in [
                    (["set", "volume", "0.3"], "volume", 0.3),
                    (["set", "sensitivity", "0.05"], "sensitivity", 0.05),
                    (["set", "pack", "EVILLAUGH"], "soundMode", "evilLaugh"),
                    (["set", "analysis", "strict"], "micAnalysis", "strict"),
                ]:
                    self.assertEqual(self.ctl(*args), (0, "", ""), args)
                    self.assertEqual(self.stored_settings()[key], value, args)
                shown = json.loads(self.ctl("status", "--json")[1])
                self.assertEqual((shown["volume"], shown["sensitivity"]), (0.3, 0.05))
                self.assertEqual(self.ctl("quit"), (0, "", ""))
                self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))
                # And read back as written at the next start.
                app = self.launch("--background")
                self.ready(app)
                shown = json.loads(self.ctl("status", "--json")[1])
                self.assertEqual((shown["volume"], shown["sensitivity"]), (0.3, 0.05))
                self.assertEqual(self.ctl("quit"), (0, "", ""))
                self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))


if __name__ == "__main__":
    TAMBORO = os.path.abspath(sys.argv.pop(1))
    VERSION = sys.argv.pop(1)
    unittest.main(verbosity=2)
