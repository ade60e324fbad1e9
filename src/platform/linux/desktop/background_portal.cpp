#include "platform/linux/desktop/background_portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/linux/desktop/desktop_portal.h"

namespace tamboro {
namespace {

constexpr const char* kBackground = "org.freedesktop.portal.Background";

struct Request {
  bool autostart = false;
  std::function<void(const BackgroundAnswer&)> done;
  GDBusConnection* bus = nullptr;
  std::string token;
  guint response_signal = 0;
  guint give_up = 0;

  ~Request() {
    if (response_signal) g_dbus_connection_signal_unsubscribe(bus, response_signal);
    if (give_up) g_source_remove(give_up);
    if (bus) g_object_unref(bus);
  }
  void finish(BackgroundAnswer answer) {
    if (auto call = std::exchange(done, nullptr)) call(answer);
  }
};

using Owned = std::unique_ptr<Request>;

BackgroundAnswer failed(std::string why) {
  BackgroundAnswer answer;
  answer.outcome = BackgroundAnswer::Outcome::Failed;
  answer.why = std::move(why);
  return answer;
}

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  Owned request(static_cast<Request*>(data));
  guint32 response = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  BackgroundAnswer answer;
  answer.outcome = BackgroundAnswer::Outcome::Answered;
  if (response == 0) {
    gboolean value = FALSE;
    if (g_variant_lookup(results, "background", "b", &value)) answer.background = value;
    value = FALSE;
    if (g_variant_lookup(results, "autostart", "b", &value)) answer.autostart = value;
  }
  g_variant_unref(results);
  // 1: the user said no; 2: the portal ended the request otherwise.
  if (response != 0) answer.why = response == 1 ? "the user declined" : "the request was ended";
  request->finish(answer);
}

gboolean on_no_answer(gpointer data) {
  Owned request(static_cast<Request*>(data));
  request->give_up = 0;
  request->finish(
      failed("no answer within " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::seconds>(kBackgroundAnswerLimit).count()) +
             " s"));
  return G_SOURCE_REMOVE;
}

void on_requested(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    Owned request(static_cast<Request*>(data));
    request->finish(failed(error->message));
    g_error_free(error);
    return;
  }
  g_variant_unref(reply);  // the answer comes as the request's signal, subscribed before
}

void send_request(Request* request) {
  // Subscribed before the call, so that an answer sent at once is not missed. The signal and
  // the time limit share the request: whichever comes first ends it, and with it the other.
  request->response_signal = g_dbus_connection_signal_subscribe(
      request->bus, kPortalName, kPortalRequest, "Response",
      portal_request_path(request->bus, request->token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_response, request, nullptr);
  request->give_up = g_timeout_add_seconds(
      static_cast<guint>(
          std::chrono::duration_cast<std::chrono::seconds>(kBackgroundAnswerLimit).count()),
      on_no_answer, request);
  GVariantBuilder commandline;
  g_variant_builder_init(&commandline, G_VARIANT_TYPE_STRING_ARRAY);
  g_variant_builder_add(&commandline, "s", "tamboro");
  g_variant_builder_add(&commandline, "s", "--background");
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token",
                        g_variant_new_string(request->token.c_str()));
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(kBackgroundReason));
  g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(request->autostart));
  g_variant_builder_add(&options, "{sv}", "commandline", g_variant_builder_end(&commandline));
  g_variant_builder_add(&options, "{sv}", "dbus-activatable", g_variant_new_boolean(FALSE));
  g_dbus_connection_call(request->bus, kPortalName, kPortalPath, kBackground, "RequestBackground",
                         g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalCallLimitMs, nullptr, on_requested,
                         request);
}

void on_probed(GObject* bus, GAsyncResult* result, gpointer data) {
  Owned request(static_cast<Request*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    g_error_free(error);  // no portal, or one without the Background interface
    return request->finish({});
  }
  g_variant_unref(reply);
  send_request(request.release());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  Owned request(static_cast<Request*>(data));
  request->bus = g_bus_get_finish(result, nullptr);
  if (!request->bus) return request->finish({});
  GDBusConnection* bus = request->bus;  // before the release below, in whatever order
  g_dbus_connection_call(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kBackground, "version"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalProbeLimitMs, nullptr, on_probed,
                         request.release());
}

}  // namespace

void request_background(bool autostart, std::function<void(const BackgroundAnswer&)> done) {
  static unsigned next_token = 0;
  auto* request = new Request{.autostart = autostart,
                              .done = std::move(done),
                              .token = "tamboro_background" + std::to_string(++next_token)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, request);
}

bool inside_sandbox() {
  // Flatpak puts its info file at the sandbox's root and names the app in the environment.
  const char* app_id = std::getenv("FLATPAK_ID");
  return ::access("/.flatpak-info", F_OK) == 0 || (app_id && *app_id);
}

}  // namespace tamboro
