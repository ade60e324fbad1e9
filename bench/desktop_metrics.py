"""Start-up figures of the real app on a private desktop (run through scripts/with-desktop.sh):
exec -> settings window mapped, and the resident memory of the app and of its web processes
once the page has loaded. One line per figure; the median and worst of several launches.

Usage: desktop_metrics.py <path to tamboro> [launches]"""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def mapped():
    result = subprocess.run(
        ["xwininfo", "-name", "Tamboro - Settings"], capture_output=True, text=True
    )
    return "IsViewable" in result.stdout


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(pid)], capture_output=True, text=True)
    return [(int(p), name) for p, name in (line.split(None, 1) for line in out.stdout.splitlines())]


def launch(binary):
    with tempfile.TemporaryDirectory(prefix="tamboro-bench.") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config",
                   XDG_DATA_HOME=f"{home}/data", XDG_RUNTIME_DIR=home)
        started = time.monotonic()
        app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not mapped():
            if app.poll() is not None or time.monotonic() - started > 30:
                raise SystemExit("the window never appeared")
            time.sleep(0.002)
        window_ms = (time.monotonic() - started) * 1000
        time.sleep(3)  # the page loads and the app settles
        web = {name.strip(): rss_kib(pid) for pid, name in children(app.pid)}
        figures = (window_ms, rss_kib(app.pid), web.get("WebKitWebProces", 0),
                   web.get("WebKitNetworkPr", 0))
        app.send_signal(signal.SIGTERM)
        app.wait(timeout=30)
        return figures


def main():
    binary = sys.argv[1]
    launches = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    runs = [launch(binary) for _ in range(launches)]
    names = ["exec -> window mapped (ms)", "main process RSS after start (MiB)",
             "web process RSS after start (MiB)", "network process RSS after start (MiB)"]
    for index, name in enumerate(names):
        values = [run[index] for run in runs]
        if index > 0:
            values = [v / 1024 for v in values]
        print(f"{name}: median {statistics.median(values):.1f}, worst {max(values):.1f} "
              f"over {launches} launches")


if __name__ == "__main__":
    main()
