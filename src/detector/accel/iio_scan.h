#pragma once
// The layout of an IIO buffer's records, read from the device's scan elements, and the decoding
// of one record into an accelerometer reading.
//
// Each enabled channel has an index (`in_accel_x_index`), a type (`in_accel_x_type`, e.g.
// "le:s16/16>>0": little-endian, signed, 16 bits of value in 16 bits of storage, shifted right by
// 0) and a scale and offset (`in_accel_scale`, `in_accel_x_scale`, `in_accel_offset`): the value in
// m/s² is (raw + offset) × scale. A record holds the enabled channels in index order, each at an
// offset that is a multiple of its own storage size, and the record's size is a multiple of the
// largest one (the kernel's rule). The timestamp channel (`in_timestamp`, nanoseconds) is optional.
//
// Pure: these take the attribute texts, not files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detector/accel/accel_sample.h"
#include "util/result.h"

namespace tamboro {

struct ScanType {
  bool big_endian = false;
  bool is_signed = false;
  int real_bits = 0;
  int storage_bits = 0;
  int shift = 0;
  int repeat = 1;
  friend bool operator==(const ScanType&, const ScanType&) = default;
};

// Reads a type text such as "le:s16/16>>0", "be:u12/16>>4" or "le:s14/16X3>>2"; fails with
// "unreadable scan element type '…'".
Result<ScanType> parse_scan_type(std::string_view text);

// The raw value of one element at `bytes` (storage_bits / 8 of them), sign-extended.
std::int64_t decode_scan_value(const ScanType& type, const std::uint8_t* bytes);

enum class ScanAxis { X, Y, Z, Timestamp };

struct ScanChannel {
  ScanAxis axis = ScanAxis::X;
  int index = 0;
  ScanType type;
  double scale = 1.0;
  double offset = 0.0;
};

struct ScanLayout {
  struct Placed {
    ScanChannel channel;
    std::size_t byte_offset = 0;
  };
  std::vector<Placed> channels;  // in index order
  std::size_t record_size = 0;

  // Places the channels; fails unless x, y and z are among them, each at most 64 bits.
  static Result<ScanLayout> make(std::vector<ScanChannel> channels);

  // One record (`record_size` bytes) as a reading. Without a timestamp channel the reading's
  // time is `fallback_t`.
  AccelSample decode(const std::uint8_t* record, double fallback_t) const;
  bool has_timestamp() const;
};

// A number attribute's text ("0.009806650\n"); nothing when it is not one.
std::optional<double> parse_attribute_number(std::string_view text);

// The sampling rates taken from a device, Hz. Accelerometers run from about a reading a second
// (sensor hubs at rest) to a few kHz (6.4 kHz for the fastest parts the kernel drives); a figure
// outside is no rate the device can mean (a driver's garbage, 0 for "not set"), and counts as
// none told.
inline constexpr double kAccelRateLowest = 1.0;
inline constexpr double kAccelRateHighest = 10000.0;

// A `…sampling_frequency` text ("400.000000\n") as a rate within kAccelRateLowest …
// kAccelRateHighest; nothing otherwise (0, negative, "1e18", "inf", "nan", not a number).
std::optional<double> parse_sampling_frequency(std::string_view text);

// The rates an `…sampling_frequency_available` text offers ("10 50 100.000000 200"): the highest
// one no higher than `limit`, or the lowest one when all are higher; nothing for an empty text.
// Only rates within kAccelRateLowest … kAccelRateHighest count (a range "[low step high]" is
// taken where it meets `limit`).
std::optional<double> choose_sampling_frequency(std::string_view available, double limit);

}  // namespace tamboro
