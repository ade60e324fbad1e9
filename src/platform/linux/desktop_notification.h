#pragma once
// A desktop notification through the freedesktop.org notification service
// (org.freedesktop.Notifications on the session bus), which every desktop we run on provides
// (GNOME Shell, Plasma, xfce4-notifyd, dunst, mako). The call is asynchronous: nothing waits for
// the service, and a desktop without one drops the notification with a line in the log.
// Main (GLib) thread.

#include <string_view>

namespace tamboro {

void send_desktop_notification(std::string_view title, std::string_view body);

}  // namespace tamboro
