#include "platform/linux/web_window/file_dialog.h"

#include <memory>

namespace tamboro {
namespace {

std::string string_or(const Json& options, const char* key, std::string fallback) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_or(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// A case-insensitive glob for one extension: "mp3" -> "*.[mM][pP]3".
std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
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

std::string path_of(GFile* file) {
  char* path = g_file_get_path(file);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

struct PendingDialog {
  GtkFileChooserNative* dialog;
  bool multiple;
  std::function<void(Json)> done;
};

void on_response(GtkNativeDialog* native, int response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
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
  g_object_unref(pending->dialog);
  pending->done(std::move(chosen));
}

}  // namespace

FileDialogOptions file_dialog_options(const Json& options) {
  FileDialogOptions out;
  if (!options.is_object()) return out;
  out.directory = bool_or(options, "directory");
  out.multiple = bool_or(options, "multiple");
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
    if (!filter.extensions.empty()) out.filters.push_back(std::move(filter));
  }
  return out;
}

void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(Json chosen)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  for (const FileDialogFilter& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    if (!filter.name.empty()) gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);  // takes the filter
  }
  auto* pending = new PendingDialog{dialog, options.multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tamboro
