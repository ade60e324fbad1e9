"""The app's processes as a test sees them: a private home for one run (its folders and the
environment that points there), waiting for a condition, and the processes below a process or
started with a home, read from /proc."""

import os
import signal
import subprocess
import tempfile
import time

LIMIT = 30  # seconds; only a guard against a hang
WINDOW_TITLE = "Tamboro - Settings"


def wait_until(condition, what, limit=LIMIT):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def _stat_fields(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()


def alive(pid):
    try:
        return _stat_fields(pid)[0] != "Z"
    except OSError:
        return False


def descendants(pid):
    """Every live process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = _stat_fields(entry)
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


def window_process(app_pid):
    """The pid of the app's settings window process (below `app_pid`), or None."""
    for pid in descendants(app_pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if any(arg.startswith(b"--window-process=") for arg in cmdline.read().split(b"\0")):
                    return pid
        except OSError:
            continue
    return None


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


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


def logged_output(process):
    """All that a process started by AppHome.launch has written so far."""
    process.log.flush()
    process.log.seek(0)
    return process.log.read()


class AppHome:
    """A home of its own for the app's runs: configuration, data, cache and runtime folders, and
    the environment that points there. close() ends whatever still runs with this home (the web
    processes of an app that was killed, after a failure half-way) and removes the folders."""

    def __init__(self, prefix="tamboro-home."):
        # The web processes of an app that was just ended may still be writing their caches here.
        self.folder = tempfile.TemporaryDirectory(prefix=prefix, ignore_cleanup_errors=True)
        root = self.path = self.folder.name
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
        self.config = os.path.join(root, "config", "com.tamboro.desktop")
        self.settings_file = os.path.join(self.config, "settings.json")
        self.count_file = os.path.join(self.config, "slap_count.txt")
        self.socket_path = os.path.join(self.runtime, "com.tamboro.desktop", "instance.sock")
        self.launches = 0

    def launch(self, binary, *args, env=None):
        """Starts `binary args…` with this home's environment (or `env`), its output and errors in
        a log file of its own in the home, kept open as the process's `log` (logged_output reads
        it; the caller closes it)."""
        self.launches += 1
        log = open(os.path.join(self.path, f"tamboro-{self.launches}.log"), "w+")
        process = subprocess.Popen([binary, *args], env=env or self.env, stdout=log,
                                   stderr=subprocess.STDOUT)
        process.log = log
        return process

    def close(self):
        for pid in processes_with_home(self.path):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.folder.cleanup()
