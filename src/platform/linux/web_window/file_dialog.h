#pragma once
// The open panel of the settings page: the desktop portal's chooser where a portal answers on the
// session bus (and GTK_USE_PORTAL is not 0), else GTK's own chooser, sized to fit the screen's
// work area. Options, all optional:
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

// A case-insensitive glob for one extension: "mp3" -> "*.[mM][pP]3".
std::string extension_pattern(const std::string& extension);

// The accept button's label, with its mnemonic: "_Select" for a folder, "_Open" for files.
const char* file_dialog_accept_label(const FileDialogOptions& options);

// The size GTK's chooser is given: what it asks for, at most 80 % of the work area each way.
GdkRectangle fit_to_work_area(int width, int height, const GdkRectangle& work_area);

// Shows the panel over `parent` and calls `done` once: with the chosen path (a string), the
// chosen paths (a list, when `multiple`), or null when the panel was cancelled or closed.
void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(Json chosen)> done);

}  // namespace tamboro
