// The readings taken from the macOS tools' output (pmset, system_profiler, networksetup,
// ifconfig), given any text the runner could hand them: valid UTF-8, as it checks.
#include <cstdint>
#include <optional>
#include <string>

#include "ports/macos_port_tools.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!tamboro::is_valid_utf8(text)) return 0;
  const std::optional<std::string> output = text;
  tamboro::macos_charging_reading(output);
  tamboro::macos_usb_storage_reading(output);
  tamboro::macos_thunderbolt_reading(output);
  tamboro::macos_external_display_reading(output);
  tamboro::macos_ifconfig_shows_active_ipv4(text);
  // The listing and each interface's ifconfig output from the same text.
  tamboro::macos_ethernet_reading(output, [&](const std::string&) { return output; });
  return 0;
}
