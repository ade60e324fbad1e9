#include "platform/linux/web_window/portal_file_chooser.h"

#include <gdk/gdkx.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/desktop/desktop_portal.h"
#include "util/log.h"

namespace tamboro {
namespace {

constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";

struct PortalRequest {
  GDBusConnection* bus = nullptr;
  std::string parent;  // "x11:<id>" or ""
  FileDialogOptions options;
  std::function<void(std::optional<Json>)> done;
  std::string token;
  guint response_signal = 0;

  ~PortalRequest() {
    if (response_signal) g_dbus_connection_signal_unsubscribe(bus, response_signal);
    if (bus) g_object_unref(bus);
  }
  void finish(std::optional<Json> chosen) {
    auto call = std::move(done);
    done = nullptr;
    if (call) call(std::move(chosen));
  }
};

using Owned = std::unique_ptr<PortalRequest>;

std::string parent_handle(GtkWindow* parent) {
  GdkWindow* window = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  if (window && GDK_IS_X11_WINDOW(window))
    return "x11:" + std::to_string(static_cast<unsigned long>(gdk_x11_window_get_xid(window)));
  return "";
}

GVariant* filters_variant(const FileDialogOptions& options) {
  GVariantBuilder filters;
  g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
  for (const FileDialogFilter& filter : options.filters) {
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    for (const std::string& extension : filter.extensions)
      g_variant_builder_add(&patterns, "(us)", 0u, extension_pattern(extension).c_str());
    g_variant_builder_add(&filters, "(sa(us))", filter.name.c_str(), &patterns);
  }
  return g_variant_builder_end(&filters);
}

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  Owned request(static_cast<PortalRequest*>(data));
  guint32 response = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  std::vector<std::string> uris;
  if (response == 0) {
    const char** listed = nullptr;
    if (g_variant_lookup(results, "uris", "^a&s", &listed)) {
      for (const char** uri = listed; *uri; ++uri) uris.emplace_back(*uri);
      g_free(listed);
    }
  }
  g_variant_unref(results);
  // 1 is a cancel; 2 a panel that ended otherwise, which the user also saw close.
  request->finish(response == 0 ? portal_paths(uris, request->options.multiple) : Json(nullptr));
}

void on_open_file(GObject* bus, GAsyncResult* result, gpointer data) {
  PortalRequest* request = static_cast<PortalRequest*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    log_line(std::string("Open panel: the desktop portal failed: ") + error->message);
    g_error_free(error);
    Owned(request)->finish(std::nullopt);
    return;
  }
  g_variant_unref(reply);  // the response comes as the request's signal, subscribed before
}

void open_file(PortalRequest* request) {
  // Subscribed before the call, so that an answer sent at once is not missed.
  request->response_signal = g_dbus_connection_signal_subscribe(
      request->bus, kPortalName, kPortalRequest, "Response",
      portal_request_path(request->bus, request->token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_response, request, nullptr);
  const FileDialogOptions& options = request->options;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handle_token",
                        g_variant_new_string(request->token.c_str()));
  g_variant_builder_add(&builder, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&builder, "{sv}", "multiple", g_variant_new_boolean(options.multiple));
  g_variant_builder_add(&builder, "{sv}", "directory", g_variant_new_boolean(options.directory));
  g_variant_builder_add(&builder, "{sv}", "accept_label",
                        g_variant_new_string(file_dialog_accept_label(options)));
  if (!options.filters.empty())
    g_variant_builder_add(&builder, "{sv}", "filters", filters_variant(options));
  g_dbus_connection_call(
      request->bus, kPortalName, kPortalPath, kChooser, "OpenFile",
      g_variant_new("(ssa{sv})", request->parent.c_str(), options.title.c_str(), &builder),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalCallLimitMs, nullptr, on_open_file,
      request);
}

void on_probed(GObject* bus, GAsyncResult* result, gpointer data) {
  Owned request(static_cast<PortalRequest*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    g_error_free(error);  // no portal, or none with a file chooser: the caller shows its own
    return request->finish(std::nullopt);
  }
  g_variant_unref(reply);
  open_file(request.release());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  Owned request(static_cast<PortalRequest*>(data));
  request->bus = g_bus_get_finish(result, nullptr);
  if (!request->bus) return request->finish(std::nullopt);
  GDBusConnection* bus = request->bus;
  g_dbus_connection_call(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kChooser, "version"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalProbeLimitMs, nullptr, on_probed,
                         request.release());
}

}  // namespace

Json portal_paths(const std::vector<std::string>& uris, bool multiple) {
  Json paths = Json::array();
  for (const std::string& uri : uris) {
    char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path) paths.push_back(std::string(path));
    g_free(path);
  }
  if (multiple) return paths;
  return paths.empty() ? Json(nullptr) : paths[0];
}

void open_portal_file_chooser(GtkWindow* parent, const FileDialogOptions& options,
                              std::function<void(std::optional<Json>)> done) {
  static unsigned next_token = 0;
  auto* request = new PortalRequest{.parent = parent_handle(parent),
                                    .options = options,
                                    .done = std::move(done),
                                    .token = "tamboro" + std::to_string(++next_token)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, request);
}

}  // namespace tamboro
