/*
 * Shows a file or folder chooser and hands the choice to a callback as JSON. file_dialog_options
 * turns the page's loosely typed options into a struct, and open_file_dialog asks the desktop
 * portal first and falls back to GTK's dialog. Neither way blocks: the call returns at once and
 * `done` gets the answer later. For GTK's dialog, on_response builds that answer, while the sizing
 * helpers keep the window within the monitor's work area.
 */
#include "platform/linux/web_window/file_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/linux/web_window/portal_file_chooser.h"

namespace tamboro {
namespace {

// A missing key or a value of another type gives the fallback, but an empty string that is present
// is kept.
std::string string_or(const Json& options, const char* key, std::string fallback) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_or(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// GLib returns null for a file without a local path, which becomes an empty string here.
std::string path_of(GFile* file) {
  char* path = g_file_get_path(file);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

// Carries what on_response needs past the return of open_gtk_dialog; on_response takes ownership
// and frees it, so it serves one response.
struct PendingDialog {
  GtkWidget* dialog;
  bool multiple;
  std::function<void(Json)> done;
};

// Anything but acceptance answers null. An accepted multiple choice answers an array, which can be
// empty if no file was local; a single choice answers its path, or null if it has none.
void on_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* item = files; item; item = item->next) {
      // Only local files can be copied; a remote location (without a path) is left out.
      std::string path = path_of(G_FILE(item->data));
      if (!path.empty()) paths.push_back(std::move(path));
    }
    g_slist_free_full(files, g_object_unref);
    if (pending->multiple)
      chosen = std::move(paths);
    else if (!paths.empty())
      chosen = paths[0];
  }
  // The dialog goes before the callback runs, so it is no longer on screen whatever `done` does.
  // `pending` is separate from the widget and lives until this function returns.
  gtk_widget_destroy(pending->dialog);
  pending->done(std::move(chosen));
}

}  // namespace

// Makes a glob that ignores ASCII case: "mp3" becomes "*.[mM][pP]3". Digits and other bytes
// without case stand as they are.
std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      // Glob characters are put in brackets so they match only themselves: "*" becomes "[*]".
      if (c == '*' || c == '?' || c == '[' || c == ']') pattern += '[';
      pattern += c;
      if (c == '*' || c == '?' || c == '[' || c == ']') pattern += ']';
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

const char* file_dialog_accept_label(const FileDialogOptions& options) {
  return options.directory ? "_Select" : "_Open";
}

// Caps each side at four fifths of the work area and never enlarges. On 1024 × 600 the limits are
// 819 × 480, so 800 × 600 becomes 800 × 480. Only the size is meaningful; x and y are always 0.
GdkRectangle fit_to_work_area(int width, int height, const GdkRectangle& work_area) {
  const int most_wide = work_area.width * 4 / 5;
  const int most_high = work_area.height * 4 / 5;
  return {0, 0, std::min(width, most_wide), std::min(height, most_high)};
}

FileDialogOptions file_dialog_options(const Json& options) {
  FileDialogOptions out;
  if (!options.is_object()) return out;
  out.directory = bool_or(options, "directory");
  out.multiple = bool_or(options, "multiple");
  // The default title depends on `directory`, so that has to be read first.
  out.title = string_or(options, "title", out.directory ? "Choose a Folder" : "Choose Files");
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return out;
  for (const Json& item : *filters) {
    if (!item.is_object()) continue;
    FileDialogFilter filter{string_or(item, "name", ""), {}};
    auto extensions = item.find("extensions");
    if (extensions != item.end() && extensions->is_array())
      for (const Json& extension : *extensions)
        if (extension.is_string() && !extension.get<std::string>().empty())
          filter.extensions.push_back(extension.get<std::string>());
    // A filter left without a usable extension is dropped, because in GTK a filter with no rules
    // would hide every file.
    if (!filter.extensions.empty()) out.filters.push_back(std::move(filter));
  }
  return out;
}

namespace {

GdkRectangle work_area_of(GtkWindow* parent) {
  GdkDisplay* display = gdk_display_get_default();
  // A parent that is not realized yet has no GdkWindow, so the primary monitor stands in for its
  // own. Some displays report no primary, hence the first monitor next, and 1024 × 768 if there is
  // none at all.
  GdkWindow* window = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window)
                               : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1024, 768};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// GTK's chooser picks its own size (remembered from its last use, or from the font) when it is
// mapped, and its place from that size; one that would not fit is made smaller at once, and one
// that reaches past the work area (placed for its larger size) is centred in it.
void keep_on_screen(GtkWidget* dialog, gpointer) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
  const GdkRectangle area = work_area_of(GTK_WINDOW(dialog));
  const GdkRectangle fit = fit_to_work_area(width, height, area);
  if (fit.width != width || fit.height != height)
    gtk_window_resize(GTK_WINDOW(dialog), fit.width, fit.height);
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(dialog), &x, &y);
  // Tests with the fitted size, because the resize just asked for may not have taken effect. On a
  // 1366 × 768 area at the origin, a 1200 × 700 dialog at (300, 0) is cut to 1092 × 614; 300 +
  // 1092 passes 1366, so it moves to (137, 77).
  if (x < area.x || y < area.y || x + fit.width > area.x + area.width ||
      y + fit.height > area.y + area.height)
    gtk_window_move(GTK_WINDOW(dialog), area.x + (area.width - fit.width) / 2,
                    area.y + (area.height - fit.height) / 2);
}

void open_gtk_dialog(GtkWindow* parent, const FileDialogOptions& options,
                     std::function<void(Json chosen)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, file_dialog_accept_label(options), GTK_RESPONSE_ACCEPT,
      nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  for (const FileDialogFilter& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    if (!filter.name.empty()) gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);  // takes the filter
  }
  const GdkRectangle fit = fit_to_work_area(800, 600, work_area_of(parent));
  gtk_window_set_default_size(GTK_WINDOW(dialog), fit.width, fit.height);
  g_signal_connect_after(dialog, "map", G_CALLBACK(keep_on_screen), nullptr);
  // Ownership of `pending` passes to the response handler through the raw pointer.
  auto* pending = new PendingDialog{dialog, options.multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_widget_show(dialog);
}

// Only the exact value "0" turns the portal off; unset, empty or any other value leaves it on.
bool portal_turned_off() {
  const char* use_portal = std::getenv("GTK_USE_PORTAL");
  return use_portal && std::string_view(use_portal) == "0";
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(Json chosen)> done) {
  if (portal_turned_off()) return open_gtk_dialog(parent, options, std::move(done));
  // The portal is asked first; where none answers, GTK's own chooser shows.
  GtkWindow* kept = parent ? GTK_WINDOW(g_object_ref(parent)) : nullptr;
  open_portal_file_chooser(
      parent, options, [kept, options, done = std::move(done)](std::optional<Json> chosen) mutable {
        // An empty optional means that no portal answered and GTK's dialog takes over. One that
        // holds JSON null is a final answer and goes to `done`, so no second dialog opens.
        if (chosen)
          done(std::move(*chosen));
        else
          open_gtk_dialog(kept, options, std::move(done));
        if (kept) g_object_unref(kept);
      });
}

}  // namespace tamboro
