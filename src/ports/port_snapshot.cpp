#include "ports/port_snapshot.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace tamboro {
namespace {

namespace fs = std::filesystem;

// One sysfs attribute without its trailing line end; nothing when it cannot be read (missing,
// or an attribute the kernel refuses to give in the device's current state).
std::optional<std::string> read_attribute(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t'))
    out.pop_back();
  return out;
}

bool attribute_is(const fs::path& path, std::string_view expected) {
  auto value = read_attribute(path);
  return value && *value == expected;
}

// The value of KEY=value in a uevent file, or empty.
std::string uevent_value(const fs::path& device_dir, std::string_view key) {
  auto text = read_attribute(device_dir / "uevent");
  if (!text) return {};
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

// The entries of a folder; none when it is missing or unreadable.
std::vector<fs::path> folder_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// Present as a file, folder or link (a link's target need not exist).
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<unsigned long> parse_unsigned(std::string_view text, int base) {
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  unsigned long value = 0;
  auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A folder of a USB device or interface: its subsystem link points at the usb bus.
bool is_usb_node(const fs::path& device_dir) {
  std::error_code ec;
  fs::path target = fs::read_symlink(device_dir / "subsystem", ec);
  return !ec && target.filename() == "usb";
}

}  // namespace

bool interface_has_ipv4_address(const std::string& interface_name) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next)
    found = entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && entry->ifa_name &&
            interface_name == entry->ifa_name;
  ::freeifaddrs(list);
  return found;
}

PortReading read_charging(const fs::path& sysfs_root) {
  bool external_supply_seen = false;
  std::optional<bool> battery_charging;
  for (const fs::path& supply : folder_entries(sysfs_root / "class" / "power_supply")) {
    auto type = read_attribute(supply / "type");
    if (!type) continue;
    // Older kernels name USB supplies by their charger flavour ("USB_PD", "USB_C", ...).
    if (*type == "Mains" || type->starts_with("USB")) {
      external_supply_seen = true;
      auto online = read_attribute(supply / "online");
      auto value = online ? parse_unsigned(*online, 10) : std::nullopt;
      if (value && *value != 0) return PortReading::Connected;
    } else if (*type == "Battery" && !attribute_is(supply / "scope", "Device")) {
      // Scope "Device" marks the battery of a mouse or headset, which says nothing about power.
      battery_charging =
          battery_charging.value_or(false) || attribute_is(supply / "status", "Charging");
    }
  }
  if (external_supply_seen) return PortReading::NotConnected;
  // No adapter is listed: a charging system battery still shows that one is plugged in.
  if (battery_charging)
    return *battery_charging ? PortReading::Connected : PortReading::NotConnected;
  return PortReading::Unknown;
}

PortReading read_usb_storage(const fs::path& sysfs_root) {
  std::error_code ec;
  const fs::path root = fs::canonical(sysfs_root, ec);
  if (ec) return PortReading::NotConnected;
  const fs::path virtual_devices = root / "devices" / "virtual";
  for (const fs::path& block : folder_entries(root / "block")) {
    // A card reader without a card still lists its disk, with size 0.
    if (attribute_is(block / "size", "0")) continue;
    fs::path device = fs::canonical(block, ec);
    if (ec) continue;
    // Loop, zram and device-mapper disks sit on no bus at all.
    auto [mismatch, unused] =
        std::mismatch(virtual_devices.begin(), virtual_devices.end(), device.begin(), device.end());
    if (mismatch == virtual_devices.end()) continue;
    for (fs::path dir = device.parent_path(); dir != root && dir != dir.parent_path();
         dir = dir.parent_path()) {
      if (is_usb_node(dir)) return PortReading::Connected;
    }
  }
  return PortReading::NotConnected;
}

PortReading read_external_display(const fs::path& sysfs_root) {
  bool connector_seen = false;
  for (const fs::path& entry : folder_entries(sysfs_root / "class" / "drm")) {
    std::string name = entry.filename().string();
    // Connectors are "card<N>-<type>-<index>"; "card<N>" and "renderD<N>" are the devices.
    if (!name.starts_with("card")) continue;
    std::size_t dash = name.find('-');
    if (dash == std::string::npos) continue;
    auto status = read_attribute(entry / "status");
    if (!status) continue;
    connector_seen = true;
    std::string_view connector = std::string_view(name).substr(dash + 1);
    bool internal_panel = connector.starts_with("eDP-") || connector.starts_with("LVDS-") ||
                          connector.starts_with("DSI-");
    if (!internal_panel && *status == "connected") return PortReading::Connected;
  }
  return connector_seen ? PortReading::NotConnected : PortReading::Unknown;
}

PortReading read_ethernet(const fs::path& sysfs_root, const Ipv4AddressCheck& has_ipv4) {
  for (const fs::path& interface : folder_entries(sysfs_root / "class" / "net")) {
    // Bridges, tunnels, veth pairs and the loopback have no device behind them.
    if (!entry_exists(interface / "device")) continue;
    if (entry_exists(interface / "wireless") || entry_exists(interface / "phy80211")) continue;
    std::string device_type = uevent_value(interface, "DEVTYPE");
    if (device_type == "wlan" || device_type == "wwan") continue;
    constexpr std::string_view kArphrdEther = "1";
    if (!attribute_is(interface / "type", kArphrdEther)) continue;
    // Reading carrier fails while the interface is down, which rules it out as well.
    if (!attribute_is(interface / "carrier", "1")) continue;
    auto flags_text = read_attribute(interface / "flags");
    auto flags = flags_text ? parse_unsigned(*flags_text, 16) : std::nullopt;
    if (!flags || (*flags & IFF_UP) == 0) continue;
    if (has_ipv4 && has_ipv4(interface.filename().string())) return PortReading::Connected;
  }
  return PortReading::NotConnected;
}

PortReading read_thunderbolt_dock(const fs::path& sysfs_root) {
  for (const fs::path& entry : folder_entries(sysfs_root / "bus" / "thunderbolt" / "devices")) {
    std::string name = entry.filename().string();
    // "domain<N>" is the controller; names with ':' are retimers and with '.' services of a peer.
    if (name.starts_with("domain")) continue;
    if (name.find_first_of(":.") != std::string::npos) continue;
    std::size_t dash = name.find('-');
    if (dash == std::string::npos) continue;
    // Route 0 is the host's own router.
    if (name.substr(dash + 1) == "0") continue;
    std::string device_type = uevent_value(entry, "DEVTYPE");
    if (!device_type.empty() && device_type != "thunderbolt_device" &&
        device_type != "thunderbolt_xdomain")
      continue;
    return PortReading::Connected;
  }
  return PortReading::NotConnected;
}

PortSnapshot poll_port_snapshot(const fs::path& sysfs_root, const Ipv4AddressCheck& has_ipv4) {
  PortSnapshot snapshot{};
  set_reading(snapshot, PortKind::Charging, read_charging(sysfs_root));
  set_reading(snapshot, PortKind::UsbStorage, read_usb_storage(sysfs_root));
  set_reading(snapshot, PortKind::ExternalDisplay, read_external_display(sysfs_root));
  set_reading(snapshot, PortKind::Ethernet, read_ethernet(sysfs_root, has_ipv4));
  set_reading(snapshot, PortKind::ThunderboltDock, read_thunderbolt_dock(sysfs_root));
  return snapshot;
}

std::vector<PortCapability> probe_port_capabilities(const fs::path& sysfs_root) {
  return capabilities_from_snapshot(poll_port_snapshot(sysfs_root));
}

}  // namespace tamboro
