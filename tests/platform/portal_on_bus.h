#pragma once
// A desktop portal of a test's own (org.freedesktop.portal.Desktop) on a connection of its own to
// the session bus: one interface, whose method calls go to `on_call` and whose version reads 3.
// A test's portal accepts a call as a request (its path, from the caller's name and its token)
// and answers it with the request's Response signal, as a real portal does.

#include <gio/gio.h>

#include <functional>
#include <string>

namespace tamboro::testing {

class PortalOnTheBus {
 public:
  using OnCall =
      std::function<void(const char* sender, GVariant* parameters, GDBusMethodInvocation* call)>;

  PortalOnTheBus(const char* interface_xml, OnCall on_call) : on_call_(std::move(on_call)) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    const std::string xml = std::string("<node>") + interface_xml + "</node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable = {
        &PortalOnTheBus::called, &PortalOnTheBus::version, nullptr, {}};
    object_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  ~PortalOnTheBus() {
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  PortalOnTheBus(const PortalOnTheBus&) = delete;
  PortalOnTheBus& operator=(const PortalOnTheBus&) = delete;

  // Answers `call` with the path of the request `sender` made with `token`, and returns it.
  static std::string accept(const char* sender, const char* token, GDBusMethodInvocation* call) {
    std::string caller = sender + 1;  // without the ':'
    for (char& c : caller)
      if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", path.c_str()));
    return path;
  }

  // The request's Response: `response` (0 granted, 1 cancelled, 2 ended) and `results`.
  void respond(const char* sender, const std::string& path, guint32 response,
               GVariantBuilder* results) {
    g_dbus_connection_emit_signal(bus_, sender, path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(ua{sv})", response, results),
                                  nullptr);
  }

 private:
  static GVariant* version(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GError**, gpointer) {
    return g_variant_new_uint32(3);
  }
  static void called(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                     GVariant* parameters, GDBusMethodInvocation* call, gpointer self) {
    static_cast<PortalOnTheBus*>(self)->on_call_(sender, parameters, call);
  }

  OnCall on_call_;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
};

}  // namespace tamboro::testing
