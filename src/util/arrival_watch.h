#pragma once
// A watch for devices that may have come (an accelerometer from udev, a microphone from the sound
// server): the handler runs, on the watch's own thread, each time the system announces a device of
// the kinds it watches, and says nothing of which one (the listing or the opening that follows
// decides). It may run for a device that turns out not to qualify.
//
// Threads: the handler must not block. Destroying the watch stops it: afterwards the handler is
// not running and never runs again; destroying it never waits without a bound.

#include <functional>

namespace tamboro {

enum class ArrivalNews {
  MayHaveCome,  // a device of the watched kinds was added (or events were lost: look anyway)
  WatchEnded,   // the system stopped telling: nothing more comes, whoever asked must look itself
};

using ArrivalHandler = std::function<void(ArrivalNews news)>;

class ArrivalWatch {
 public:
  virtual ~ArrivalWatch() = default;
};

}  // namespace tamboro
