#pragma once
// The names of the events the app sends the settings page: one home for the app, which sends
// them, and the window, which looks at some of them on their way.

#include <string_view>

namespace tamboro {

inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";
inline constexpr std::string_view kSlapCountChanged = "slap-count-changed";
// The level meter's event, at most 10 a second while the settings window is in view.
inline constexpr std::string_view kInputLevel = "input-level";
inline constexpr std::string_view kDetectorStateEvent = "detector-state";
inline constexpr std::string_view kCalibrationProgress = "calibration-progress";

}  // namespace tamboro
