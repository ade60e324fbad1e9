/*
 * Drives a portal request through a chain of GLib callbacks that pass one heap object along:
 * on_bus, on_probed, then call, which arms the Response signal and the optional time limit before
 * it sends the method. Failing to get the bus or to pass the probe ends the chain with NoPortal,
 * while later failures end it with Failed. The callback that ends the request destroys the object,
 * and its destructor disarms what is still armed.
 */
#include "platform/linux/desktop/portal_request.h"

#include <memory>
#include <utility>

namespace tamboro {
namespace {

// The state of one request, owned by whichever step is under way. Zero in `response_signal` or
// `give_up` means that there is nothing to disarm.
struct Pending {
  PortalRequest request;
  std::function<void(const PortalAnswer&)> done;
  std::string token;
  GDBusConnection* bus = nullptr;
  guint response_signal = 0;
  guint give_up = 0;

  ~Pending() {
    // Unsubscribing needs the connection, so the bus is released last.
    if (response_signal) g_dbus_connection_signal_unsubscribe(bus, response_signal);
    if (give_up) g_source_remove(give_up);
    if (bus) g_object_unref(bus);
  }
  void finish(const PortalAnswer& answer) {
    // `done` is emptied before it runs, so a second finish does nothing; an empty `done` is
    // skipped.
    if (auto call = std::exchange(done, nullptr)) call(answer);
  }
};

// Every callback takes the request back; it lives on only when handed to the next one.
using Owned = std::unique_ptr<Pending>;

PortalAnswer failed(std::string why) {
  PortalAnswer answer;
  answer.outcome = PortalAnswer::Outcome::Failed;
  answer.why = std::move(why);
  return answer;
}

// The signal and the time limit share the request: whichever comes first ends it, and with it
// the other.
void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  Owned pending(static_cast<Pending*>(data));
  PortalAnswer answer;
  answer.outcome = PortalAnswer::Outcome::Answered;
  // The "@a{sv}" hands out a new reference, released below once `done` has returned; a caller that
  // keeps the results must take its own.
  g_variant_get(parameters, "(u@a{sv})", &answer.response, &answer.results);
  pending->finish(answer);
  g_variant_unref(answer.results);
}

// Whole seconds read as seconds: 120000 ms gives "120 s", while 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

gboolean on_no_answer(gpointer data) {
  Owned pending(static_cast<Pending*>(data));
  // Returning G_SOURCE_REMOVE already removes this timer, so the id is cleared to keep the
  // destructor from removing it a second time.
  pending->give_up = 0;
  pending->finish(failed("no answer within " + duration_text(pending->request.answer_limit)));
  return G_SOURCE_REMOVE;
}

void on_called(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    // A failed call brings no Response signal, so the request ends here. After a successful reply,
    // ownership stays with the signal and the timer.
    Owned pending(static_cast<Pending*>(data));
    pending->finish(failed(error->message));
    g_error_free(error);
    return;
  }
  g_variant_unref(reply);  // the answer comes as the request's signal, subscribed before
}

void call(Pending* pending) {
  pending->response_signal = g_dbus_connection_signal_subscribe(
      pending->bus, kPortalName, "org.freedesktop.portal.Request", "Response",
      portal_request_path(pending->bus, pending->token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_response, pending, nullptr);
  // With a limit of zero no timer is set, and the request then waits for the signal or a failed
  // call.
  if (pending->request.answer_limit.count() > 0)
    pending->give_up = g_timeout_add(static_cast<guint>(pending->request.answer_limit.count()),
                                     on_no_answer, pending);
  g_dbus_connection_call(pending->bus, kPortalName, kPortalPath, pending->request.interface,
                         pending->request.method, pending->request.parameters(pending->token),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalCallLimitMs, nullptr,
                         on_called, pending);
}

void on_probed(GObject* bus, GAsyncResult* result, gpointer data) {
  Owned pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    g_error_free(error);  // no portal, or one without the interface
    // A default answer has the outcome NoPortal, so a probe that times out is reported like a
    // missing portal.
    return pending->finish({});
  }
  g_variant_unref(reply);
  // From here no unique_ptr owns the request until one of the callbacks armed in `call` takes it
  // back.
  call(pending.release());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  Owned pending(static_cast<Pending*>(data));
  pending->bus = g_bus_get_finish(result, nullptr);
  if (!pending->bus) return pending->finish({});
  // Read before the release below, which the call's arguments may be evaluated after.
  GDBusConnection* bus = pending->bus;
  GVariant* property = g_variant_new("(ss)", pending->request.interface, "version");
  g_dbus_connection_call(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                         property, G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                         kPortalProbeLimitMs, nullptr, on_probed, pending.release());
}

}  // namespace

void send_portal_request(PortalRequest request, std::function<void(const PortalAnswer&)> done) {
  static unsigned next_token = 0;  // main thread only
  // The increasing number gives each request of this process its own token, and so its own object
  // path to listen on.
  auto* pending = new Pending{.request = std::move(request),
                              .done = std::move(done),
                              .token = "tamboro" + std::to_string(++next_token)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending);
}

// A bus name of ":1.42" and the token "tamboro1" give
// "/org/freedesktop/portal/desktop/request/1_42/tamboro1".
std::string portal_request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace tamboro
