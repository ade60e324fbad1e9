/*
 * Exports one D-Bus object on the session bus and announces it to the tray host's watcher. The
 * constructor exports the object, then asks for a bus name, then watches for the watcher; the
 * callbacks of the last two each set a flag and try to register, so either may come first. show()
 * stores the new state and emits signals that carry no data, and hosts read the values back
 * through on_get_property. GDBus keeps plain `this` pointers for its callbacks, so the destructor
 * has to undo each registration.
 */
#include "platform/linux/tray/status_notifier_item.h"

#include <unistd.h>

#include <cstring>

#include "util/log.h"

namespace tamboro {
namespace {

// The watcher's interface has the same name as its bus name, so register_when_ready passes this
// constant for both.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus dispatches calls and property reads by this description. A property added here needs a
// branch in on_get_property that returns a value of exactly the declared type. Each property is
// read-only, which is why the vtable has no setter.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Builds the array of (width, height, ARGB bytes) that the icon properties share. A null or empty
// icon gives an empty array of the same type, not a null variant, so the property can still be
// answered. The result is a floating reference that the caller's container or GDBus takes over.
GVariant* pixmaps(const TrayPixmap* icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (icon && !icon->argb.empty()) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon->argb.data(), icon->argb.size(), 1);
    // The @ puts the ready-made byte array in as it is and takes over its floating reference, so
    // `bytes` needs no unref. A 32 × 32 icon carries 32 × 32 × 4 = 4096 bytes.
    g_variant_builder_add(&builder, "(ii@ay)", icon->width, icon->height, bytes);
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

// Both failures return early and leave the later ids at 0 and cancellable_ null. The destructor
// and signal() test for exactly that, so an item without a bus can still be shown to and
// destroyed.
StatusNotifierItem::StatusNotifierItem(Options options) : options_(std::move(options)) {
  GError* error = nullptr;
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection_) {
    log_line(std::string("Tray: no D-Bus session bus, so no tray icon (") +
             (error ? error->message : "unknown error") + "); launch Tamboro again for settings");
    if (error) g_error_free(error);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &StatusNotifierItem::on_method_call, &StatusNotifierItem::on_get_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(connection_, kTrayItemPath, node->interfaces[0],
                                                 &vtable, this, nullptr, &error);
  // The registration holds its own reference to the interface description, so the node can go
  // whether or not the export worked.
  g_dbus_node_info_unref(node);
  if (object_id_ == 0) {
    log_line(std::string("Tray: the icon could not be exported: ") + error->message);
    g_error_free(error);
    return;
  }
  // Process 1234 asks for "org.kde.StatusNotifierItem-1234-1". The object is already exported by
  // now, so a host that learns the name finds something behind it.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  name_id_ =
      g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   &StatusNotifierItem::on_name_acquired, nullptr, this, nullptr);
  cancellable_ = g_cancellable_new();
  // GDBus reports the first state too: the vanished handler also runs when no watcher exists at
  // the start, which is how the "no panel" line gets logged then.
  watch_id_ =
      g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &StatusNotifierItem::on_watcher_appeared,
                                     &StatusNotifierItem::on_watcher_vanished, this, nullptr);
}

// Cancelling comes first, so that a registration call still under way ends. Its callback may run
// after this object has gone, which is harmless because it uses only the connection and the
// result.
StatusNotifierItem::~StatusNotifierItem() {
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(connection_, object_id_);
  if (connection_) g_object_unref(connection_);
}

void StatusNotifierItem::show(TrayPixmap icon, bool usual_picture, std::string tooltip_title,
                              std::string tooltip_text) {
  // Both comparisons must come before the moves below, which overwrite the old values. A change of
  // usual_picture alone counts as a new icon, because IconName changes with it.
  const bool new_icon = usual_picture != usual_picture_ || icon.argb != options_.icon.argb;
  const bool new_tooltip = tooltip_title != tooltip_title_ || tooltip_text != tooltip_text_;
  options_.icon = std::move(icon);
  usual_picture_ = usual_picture;
  tooltip_title_ = std::move(tooltip_title);
  tooltip_text_ = std::move(tooltip_text);
  // Signals go out only after the new state is stored, because a host answers them by reading the
  // properties again. An unchanged picture or tooltip sends nothing.
  if (new_icon) signal("NewIcon");
  if (new_tooltip) signal("NewToolTip");
}

// Broadcasts to all listeners, as no destination is given. It sends no arguments, so it suits the
// New… signals but not NewStatus, which declares a string.
void StatusNotifierItem::signal(const char* name) {
  if (!connection_ || object_id_ == 0) return;
  g_dbus_connection_emit_signal(connection_, nullptr, kTrayItemPath, "org.kde.StatusNotifierItem",
                                name, nullptr, nullptr);
}

void StatusNotifierItem::register_when_ready() {
  // With the watcher there first, on_name_acquired makes the call; with the name first,
  // on_watcher_appeared does. A restarted watcher knows nothing of earlier items, so nothing here
  // remembers a past registration.
  if (!name_owned_ || !watcher_present_) return;
  g_dbus_connection_call(
      connection_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          // Cancellation is the normal end when the item is destroyed during the call, so it is
          // not logged as a refusal.
          g_variant_unref(reply);
        } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          log_line(std::string("Tray: the panel refused the icon: ") + error->message);
        }
        if (error) g_error_free(error);
      },
      nullptr);
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->name_owned_ = true;
  item->register_when_ready();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*,
                                             gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_present_ = true;
  // Clearing the flag allows one new log line if this watcher goes away later.
  item->told_no_watcher_ = false;
  item->register_when_ready();
  if (item->options_.on_watcher_appeared) item->options_.on_watcher_appeared();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_present_ = false;
  // One line per absence: the flag stays set until a watcher appears again.
  if (item->told_no_watcher_) return;
  item->told_no_watcher_ = true;
  log_line(
      "Tray: no panel shows tray icons (no StatusNotifierWatcher) yet; the icon appears when one "
      "starts, and launching Tamboro again opens its settings");
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method, GVariant*,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // The reply goes first: the host must not wait for the window.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::strcmp(method, "Activate") == 0 && item->options_.on_activate)
    item->options_.on_activate();
  // ContextMenu: the host shows the exported menu itself; SecondaryActivate and Scroll do nothing.
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*,
                                              const char*, const char* property, GError** error,
                                              gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("tamboro");
  if (name == "Title") return g_variant_new_string("Tamboro");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // An empty name makes hosts use IconPixmap; with the theme name still set, a host that prefers
  // names would go on showing the usual picture.
  if (name == "IconName")
    return g_variant_new_string(item->usual_picture_ ? item->options_.icon_name.c_str() : "");
  if (name == "IconPixmap") return pixmaps(&item->options_.icon);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps(nullptr);
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  // The fields are icon name, icon pixmaps, title and text; the first two stay empty, so the
  // tooltip is text only.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), item->tooltip_title_.c_str(),
                         item->tooltip_text_.c_str());
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // GVariant accepts only a valid object path here, so menu_path has to be one before a host reads
  // the property.
  if (name == "Menu") return g_variant_new_object_path(item->options_.menu_path.c_str());
  // GDBus requires the error to be set whenever the getter returns null.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace tamboro
