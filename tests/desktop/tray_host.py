"""A panel's side of the tray protocol on the session bus: a StatusNotifierWatcher that records
every RegisterStatusNotifierItem call with the moment it arrived, and a host that reads an item's
dbusmenu and clicks its items, as a panel does. Needs Debian's python3-gi (/usr/bin/python3).

The watcher answers on a thread of its own running a GLib loop, so that registrations are taken
(and timed) while the caller waits on something else; the host's calls are synchronous."""

import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>"""
CALL_LIMIT_MS = 10000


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


class TrayHost:
    def __init__(self):
        self.registrations = []
        self.changed = threading.Condition()
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        ready = threading.Event()
        self.failure = None
        self.thread = threading.Thread(target=self._serve, args=(ready,), daemon=True)
        self.thread.start()
        ready.wait()
        if self.failure:
            raise self.failure

    def _serve(self, ready):
        # The watcher's object answers on the context that is the thread's default when it is
        # registered: this thread's.
        self.context.push_thread_default()
        try:
            address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
            self.connection = Gio.DBusConnection.new_for_address_sync(
                address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
            self.object_id = self.connection.register_object(
                "/StatusNotifierWatcher", node.interfaces[0], self._on_call, None, None)
            owned = self.connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (WATCHER_NAME, 4)),  # DO_NOT_QUEUE
                None, Gio.DBusCallFlags.NONE, CALL_LIMIT_MS, None).unpack()[0]
            if owned != 1:
                raise RuntimeError(f"{WATCHER_NAME} is taken on this bus")
        except Exception as error:  # handed to the constructor
            self.failure = error
            ready.set()
            return
        ready.set()
        self.loop.run()
        self.context.pop_thread_default()

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        at = time.monotonic()
        with self.changed:
            self.registrations.append(Registration(parameters.unpack()[0], sender, at))
            self.changed.notify_all()
        invocation.return_value(None)

    def close(self):
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, self._stop)
        self.thread.join(timeout=10)

    def _stop(self):
        self.connection.unregister_object(self.object_id)
        self.loop.quit()
        return False

    def wait_for_registration(self, count, limit):
        """The `count`-th registration (1 for the first), once it has arrived."""
        with self.changed:
            if not self.changed.wait_for(lambda: len(self.registrations) >= count, limit):
                raise TimeoutError("no tray item registered with the watcher")
            return self.registrations[count - 1]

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
