#pragma once
// The open panel of the settings page, on GtkFileChooserNative (the desktop portal where there
// is one). Options, all optional:
//   {"title": "…", "directory": true, "multiple": true,
//    "filters": [{"name": "Audio", "extensions": ["mp3", "wav"]}]}
// Main (GTK) thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tamboro {

struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<FileDialogFilter> filters;
};

// Reads the page's options; what is missing or of the wrong type takes its default.
FileDialogOptions file_dialog_options(const Json& options);

// Shows the panel over `parent` and calls `done` once: with the chosen path (a string), the
// chosen paths (a list, when `multiple`), or null when the panel was cancelled or closed.
void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(Json chosen)> done);

}  // namespace tamboro
