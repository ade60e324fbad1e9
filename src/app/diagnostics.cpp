/*
 * Gathers a record of the platform, the port monitor, the port probe and the slap detection, then
 * turns it into JSON for display. Nothing is cached: each call probes the ports and searches for
 * the accelerometer again.
 */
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
                                           MicAnalysis mic_analysis, Detector* accelerometer,
                                           const std::string& detector_device) {
  RuntimeDiagnostics out;
  out.platform = kPlatform;
  out.port_monitor_mode = std::string(monitor.mode_description());
  out.ports = probe_port_capabilities(sysfs_root);
  out.mic_analysis = mic_analysis;
  // A null detector becomes an ordinary error, so both cases share the code below: exactly one of
  // accelerometer_device and accelerometer_problem is set, and accelerometer_available agrees with
  // it.
  const Result<std::string> found =
      accelerometer ? accelerometer->find_device() : fail("no accelerometer on this machine");
  out.accelerometer_available = found.has_value();
  if (found)
    out.accelerometer_device = *found;
  else
    out.accelerometer_problem = found.error();
  // An empty text means no detector runs; the field then stays unset and becomes null in the JSON.
  if (!detector_device.empty()) out.detector_device = detector_device;
  return out;
}

Json to_json(const RuntimeDiagnostics& d) {
  Json out = Json::object();
  out["platform"] = d.platform;
  out["portMonitorMode"] = d.port_monitor_mode;
  out["accelerometerAvailable"] = d.accelerometer_available;
  out["ports"] = to_json(d.ports);
  out["micAnalysis"] = to_json(d.mic_analysis);
  // Keeps the key with null when a text is unset, so the object has the same keys every time.
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  out["accelerometerDevice"] = text_or_null(d.accelerometer_device);
  out["accelerometerProblem"] = text_or_null(d.accelerometer_problem);
  out["detectorDevice"] = text_or_null(d.detector_device);
  return out;
}

}  // namespace tamboro
