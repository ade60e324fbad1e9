/*
 * Hands one file to GIO's trash call and turns a GError into a failed Result.
 */
#include "platform/linux/desktop/gio_trash.h"

#include <gio/gio.h>

#include <string>

namespace tamboro {

Result<void> move_to_desktop_trash(const std::filesystem::path& file) {
  GFile* target = g_file_new_for_path(file.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(target, nullptr, &error);
  g_object_unref(target);
  if (moved) return {};
  // The message is copied because g_error_free releases it.
  std::string reason = error ? error->message : "the trash gave no reason";
  if (error) g_error_free(error);
  return fail(std::move(reason));
}

}  // namespace tamboro
