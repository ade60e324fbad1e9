"""`tamboro ctl calibrate` on the real app, hearing soft slaps on a virtual microphone: what it
prints, its exit status, the sensitivity it sets and what that sensitivity hears. Run it under
scripts/with-pulseaudio.sh.

Usage: calibration_test.py <path to tamboro> <version> [test...]"""

import array
import json
import os
import signal
import subprocess
import sys
import unittest

import control_test  # first: it puts tests/desktop on the path
from app_processes import LIMIT, wait_until
from control_test import AppHome
from sound_stack import VirtualMicrophone, capturing, silence, slap, streams


def scaled(samples, peak_db):
    """The samples scaled so that their peak is at `peak_db` dBFS."""
    gain = 10 ** (peak_db / 20) / max(abs(x) for x in samples)
    return array.array("f", (x * gain for x in samples))


class CalibrationControlTest(AppHome):
    """`tamboro ctl calibrate` on the real app, hearing a virtual microphone."""

    # The peak of the soft slaps, in dBFS, below what the default sensitivity hears: the smart
    # analysis takes a slap's loudest millisecond, the others spread it over 12 ms or a buffer.
    SOFT_DB = {"classic": -12, "strict": -12, "smart": -18}

    def start_listening(self, analysis="classic"):
        self.mic = VirtualMicrophone(self.home.path)
        self.addCleanup(self.mic.close)
        os.makedirs(self.config_dir)
        with open(os.path.join(self.config_dir, "settings.json"), "w") as f:
            json.dump({"enabled": True, "detectionMode": "microphone", "micAnalysis": analysis}, f)
        app = self.launch()
        self.ready(app)
        self.wait_for_streams(app, 1)
        # The start writes the settings whole, through the writer thread: a test that compares the
        # file before and after starts from that.
        wait_until(lambda: "portRules" in self.stored_text("settings.json"),
                   "the app to write its settings at the start")
        return app

    def streams_started(self, app):
        return self.output(app).count("MicDetector: Config:")

    def wait_for_streams(self, app, count):
        """Waits until the detector has started `count` streams and the last one listens."""
        wait_until(lambda: self.streams_started(app) >= count, f"detection's stream {count}")
        wait_until(lambda: capturing(app.pid, self.mic.name), "detection to record the microphone")

    def triggers(self, app):
        """The rms of every slap the app heard, from its log."""
        return [float(line.split("rms=")[1].split(",")[0])
                for line in self.output(app).splitlines() if "TRIGGER!" in line]

    def slaps(self):
        return json.loads(self.ctl("status", "--json")[1])["slapCount"]

    def calibrate(self):
        """`tamboro ctl calibrate`, running; its first line read."""
        ctl = subprocess.Popen([control_test.TAMBORO, "ctl", "calibrate"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: ctl.poll() is None and ctl.kill())
        self.assertEqual(ctl.stdout.readline(), "Slap the laptop 3 times…\n")
        return ctl

    def test_three_soft_slaps_set_a_sensitivity_that_hears_the_fourth_classic(self):
        self.three_soft_slaps_set_a_sensitivity_that_hears_the_fourth("classic")

    def test_three_soft_slaps_set_a_sensitivity_that_hears_the_fourth_strict(self):
        self.three_soft_slaps_set_a_sensitivity_that_hears_the_fourth("strict")

    def test_three_soft_slaps_set_a_sensitivity_that_hears_the_fourth_smart(self):
        self.three_soft_slaps_set_a_sensitivity_that_hears_the_fourth("smart")

    def three_soft_slaps_set_a_sensitivity_that_hears_the_fourth(self, analysis):
        app = self.start_listening(analysis)
        soft = scaled(slap(), self.SOFT_DB[analysis])

        # At the default sensitivity a soft slap goes unheard; a loud one after it is heard.
        self.mic.feed(silence(0.5))
        self.mic.feed(soft)
        self.mic.feed(silence(1.0))
        self.mic.feed(slap())
        wait_until(lambda: any(rms > 0.1 for rms in self.triggers(app)), "the loud slap")
        self.assertEqual(len(self.triggers(app)), 1, self.output(app))
        self.assertEqual(self.slaps(), 1)
        default = self.stored_settings()["sensitivity"]
        # The sound that answered the loud slap ends first: while one of its own sounds plays, the
        # app counts only what is louder than that sound could be at the microphone.
        wait_until(lambda: not any(pid == app.pid and not corked
                                   for pid, corked in streams("sink-inputs", "tamboro_sink")),
                   "the answering sound to end")

        ctl = self.calibrate()
        self.wait_for_streams(app, 2)  # the calibration listens on a stream of its own
        self.mic.feed(silence(0.5))
        for _ in range(3):
            self.mic.feed(soft)
            self.mic.feed(silence(1.0))
        out, err = ctl.communicate(timeout=LIMIT)
        self.assertEqual((ctl.returncode, err), (0, ""), out)
        lines = out.splitlines()
        self.assertEqual(lines[:3], ["Heard slap 1 of 3", "Heard slap 2 of 3", "Heard slap 3 of 3"])
        self.assertEqual(len(lines), 4, out)
        shown = float(lines[3].split("Sensitivity set to ")[1].split(" ")[0])
        stored = self.stored_settings()
        self.assertEqual(stored["sensitivity"], shown)
        self.assertLess(shown, default)
        self.assertEqual(stored["calibration"]["analysis"], analysis)
        self.assertEqual(len(stored["calibration"]["levels"]), 3)
        self.assertEqual(stored["calibration"]["sensitivity"], shown)
        self.assertEqual(self.slaps(), 1, "the calibration's slaps are not counted")
        print(f"\n{analysis}, {self.SOFT_DB[analysis]} dBFS slaps: the default sensitivity {default} heard "
              f"none; calibration measured {stored['calibration']['levels']} and set {shown}",
              file=sys.stderr)

        # Detection listens again with it, and hears the same soft slap once the fresh stream has
        # learnt the quiet room.
        self.wait_for_streams(app, 3)
        self.mic.feed(silence(4.0))
        self.mic.feed(soft)
        wait_until(lambda: self.slaps() == 2, "the soft slap to be heard")

    # What ends a running `ctl calibrate`: Ctrl+C, a kill, the terminal closing.
    INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def test_an_interrupt_cancels_and_nothing_changes_and_other_requests_are_answered_meanwhile(self):
        app = self.start_listening()
        before = self.stored_text("settings.json")
        for i, sig in enumerate(self.INTERRUPTS):
            with self.subTest(signal=sig.name):
                ctl = self.calibrate()
                self.wait_for_streams(app, 2 + 2 * i)
                # The calibration holds up no other request.
                self.assertEqual(self.ctl("status")[0], 0)
                self.assertEqual(self.ctl("calibrate"), (1, "", "A calibration is already running\n"))
                ctl.send_signal(sig)
                out, err = ctl.communicate(timeout=LIMIT)
                self.assertEqual((ctl.returncode, out, err),
                                 (1, "", "Calibration cancelled; nothing changed\n"))
                self.wait_for_streams(app, 3 + 2 * i)  # detection listens as before
                self.assertEqual(self.stored_text("settings.json"), before)

        self.assertEqual(self.ctl("pause"), (0, "", ""))
        self.assertEqual(self.ctl("calibrate"),
                         (1, "", "Slap detection is paused: resume it to calibrate\n"))
        self.assertEqual(self.ctl("quit"), (0, "", ""))
        self.assertEqual(app.wait(timeout=LIMIT), 0, self.output(app))
        self.assertEqual(self.ctl("calibrate"), (2, "", "Tamboro is not running\n"))


if __name__ == "__main__":
    control_test.TAMBORO = os.path.abspath(sys.argv.pop(1))
    control_test.VERSION = sys.argv.pop(1)
    unittest.main(verbosity=2)
