#pragma once
// What every request to the desktop portal (org.freedesktop.portal.Desktop) shares: its names,
// how long a call may take, and the object path of a request's Response signal, which a caller
// subscribes to before the call so that an answer sent at once is not missed. Header only, so
// that the app and the window's module both use it.

#include <gio/gio.h>

#include <string>

namespace tamboro {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kPortalRequest = "org.freedesktop.portal.Request";
// A portal that is there answers (or is started by the bus) well within this.
inline constexpr int kPortalProbeLimitMs = 3000;
inline constexpr int kPortalCallLimitMs = 10000;

// The path the portal gives a request, from our name on the bus and a token of ours.
inline std::string portal_request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace tamboro
