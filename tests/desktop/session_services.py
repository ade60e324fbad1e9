"""Services of a desktop session that the test plays itself on the session bus, each recording
what the app asked of it: a notification server (org.freedesktop.Notifications) and a desktop
portal that offers only the Background interface (org.freedesktop.portal.Desktop). Needs Debian's
python3-gi (/usr/bin/python3).

Each service answers on a thread of its own running a GLib loop, so that calls are taken while the
test waits on something else."""

import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

CALL_LIMIT_MS = 10000


class SessionService:
    """One well-known name on the session bus and one object under it. `calls` holds what
    `record` made of each call; `changed` is notified on every new one."""

    NAME = PATH = XML = None

    def __init__(self):
        self.calls = []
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
        self.context.push_thread_default()
        try:
            address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
            self.connection = Gio.DBusConnection.new_for_address_sync(
                address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            # A bus that can start the machine's own service under this name hands the name to
            # it on the first call that comes before ours owns it, and the test then talks to
            # the installed daemon. Fail here, naming the cause, rather than later and by chance.
            activatable = self.connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ListActivatableNames", None, None, Gio.DBusCallFlags.NONE, CALL_LIMIT_MS,
                None).unpack()[0]
            if self.NAME in activatable:
                raise RuntimeError(
                    f"this session bus starts an installed {self.NAME} on demand; run the test "
                    "on scripts/with-session-bus.sh's bus, which starts no installed service")
            node = Gio.DBusNodeInfo.new_for_xml(self.XML)
            self.object_ids = [
                self.connection.register_object(self.PATH, interface, self._on_call,
                                                self._on_get_property, None)
                for interface in node.interfaces]
            owned = self.connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (self.NAME, 4)),  # DO_NOT_QUEUE
                None, Gio.DBusCallFlags.NONE, CALL_LIMIT_MS, None).unpack()[0]
            if owned != 1:
                raise RuntimeError(f"{self.NAME} is taken on this bus")
        except Exception as error:  # handed to the constructor
            self.failure = error
            ready.set()
            return
        ready.set()
        self.loop.run()
        self.context.pop_thread_default()

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        with self.changed:
            self.calls.append(self.record(method, parameters.unpack(), sender))
            self.changed.notify_all()
        self.answer(connection, sender, method, parameters, invocation)

    def _on_get_property(self, connection, sender, path, interface, name):
        return self.get_property(interface, name)

    def get_property(self, interface, name):
        return None

    def close(self):
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, self._stop)
        self.thread.join(timeout=10)

    def _stop(self):
        for object_id in self.object_ids:
            self.connection.unregister_object(object_id)
        self.loop.quit()
        return False

    def wait_for(self, condition, what, limit):
        """The calls so far, once `condition(calls)` holds."""
        with self.changed:
            if not self.changed.wait_for(lambda: condition(self.calls), limit):
                raise TimeoutError(f"timed out waiting for {what}; calls: {self.calls!r}")
            return list(self.calls)

    def snapshot(self):
        with self.changed:
            return list(self.calls)


class NotificationServer(SessionService):
    """Records each Notify as (summary, body)."""

    NAME = "org.freedesktop.Notifications"
    PATH = "/org/freedesktop/Notifications"
    XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>"""

    def record(self, method, args, sender):
        return (args[3], args[4]) if method == "Notify" else (method, None)

    def answer(self, connection, sender, method, parameters, invocation):
        if method == "Notify":
            invocation.return_value(GLib.Variant("(u)", (len(self.calls),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "tamboro", "1", "1.2")))
        else:
            invocation.return_value(None)

    def bodies(self, body):
        return [call for call in self.snapshot() if call[1] == body]


class BackgroundPortal(SessionService):
    """Records each RequestBackground as its options (a dict) and answers it with `response`
    (0 granted, 1 declined) through the request's Response signal, as the portal does."""

    NAME = "org.freedesktop.portal.Desktop"
    PATH = "/org/freedesktop/portal/desktop"
    XML = """
<node>
  <interface name="org.freedesktop.portal.Background">
    <method name="RequestBackground">
      <arg name="parent_window" type="s" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="handle" type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""

    def __init__(self, response=0):
        self.response = response
        super().__init__()

    def get_property(self, interface, name):
        return GLib.Variant("u", 2) if name == "version" else None

    def record(self, method, args, sender):
        parent, options = args
        return dict(options, parent_window=parent)

    def answer(self, connection, sender, method, parameters, invocation):
        options = parameters.unpack()[1]
        handle = (f"{self.PATH}/request/{sender[1:].replace('.', '_')}/"
                  f"{options.get('handle_token', 'none')}")
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        granted = self.response == 0
        results = {"background": GLib.Variant("b", granted),
                   "autostart": GLib.Variant("b", granted and options.get("autostart", False))}
        connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (self.response, results)))
