#include "app/diagnostics.h"

#include "ports/port_snapshot.h"

namespace tamboro {
namespace {

// The platform this build runs on; the texts describe the build, they are not measured.
constexpr const char* kPlatform =
#if defined(__linux__)
    "Linux";
#elif defined(__APPLE__)
    "macOS";
#else
    "unknown";
#endif

}  // namespace

RuntimeDiagnostics get_runtime_diagnostics(const PortMonitorHandle& monitor,
                                           const std::filesystem::path& sysfs_root,
                                           MicAnalysis mic_analysis) {
  return RuntimeDiagnostics{kPlatform, std::string(monitor.mode_description()), false,
                            probe_port_capabilities(sysfs_root), mic_analysis};
}

Json to_json(const RuntimeDiagnostics& d) {
  Json out = Json::object();
  out["platform"] = d.platform;
  out["portMonitorMode"] = d.port_monitor_mode;
  out["accelerometerAvailable"] = d.accelerometer_available;
  out["ports"] = to_json(d.ports);
  out["micAnalysis"] = to_json(d.mic_analysis);
  return out;
}

}  // namespace tamboro
