#pragma once
// The open panel through the desktop portal (org.freedesktop.portal.FileChooser on the session
// bus), which shows the desktop's own chooser, sized and placed by the desktop. Every D-Bus call
// is asynchronous with a bound: nothing here waits on the bus. Main (GTK) thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/web_window/file_dialog.h"
#include "util/json.h"

namespace tamboro {

// Asks the portal for the panel. `done` is called once: with the chosen path, paths (when
// `multiple`) or null when the user cancelled; or with nothing when no portal answered or it
// failed before showing a panel, so the caller can show one of its own.
void open_portal_file_chooser(GtkWindow* parent, const FileDialogOptions& options,
                              std::function<void(std::optional<Json> chosen)> done);

// The local paths of the "file://" URIs a portal answered with (others are left out).
Json portal_paths(const std::vector<std::string>& uris, bool multiple);

}  // namespace tamboro
