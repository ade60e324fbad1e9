/*
 * Keeps start at login as a desktop entry in the autostart folder, with the file itself as the
 * only state: nothing is cached, so a change made outside the app shows at the next read.
 * Switching on builds the whole text and writes it over what is there, and switching off deletes
 * the file. The factory at the end supplies the folder and the path of the running program.
 */
#include "platform/linux/desktop/xdg_autostart.h"

#include <system_error>
#include <utility>

#include "platform/linux/desktop/desktop_entry.h"
#include "util/app_dirs.h"
#include "util/files.h"

namespace tamboro {

// `entry_path_` is built from the member `autostart_dir_`, as the parameter has been moved from by
// then; this relies on the members' declaration order.
XdgAutostart::XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path program)
    : autostart_dir_(std::move(autostart_dir)),
      entry_path_(autostart_dir_ / (std::string(kAppIdentifier) + ".desktop")),
      program_(std::move(program)) {}

Result<bool> XdgAutostart::enabled() {
  auto text = read_whole_file(entry_path_);
  if (!text) {
    std::error_code ec;
    // A failed read means "off" only when the file is certainly absent; an entry that exists but
    // cannot be read, or whose existence cannot be told, is an error.
    if (!std::filesystem::exists(entry_path_, ec) && !ec) return false;
    return fail("Failed to read '" + entry_path_.string() + "': " + text.error());
  }
  // An entry with neither of the switching keys counts as on.
  return !autostart_entry_switched_off(*text);
}

Result<void> XdgAutostart::set_enabled(bool enabled) {
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(entry_path_, ec);  // an entry that is not there is no error
    if (ec) return fail("Failed to remove '" + entry_path_.string() + "': " + ec.message());
    return {};
  }
  // The text comes first, so that a path no entry can hold fails before the folder or an existing
  // entry is touched.
  TAMBORO_TRY(text, autostart_entry_text(program_));
  if (auto made = ensure_directory(autostart_dir_); !made)
    return fail("Failed to create '" + autostart_dir_.string() + "': " + made.error());
  if (auto written = write_file_atomically(entry_path_, *text); !written)
    return fail("Failed to write '" + entry_path_.string() + "': " + written.error());
  return {};
}

Result<std::string> autostart_entry_text(const std::filesystem::path& program) {
  auto exec = exec_argument(program.string());
  if (!exec)
    return fail("Cannot write '" + program.string() + "' into a desktop entry: " + exec.error());
  // GLib looks for the program under its Exec text before it expands a doubled '%', so it never
  // finds one whose path holds a '%' and starts nothing. Behind `env` the path is an argument,
  // which every launcher expands.
  const std::string launcher = program.native().find('%') == std::string::npos ? "" : "env ";
  // For the program "/opt/a%b" the line reads "Exec=env /opt/a%%b --background"; for "/opt/my app"
  // the path is put in double quotes and `env` is left out. The option stays outside the escaped
  // argument, or it would become part of the program's path.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tamboro\n"
         "Comment=Answers a slap on the laptop with a sound\n"
         "Exec=" +
         launcher + *exec +
         " --background\n"
         "Icon=com.tamboro.desktop\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<std::shared_ptr<StartAtLogin>> make_xdg_autostart() {
  auto config_home = user_config_home();
  if (!config_home)
    return fail(
        "Start at login: the autostart folder is unknown, as neither XDG_CONFIG_HOME nor "
        "HOME is set");
  std::error_code ec;
  // The kernel's link names the executable by its absolute path, whatever argv[0] or the working
  // directory was.
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Start at login: failed to find the running program: " + ec.message());
  return std::make_shared<XdgAutostart>(*config_home / "autostart", std::move(program));
}

}  // namespace tamboro
