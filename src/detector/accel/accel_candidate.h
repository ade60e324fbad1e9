#pragma once
// Which accelerometers count as the laptop's own: the rule that keeps a phone on a USB cable or a
// game controller's motion sensor from being taken for the laptop's.
//
// An IIO accelerometer counts unless it sits behind a Bluetooth device, or behind a USB device
// that is not marked as fixed (built in) by the firmware: a HID sensor hub on the laptop's own
// USB or I²C/ISH, a platform or ACPI device, counts; a labelled or located sensor (`label`
// "accel-base"/"accel-display", `location` "base"/"lid") is built in by definition. An input
// (evdev) accelerometer counts when udev marks it ID_INPUT_ACCELEROMETER=1, not as a joystick,
// and it is not on a USB or Bluetooth bus (the old ThinkPad and HP drivers are on the host bus).
//
// Of several that count, one in the base (below the keyboard) is preferred to one of unknown
// place, and that to one in the lid; IIO to evdev. Pure.

#include <string>
#include <vector>

#include "util/result.h"

namespace tamboro {

struct AccelCandidate {
  bool iio = true;  // an IIO device; else an input event device
  std::string syspath;
  std::string devnode;
  // What udev knows.
  bool accelerometer_property = false;  // ID_INPUT_ACCELEROMETER=1
  bool joystick = false;                // ID_INPUT_JOYSTICK=1
  std::string bus;                      // ID_BUS, or the input device's bus ("usb", "bluetooth")
  bool on_usb = false;                  // a USB device among its parents
  bool usb_fixed = false;               // that USB device's `removable` is "fixed"
  bool on_bluetooth = false;            // a Bluetooth device among its parents
  // What its sysfs folder says.
  std::string name;
  std::string label;     // IIO `label`
  std::string location;  // IIO `location`
};

// Ok when it counts as built in; else why not, e.g. "on a USB cable".
Result<void> built_in(const AccelCandidate& candidate);

// The one to read of those that count, or null when none does.
const AccelCandidate* preferred_accelerometer(const std::vector<AccelCandidate>& candidates);

}  // namespace tamboro
