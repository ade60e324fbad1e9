"""Top-level windows of the X display, seen and handled as a window manager would: found by title,
asked whether they are viewable, watched for the moment they are mapped, asked to close
(WM_DELETE_WINDOW, what a title bar's close button sends), and given the keyboard and keys typed
on it (XTest, as from the keyboard). Xlib through ctypes, so no Python
package is needed; the virtual display of scripts/with-desktop.sh has no window manager, so the
app's windows are direct children of the root."""

import ctypes
import ctypes.util
import select
import time

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

_MAP_NOTIFY = 19
_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_IS_VIEWABLE = 2


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", Window), ("window", Window),
                ("override_redirect", ctypes.c_int)]


class _ClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _MapEvent), ("xclient", _ClientMessageEvent),
                ("pad", ctypes.c_long * 24)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = Window
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = Atom
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                          ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(_Attributes)]
_x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
_x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long,
                          ctypes.POINTER(_Event)]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
_x.XStringToKeysym.restype = ctypes.c_ulong
_x.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

_REVERT_TO_PARENT = 2

# A window can go between finding it and asking about it; Xlib's default handler would end the
# process on that error. The call that met it fails (returns 0) instead.
_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ErrorHandler(lambda display, error: 0)
_x.XSetErrorHandler.argtypes = [_ErrorHandler]
_x.XSetErrorHandler.restype = ctypes.c_void_p
_x.XSetErrorHandler(_ignore_errors)


class Display:
    """A connection to $DISPLAY of its own."""

    def __init__(self):
        self.handle = _x.XOpenDisplay(None)
        if not self.handle:
            raise RuntimeError("no X display (run through scripts/with-desktop.sh)")
        self.root = _x.XDefaultRootWindow(self.handle)

    def close(self):
        _x.XCloseDisplay(self.handle)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def title(self, window):
        name = ctypes.c_char_p()
        if not _x.XFetchName(self.handle, window, ctypes.byref(name)) or not name.value:
            return None
        text = name.value.decode(errors="replace")
        _x.XFree(name)
        return text

    def find(self, title):
        """The top-level window with this title, or None."""
        root, parent = Window(), Window()
        children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
        if not _x.XQueryTree(self.handle, self.root, ctypes.byref(root), ctypes.byref(parent),
                             ctypes.byref(children), ctypes.byref(count)):
            return None
        try:
            for i in range(count.value):
                if self.title(children[i]) == title:
                    return children[i]
        finally:
            if children:
                _x.XFree(children)
        return None

    def viewable(self, title):
        window = self.find(title)
        if window is None:
            return False
        attributes = _Attributes()
        if not _x.XGetWindowAttributes(self.handle, window, ctypes.byref(attributes)):
            return False
        return attributes.map_state == _IS_VIEWABLE

    def close_window(self, title):
        """Asks the window to close as a window manager's close button does."""
        window = self.find(title)
        if window is None:
            raise RuntimeError(f"no window {title!r}")
        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = _x.XInternAtom(self.handle, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = _x.XInternAtom(self.handle, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = 0  # CurrentTime
        _x.XSendEvent(self.handle, window, False, 0, ctypes.byref(event))
        _x.XSync(self.handle, False)


    def focus(self, title):
        """Gives the window the keyboard, as a window manager does when it is clicked."""
        window = self.find(title)
        if window is None:
            raise RuntimeError(f"no window {title!r}")
        _x.XSetInputFocus(self.handle, window, _REVERT_TO_PARENT, 0)
        _x.XSync(self.handle, False)

    def type_keys(self, *names):
        """Presses the keys named (X keysyms: "Control_L", "w") in order, then releases them."""
        codes = [_x.XKeysymToKeycode(self.handle, _x.XStringToKeysym(name.encode()))
                 for name in names]
        for code in codes:
            _xtst.XTestFakeKeyEvent(self.handle, code, True, 0)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(self.handle, code, False, 0)
        _x.XSync(self.handle, False)


class MapWatch:
    """The moment (time.monotonic) a top-level window with a given title is mapped, from the
    display's own MapNotify events: start it before the window can appear."""

    def __init__(self):
        self.display = Display()
        _x.XSelectInput(self.display.handle, self.display.root, _SUBSTRUCTURE_NOTIFY_MASK)
        _x.XSync(self.display.handle, False)

    def close(self):
        self.display.close()

    def wait_for(self, title, limit):
        deadline = time.monotonic() + limit
        fd = _x.XConnectionNumber(self.display.handle)
        event = _Event()
        while True:
            while _x.XPending(self.display.handle):
                _x.XNextEvent(self.display.handle, ctypes.byref(event))
                if event.type == _MAP_NOTIFY:
                    at = time.monotonic()
                    if self.display.title(event.xmap.window) == title:
                        return at
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"the window {title!r} was not mapped")
            select.select([fd], [], [], min(left, 0.5))
