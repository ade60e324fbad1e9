#pragma once
// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem over GDBus), the protocol that
// KDE Plasma, the GNOME AppIndicator extension, XFCE, Cinnamon, waybar and others host. It
// registers with org.kde.StatusNotifierWatcher whenever one appears (a panel that starts late or
// restarts gets the item again); without a watcher or a session bus the app runs on, and one line
// says why there is no icon. Main (GLib) thread only.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/tray/tray_icon.h"

namespace tamboro {

inline constexpr const char* kTrayItemPath = "/StatusNotifierItem";

class StatusNotifierItem {
 public:
  struct Options {
    TrayPixmap icon;
    std::string icon_name;              // the installed theme icon, for hosts that prefer names
    std::string menu_path;              // the dbusmenu object of the same connection
    std::function<void()> on_activate;  // the left click
    // A tray host (StatusNotifierWatcher) is on the bus: at the start or later, each time one
    // appears.
    std::function<void()> on_watcher_appeared;
  };

  explicit StatusNotifierItem(Options options);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Shows another picture and tooltip; hosts are told with NewIcon and NewToolTip. The theme
  // icon's name is given only with the usual picture, so hosts that prefer names still show
  // the changed one.
  void show(TrayPixmap icon, bool usual_picture, std::string tooltip_title,
            std::string tooltip_text);

  // The bus name the item is known by once exported; empty without a session bus.
  const std::string& bus_name() const { return bus_name_; }

 private:
  static void on_name_acquired(GDBusConnection*, const char*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
  static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);
  // Registers once both the name is ours and a watcher is there, and again with every new watcher.
  void register_when_ready();

  void signal(const char* name);

  Options options_;
  bool usual_picture_ = true;
  std::string tooltip_title_ = "Tamboro";
  std::string tooltip_text_;
  GDBusConnection* connection_ = nullptr;
  std::string bus_name_;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  bool told_no_watcher_ = false;
  GCancellable* cancellable_ = nullptr;
};

}  // namespace tamboro
