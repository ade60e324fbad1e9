/*
 * Sends a single Notify call over the session bus and reports the outcome through the caller's
 * function. With no bus that function runs before the send returns; otherwise it moves to the
 * heap, travels as the call's user data and is freed by the completion lambda.
 */
#include "platform/linux/desktop/desktop_notification.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "util/log.h"

namespace tamboro {
namespace {

using Done = std::function<void(bool shown)>;

}  // namespace

void send_desktop_notification(std::string_view title, std::string_view body,
                               std::function<void(bool shown)> done) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    log_line("Notification not shown: no D-Bus session bus");
    if (done) done(false);
    return;
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Lets the desktop group it under the app and take the icon from the installed entry.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string("com.tamboro.desktop"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  // A string_view need not end in a zero byte, which the "s" format relies on.
  const std::string summary(title);
  const std::string text(body);
  // The 0 asks for a new notification instead of replacing one, the null gives an empty action
  // list, and -1 leaves the display time to the service. The reply is waited for at most 5000 ms.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "Tamboro", 0u, "com.tamboro.desktop", summary.c_str(),
                    text.c_str(), nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owning the copy here frees it on success and on error alike; it is null when the caller
        // gave no function.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool shown = reply != nullptr;
        if (reply) g_variant_unref(reply);
        if (error) {
          log_line(std::string("Notification not shown: ") + error->message);
          g_error_free(error);
        }
        if (done && *done) (*done)(shown);
      },
      done ? new Done(std::move(done)) : nullptr);
  // The call under way holds its own reference to the connection.
  g_object_unref(bus);
}

}  // namespace tamboro
