#pragma once
// What the app uses on this machine to detect slaps and watch ports, and what the port probe sees.

#include <filesystem>
#include <string>
#include <vector>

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
};

// A fresh record; the probe reads the machine's devices on the calling thread.
RuntimeDiagnostics get_runtime_diagnostics(const PortMonitorHandle& monitor,
                                           const std::filesystem::path& sysfs_root,
                                           MicAnalysis mic_analysis);

Json to_json(const RuntimeDiagnostics& diagnostics);

}  // namespace tamboro
