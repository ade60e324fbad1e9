/*
 * Turns file dialog options into an OpenFile request for the desktop portal and the portal's
 * answer into JSON for the page. The parameters are built from copies once the request code
 * supplies a token, and the answer comes back through a callback. An empty optional and a JSON
 * null stay distinct throughout: the first lets the caller show its own panel, the second reports
 * that nothing was chosen.
 */
#include "platform/linux/web_window/portal_file_chooser.h"

#include <gdk/gdkx.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/desktop/portal_request.h"
#include "util/log.h"

namespace tamboro {
namespace {

std::string parent_handle(GtkWindow* parent) {
  // A widget has no GdkWindow until it is realized, so an unrealized parent ends like a null one.
  // The X11 check matters too, as under Wayland there is no XID to read.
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
    // Adding the inner builder through "a(us)" ends and consumes it, so each filter needs a fresh
    // one and no separate clear.
    g_variant_builder_add(&filters, "(sa(us))", filter.name.c_str(), &patterns);
  }
  return g_variant_builder_end(&filters);
}

GVariant* open_file_parameters(const std::string& parent, const FileDialogOptions& options,
                               const std::string& handle_token) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handle_token",
                        g_variant_new_string(handle_token.c_str()));
  g_variant_builder_add(&builder, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&builder, "{sv}", "multiple", g_variant_new_boolean(options.multiple));
  g_variant_builder_add(&builder, "{sv}", "directory", g_variant_new_boolean(options.directory));
  g_variant_builder_add(&builder, "{sv}", "accept_label",
                        g_variant_new_string(file_dialog_accept_label(options)));
  if (!options.filters.empty())
    g_variant_builder_add(&builder, "{sv}", "filters", filters_variant(options));
  // The result is a floating reference, and the builder is used up here.
  return g_variant_new("(ssa{sv})", parent.c_str(), options.title.c_str(), &builder);
}

// What the page is told: the chosen paths, null for a cancel, nothing when no portal showed a
// panel.
std::optional<Json> chosen_paths(const PortalAnswer& answer, bool multiple) {
  switch (answer.outcome) {
    case PortalAnswer::Outcome::NoPortal:
      return std::nullopt;  // the caller shows its own
    case PortalAnswer::Outcome::Failed:
      log_line("Open panel: the desktop portal failed: " + answer.why);
      return std::nullopt;
    case PortalAnswer::Outcome::Answered:
      break;
  }
  // 1 is a cancel; 2 a panel that ended otherwise, which the user also saw close.
  if (answer.response != 0) return Json(nullptr);
  std::vector<std::string> uris;
  const char** listed = nullptr;
  // "^a&s" allocates only the array; the strings still belong to `answer.results`, hence the
  // copies and the single g_free. Without "uris" the list stays empty.
  if (g_variant_lookup(answer.results, "uris", "^a&s", &listed)) {
    for (const char** uri = listed; *uri; ++uri) uris.emplace_back(*uri);
    g_free(listed);
  }
  return portal_paths(uris, multiple);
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
  // With no usable path a single choice reads as a cancel, while `multiple` gives an empty array.
  return paths.empty() ? Json(nullptr) : paths[0];
}

void open_portal_file_chooser(GtkWindow* parent, const FileDialogOptions& options,
                              std::function<void(std::optional<Json>)> done) {
  // The parent's handle is taken now, so the stored callback keeps no GtkWindow pointer.
  send_portal_request(
      {.interface = "org.freedesktop.portal.FileChooser",
       .method = "OpenFile",
       .parameters =
           [parent = parent_handle(parent), options](const std::string& token) {
             return open_file_parameters(parent, options, token);
           }},
      [multiple = options.multiple, done = std::move(done)](const PortalAnswer& answer) {
        if (done) done(chosen_paths(answer, multiple));
      });
}

}  // namespace tamboro
