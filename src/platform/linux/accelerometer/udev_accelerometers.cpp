/*
 * Asks udev for the devices of two subsystems and makes a candidate of each that looks like an
 * accelerometer. Both passes go through one helper that walks the listing and lends each device to
 * a callback, which filters it, copies its facts and looks at its parents. Choosing among the
 * results is left to the caller.
 */
#include "platform/linux/accelerometer/udev_accelerometers.h"

#include <libudev.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace tamboro {
namespace {

// libudev returns null for a value it lacks, and a std::string cannot be made from null.
std::string text_or_empty(const char* text) {
  return text ? std::string(text) : std::string();
}

void note_parents(udev_device* device, AccelCandidate& candidate) {
  // A parent belongs to its child device, so it is not unreferenced here.
  if (udev_device* usb =
          udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
    candidate.on_usb = true;
    // Only the exact text "fixed" counts: "removable", "unknown" or a missing attribute leave
    // usb_fixed false.
    candidate.usb_fixed = text_or_empty(udev_device_get_sysattr_value(usb, "removable")) == "fixed";
  }
  if (udev_device_get_parent_with_subsystem_devtype(device, "bluetooth", nullptr))
    candidate.on_bluetooth = true;
}

template <class Each>
void for_each_device(udev* context, const char* subsystem, const char* property, Each each) {
  udev_enumerate* listing = udev_enumerate_new(context);
  if (!listing) return;
  udev_enumerate_add_match_subsystem(listing, subsystem);
  if (property) udev_enumerate_add_match_property(listing, property, "1");
  if (udev_enumerate_scan_devices(listing) >= 0) {
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(listing); entry;
         entry = udev_list_entry_get_next(entry)) {
      // Null when the device has gone since the scan, for one.
      udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
      if (!device) continue;
      // The device is released right after the call, so the callback must copy what it keeps.
      each(device);
      udev_device_unref(device);
    }
  }
  udev_enumerate_unref(listing);
}

}  // namespace

std::vector<AccelCandidate> list_udev_accelerometers() {
  std::vector<AccelCandidate> found;
  udev* context = udev_new();
  if (!context) return found;
  for_each_device(context, "iio", nullptr, [&](udev_device* device) {
    const char* node = udev_device_get_devnode(device);
    if (!node || !udev_device_get_sysattr_value(device, "in_accel_x_raw")) {
      // Some sensors offer no raw attribute, only the scan element.
      const std::string scan =
          text_or_empty(udev_device_get_syspath(device)) + "/scan_elements/in_accel_x_en";
      if (!node || ::access(scan.c_str(), F_OK) != 0) return;
    }
    AccelCandidate candidate;
    candidate.iio = true;
    candidate.syspath = text_or_empty(udev_device_get_syspath(device));
    candidate.devnode = node;
    note_parents(device, candidate);
    found.push_back(std::move(candidate));
  });
  for_each_device(context, "input", "ID_INPUT_ACCELEROMETER", [&](udev_device* device) {
    const char* node = udev_device_get_devnode(device);
    // The subsystem also lists parent devices without a node and other interfaces such as js
    // nodes; the evdev reader needs an event node.
    if (!node || !std::string_view(node).starts_with("/dev/input/event")) return;
    AccelCandidate candidate;
    candidate.iio = false;
    candidate.syspath = text_or_empty(udev_device_get_syspath(device));
    candidate.devnode = node;
    // The listing was already narrowed to devices with this property set to 1.
    candidate.accelerometer_property = true;
    candidate.joystick =
        text_or_empty(udev_device_get_property_value(device, "ID_INPUT_JOYSTICK")) == "1";
    candidate.bus = text_or_empty(udev_device_get_property_value(device, "ID_BUS"));
    note_parents(device, candidate);
    found.push_back(std::move(candidate));
  });
  udev_unref(context);
  return found;
}

}  // namespace tamboro
