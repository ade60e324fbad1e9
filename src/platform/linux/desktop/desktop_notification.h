#pragma once
// A desktop notification through the freedesktop.org notification service
// (org.freedesktop.Notifications on the session bus), which every desktop we run on provides
// (GNOME Shell, Plasma, xfce4-notifyd, dunst, mako). The call is asynchronous: nothing waits for
// the service, and a desktop without one drops the notification with a line in the log.
// Main (GLib) thread.

#include <functional>
#include <string_view>

namespace tamboro {

// `done`, when given, is called once on the main thread with whether the service took the
// notification (answered the call) — only then has the user been told.
void send_desktop_notification(std::string_view title, std::string_view body,
                               std::function<void(bool shown)> done = nullptr);

}  // namespace tamboro
