"""The Wayland compositor's side of the screen (scripts/with-wayland.sh: a headless weston with its
debug protocol): the windows it shows, read from `weston-debug scene-graph`, and screenshots taken
with weston-screenshooter. Both are what the compositor itself holds, not what a client believes.
Screenshots are read through GdkPixbuf (python3-gi, /usr/bin/python3)."""

import os
import re
import subprocess
import tempfile

LIMIT = 30  # seconds; only a guard against a hang

# A toplevel's line in the scene graph, e.g.
#   View 0 (role xdg_toplevel, PID 42, surface ID 13, top-level window 'Title' of app.id, 0x…):
# followed by its "position: (x, y) -> (x2, y2)" line.
_TOPLEVEL = re.compile(r"role xdg_toplevel, PID (\d+), surface ID \d+, "
                       r"top-level window '(.*)' of (\S+), 0x[0-9a-f]+\):$")
_POSITION = re.compile(r"position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)")


class Toplevel:
    def __init__(self, pid, title, app_id):
        self.pid = pid
        self.title = title
        self.app_id = app_id
        self.box = None  # (x, y, x2, y2) on the screen

    def __repr__(self):
        return f"Toplevel({self.title!r} of {self.app_id}, pid {self.pid}, at {self.box})"


def read_toplevels(scene_graph):
    """The toplevel windows in a scene graph's text, top of the stack first."""
    found = []
    for line in scene_graph.splitlines():
        line = line.strip()
        if match := _TOPLEVEL.search(line):
            found.append(Toplevel(int(match[1]), match[2], match[3]))
        elif found and found[-1].box is None and (match := _POSITION.match(line)):
            found[-1].box = tuple(int(n) for n in match.groups())
    return found


def toplevels():
    """The toplevel windows weston shows now."""
    graph = subprocess.run(["weston-debug", "scene-graph"], capture_output=True, text=True,
                           check=True, timeout=LIMIT).stdout
    return read_toplevels(graph)


def windows_titled(title):
    return [window for window in toplevels() if window.title == title]


def screenshot(folder):
    """A PNG of the whole screen, taken by the compositor, saved in `folder`; its path."""
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        # weston-screenshooter names its file by the time and writes it where it runs.
        subprocess.run(["weston-screenshooter"], cwd=scratch, check=True, timeout=LIMIT,
                       capture_output=True)
        (name,) = os.listdir(scratch)
        path = os.path.join(folder, name)
        os.replace(os.path.join(scratch, name), path)
    return path


def colours_in(png, box):
    """How many distinct colours the screenshot `png` has inside `box` (x, y, x2, y2)."""
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf

    image = GdkPixbuf.Pixbuf.new_from_file(png)
    x, y, x2, y2 = (max(0, box[0]), max(0, box[1]), min(image.get_width(), box[2]),
                    min(image.get_height(), box[3]))
    pixels, stride, step = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    seen = set()
    for row in range(y, y2):
        line = pixels[row * stride + x * step:row * stride + x2 * step]
        seen.update(line[i:i + 3] for i in range(0, len(line), step))
    return len(seen)
