#pragma once
// Builds small sysfs trees in a temporary folder, shaped like the kernel's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace tamboro::testing {

class SysfsTree {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }

  // Writes an attribute with the kernel's trailing line end.
  void attribute(std::string_view relative, std::string_view value) const {
    write_file(dir_ / relative, std::string(value) + "\n");
  }
  void folder(std::string_view relative) const {
    std::filesystem::create_directories(dir_ / relative);
  }
  void link(std::string_view relative, std::string_view target) const {
    auto path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
  }

  // A power supply; absent attributes are left out.
  void power_supply(std::string_view name, std::string_view type,
                    std::optional<std::string_view> online = {},
                    std::optional<std::string_view> status = {},
                    std::optional<std::string_view> scope = {}) const {
    std::string base = "class/power_supply/" + std::string(name) + "/";
    attribute(base + "type", type);
    if (online) attribute(base + "online", *online);
    if (status) attribute(base + "status", *status);
    if (scope) attribute(base + "scope", *scope);
  }

  // A disk whose device folder is `device_path` under devices/, listed in block/ by a link.
  void disk(std::string_view name, std::string_view device_path,
            std::string_view size = "1000215216") const {
    std::string device = "devices/" + std::string(device_path) + "/block/" + std::string(name);
    attribute(device + "/size", size);
    link("block/" + std::string(name), "../" + device);
  }

  // Marks a folder under devices/ as a device of a bus (its subsystem link).
  void subsystem(std::string_view device_path, std::string_view bus) const {
    std::string path = "devices/" + std::string(device_path);
    int depth = 1 + static_cast<int>(std::count(device_path.begin(), device_path.end(), '/'));
    std::string up;
    for (int i = 0; i < depth; ++i) up += "../";
    link(path + "/subsystem", up + "bus/" + std::string(bus));
  }

  void drm_connector(std::string_view name, std::string_view status) const {
    attribute("class/drm/" + std::string(name) + "/status", status);
  }

 private:
  TempDir dir_;
};

}  // namespace tamboro::testing
