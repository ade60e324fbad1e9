"""Every change of one file, as the kernel reports it (inotify on its folder): a file written
whole (a temporary file renamed over it) or in place counts once per write, however close the
writes come. Events the kernel has queued are read at once by changes(), so a caller who knows
that a write has happened (its command has answered) sees it without waiting."""

import ctypes
import ctypes.util
import os
import select
import struct
import time

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_IN_CLOSE_WRITE = 0x8
_IN_MOVED_TO = 0x80
_IN_NONBLOCK = os.O_NONBLOCK
_IN_CLOEXEC = os.O_CLOEXEC
_HEADER = struct.Struct("iIII")


class Change:
    def __init__(self, path):
        try:
            status = os.stat(path)
            with open(path) as f:
                self.content = f.read()
            self.inode, self.mtime_ns = status.st_ino, status.st_mtime_ns
        except FileNotFoundError:
            self.content, self.inode, self.mtime_ns = None, None, None

    def __repr__(self):
        return f"Change(inode={self.inode}, mtime_ns={self.mtime_ns}, content={self.content!r})"


class FileChanges:
    def __init__(self, path):
        self.path = path
        self.name = os.fsencode(os.path.basename(path))
        self.fd = _libc.inotify_init1(_IN_NONBLOCK | _IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        folder = os.fsencode(os.path.dirname(path))
        if _libc.inotify_add_watch(self.fd, folder, _IN_CLOSE_WRITE | _IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {path}")
        self.seen = []  # every change so far, oldest first

    def changes(self):
        """Reads what the kernel has queued; every change so far. A change's content is the file
        as it was when its event was read (a later write may already have replaced it)."""
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.seen
            offset = 0
            while offset < len(data):
                _, mask, _, length = _HEADER.unpack_from(data, offset)
                name = data[offset + _HEADER.size: offset + _HEADER.size + length].rstrip(b"\0")
                offset += _HEADER.size + length
                if name == self.name and mask & (_IN_CLOSE_WRITE | _IN_MOVED_TO):
                    self.seen.append(Change(self.path))

    def wait_for(self, condition, what, limit):
        """Waits until the content of the latest change meets `condition`; that change."""
        deadline = time.monotonic() + limit
        while True:
            seen = self.changes()
            if seen and seen[-1].content is not None and condition(seen[-1].content):
                return seen[-1]
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"timed out waiting for {what} in {self.path}")
            select.select([self.fd], [], [], left)

    def close(self):
        os.close(self.fd)
