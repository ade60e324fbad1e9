#pragma once
// One request to the desktop portal (org.freedesktop.portal.Desktop) in its whole life: the
// session bus, a probe of the interface's version (no portal, or none with that interface, is
// NoPortal, so that the caller can do without), the subscription to the request's Response
// signal before the call (an answer sent at once is not missed), the call, a limit on the answer
// when one is asked for, and one end. The app and the window's module both use it.
//
// Every D-Bus call is asynchronous and bounded. Main (GLib) thread only; `done` is called once,
// there.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

namespace tamboro {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// A portal that is there answers (or is started by the bus) well within this.
inline constexpr int kPortalProbeLimitMs = 3000;
inline constexpr int kPortalCallLimitMs = 10000;

struct PortalAnswer {
  enum class Outcome {
    NoPortal,  // no portal on the bus, or none with the interface
    Failed,    // the call failed, or no answer came in time; `why` says so
    Answered,  // the request's Response: `response` and `results`
  };
  Outcome outcome = Outcome::NoPortal;
  // 0: granted; 1: the user cancelled; 2: the portal ended the request otherwise.
  guint32 response = 2;
  GVariant* results = nullptr;  // a{sv}; valid during `done` only
  std::string why;
};

struct PortalRequest {
  const char* interface = nullptr;  // "org.freedesktop.portal.Background", …
  const char* method = nullptr;     // "RequestBackground", …
  // The call's parameters, given the request's handle token, which goes into its options as
  // "handle_token". Called once, on the main thread.
  std::function<GVariant*(const std::string& handle_token)> parameters;
  // Zero: the answer is waited for as long as the portal keeps the request (a dialog of the
  // user's, which the user always ends).
  std::chrono::milliseconds answer_limit{0};
};

void send_portal_request(PortalRequest request, std::function<void(const PortalAnswer&)> done);

// The path the portal gives a request, from our name on the bus and a token of ours.
std::string portal_request_path(GDBusConnection* bus, const std::string& token);

}  // namespace tamboro
