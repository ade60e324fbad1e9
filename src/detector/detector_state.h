#pragma once
// What detection is really doing, as the page, the tray and `tamboro ctl` show it.
//
// `Listening`: a stream delivers buffers. `Paused`: detection is off. `NoMicrophone`: detection
// is wanted but no stream delivers (none could be opened, or the one that ran failed or stalled);
// the detector service keeps trying.

#include <string_view>

namespace tamboro {

enum class DetectorState { Paused, Listening, NoMicrophone };

// "listening", "paused" or "no-microphone": the names of the event, the command and `ctl`.
std::string_view detector_state_name(DetectorState state);

}  // namespace tamboro
