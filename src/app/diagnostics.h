#pragma once
// What the app uses on this machine to detect slaps and watch ports, and what the port probe sees.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "ports/port_capability.h"
#include "ports/port_monitor.h"
#include "settings/value_types.h"
#include "util/json.h"

namespace tamboro {

struct RuntimeDiagnostics {
  std::string platform;
  std::string port_monitor_mode;
  bool accelerometer_available = false;
  std::vector<PortCapability> ports;
  MicAnalysis mic_analysis = MicAnalysis::Classic;  // how the microphone's sound is judged
  // The accelerometer a start would read, or why there is none that can be read.
  std::optional<std::string> accelerometer_device;
  std::optional<std::string> accelerometer_problem;
  std::optional<std::string> detector_device;  // what the running detector reads
};

// A fresh record; the probe reads the machine's devices on the calling thread, and so does the
// accelerometer's search (`accelerometer` may be null: there is none to look for).
RuntimeDiagnostics get_runtime_diagnostics(const PortMonitorHandle& monitor,
                                           const std::filesystem::path& sysfs_root,
                                           MicAnalysis mic_analysis, Detector* accelerometer,
                                           const std::string& detector_device);

Json to_json(const RuntimeDiagnostics& diagnostics);

}  // namespace tamboro
