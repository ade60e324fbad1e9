"""What a window shows while it appears, read back from the X server: the moment it is mapped, the
first frame that is not a blank light frame (a white flash ends there) and the first frame that
shows the page (many colours, not a flat fill). Xlib through ctypes, like tests/desktop/x11_windows.py;
the virtual display has no compositor, so XGetImage on the window returns what is on screen."""

import ctypes
import time

from x11_windows import Display, _x  # the shared Xlib handle and its error handler

_Z_PIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


_x.XGetImage.restype = ctypes.POINTER(_Image)
_x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                         ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]

STEP = 8  # every 8th pixel of every 8th row: enough to tell a page from a flat fill
PAGE_COLOURS = 12  # a frame with at least this many colours in the sample shows the page


def frame(display, window, width, height):
    """(mean brightness 0..255, distinct colours) of a sample of the window's pixels, or None
    when it cannot be read (not mapped yet, gone)."""
    image = _x.XGetImage(display.handle, window, 0, 0, width, height, _ALL_PLANES, _Z_PIXMAP)
    if not image:
        return None
    try:
        picture = image.contents
        if picture.bits_per_pixel != 32:
            return None
        data = ctypes.string_at(picture.data, picture.bytes_per_line * picture.height)
        colours, brightness, count = set(), 0, 0
        for y in range(0, picture.height, STEP):
            row = y * picture.bytes_per_line
            for x in range(0, picture.width, STEP):
                b, g, r = data[row + 4 * x], data[row + 4 * x + 1], data[row + 4 * x + 2]
                colours.add((r, g, b))
                brightness += (r + g + b) // 3
                count += 1
        return brightness / max(1, count), len(colours)
    finally:
        _x.XFree(picture.data)
        _x.XFree(image)


def watch_appearance(watch, title, started, limit, size=(480, 620)):
    """Times in ms from `started` (time.monotonic) to the window's MapNotify (seen by `watch`, a
    MapWatch made before the start), its first frame that is not a light blank (brightness < 200
    or showing the page) and its first frame showing the page; and for how long after the map a
    light blank frame was seen (0 when none was)."""
    mapped = watch.wait_for(title, limit)
    display = Display()
    try:
        window = display.find(title)
        not_blank = page = None
        last_light = None
        deadline = time.monotonic() + limit
        while page is None and time.monotonic() < deadline:
            seen = frame(display, window, *size) if window else None
            at = time.monotonic()
            if seen is None:
                window = display.find(title)
            else:
                brightness, colours = seen
                showing_page = colours >= PAGE_COLOURS
                if brightness >= 200 and not showing_page:
                    last_light = at
                elif not_blank is None:
                    not_blank = at
                if showing_page:
                    page = at
            time.sleep(0.005)
    finally:
        display.close()

    def ms(at):
        return None if at is None else (at - started) * 1000

    flash = 0.0 if last_light is None else (last_light - mapped) * 1000
    return ms(mapped), ms(not_blank), ms(page), flash
