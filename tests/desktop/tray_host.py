"""A panel's side of the tray protocol on the session bus: a StatusNotifierWatcher that records
every RegisterStatusNotifierItem call with the moment it arrived, and a host that reads an item's
dbusmenu and clicks its items, as a panel does. Needs Debian's python3-gi (/usr/bin/python3).

The watcher is a SessionService: it answers on a thread of its own running a GLib loop, so that
registrations are taken (and timed) while the caller waits on something else; the host's calls
are synchronous."""

import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from session_services import CALL_LIMIT_MS, SessionService  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>"""


class Registration:
    def __init__(self, service, sender, at):
        self.service = service  # the bus name the item gave
        self.sender = sender  # the unique name of the connection that called
        self.at = at  # time.monotonic() when the call reached the watcher


class MenuItem:
    def __init__(self, item_id, depth, properties):
        self.id = item_id
        self.depth = depth
        self.label = properties.get("label", "")
        self.type = properties.get("type", "")
        self.toggle_type = properties.get("toggle-type", "")
        self.toggle_state = properties.get("toggle-state", -1)


class TrayHost(SessionService):
    """The watcher: `registrations` are the RegisterStatusNotifierItem calls so far, in order."""

    NAME = WATCHER_NAME
    PATH = "/StatusNotifierWatcher"
    XML = WATCHER_XML

    def record(self, method, args, sender):
        return Registration(args[0], sender, time.monotonic())

    def answer(self, connection, sender, method, parameters, invocation):
        invocation.return_value(None)

    @property
    def registrations(self):
        return self.snapshot()

    def wait_for_registration(self, count, limit):
        """The `count`-th registration (1 for the first), once it has arrived."""
        return self.wait_for(lambda calls: len(calls) >= count,
                             "a tray item to register with the watcher", limit)[count - 1]

    # --- The host: an item's properties and its menu ---

    def call(self, service, path, interface, method, parameters):
        return self.connection.call_sync(service, path, interface, method, parameters, None,
                                         Gio.DBusCallFlags.NONE, CALL_LIMIT_MS, None)

    def property(self, service, name):
        reply = self.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)))
        return reply.unpack()[0]

    def menu(self, service):
        """The item's menu, depth first (depth 1 for the top level); empty while it is not yet on
        the bus, as a host finds it."""
        try:
            path = self.property(service, "Menu")
            reply = self.call(service, path, "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])))
        except GLib.Error:
            return []
        items = []

        def walk(node, depth):
            item_id, properties, children = node
            if depth > 0:
                items.append(MenuItem(item_id, depth, properties))
            for child in children:
                walk(child, depth + 1)

        walk(reply.unpack()[1], 0)
        return items

    def item(self, service, label):
        for item in self.menu(service):
            if item.label == label:
                return item
        raise LookupError(f"the tray menu has no item {label!r}")

    def click(self, service, label):
        item = self.item(service, label)
        self.call(service, self.property(service, "Menu"), "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item.id, "clicked", GLib.Variant("i", 0), 0)))
