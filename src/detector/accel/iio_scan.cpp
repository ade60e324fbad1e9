/*
 * Turns an IIO device's attribute texts into a record layout, and raw records into readings. A
 * type text goes through `parse_scan_type`, the resulting channels go through `ScanLayout::make`,
 * which fixes their byte offsets, and `decode` walks those offsets for each record. The bit ranges
 * are checked while parsing; `decode_scan_value` relies on them and checks nothing itself. The
 * rate functions stand apart from this path and share only the number parser with it.
 */
#include "detector/accel/iio_scan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace tamboro {
namespace {

// Consumes a number from the front and leaves the rest for the next step. A minus sign is
// accepted, so the caller has to check the range.
bool read_int(std::string_view& text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool eat(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool sane_rate(double rate) {
  return rate >= kAccelRateLowest && rate <= kAccelRateHighest;  // false for NaN
}

std::vector<double> numbers_in(std::string_view text) {
  std::vector<double> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (std::isspace(static_cast<unsigned char>(text[at])) ||
                                text[at] == '[' || text[at] == ']'))
      ++at;
    const std::size_t end = text.find_first_of(" \t\n[]", at);
    const auto word = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
    // After trailing blanks `at` equals the size, where `substr` still yields an empty word, and
    // the loop ends.
    if (word.empty()) break;
    if (auto value = parse_attribute_number(word)) out.push_back(*value);
    at += word.size();
  }
  return out;
}

}  // namespace

Result<ScanType> parse_scan_type(std::string_view text) {
  const std::string_view whole = trimmed(text);
  std::string_view rest = whole;
  ScanType type;
  const auto bad = [&] {
    return fail("unreadable scan element type '" + std::string(whole) + "'");
  };
  if (eat(rest, "be:"))
    type.big_endian = true;
  else if (!eat(rest, "le:"))
    return bad();
  if (eat(rest, "s"))
    type.is_signed = true;
  else if (!eat(rest, "u"))
    return bad();
  if (!read_int(rest, type.real_bits) || !eat(rest, "/") || !read_int(rest, type.storage_bits))
    return bad();
  if (eat(rest, "X") && !read_int(rest, type.repeat)) return bad();
  if (!eat(rest, ">>") || !read_int(rest, type.shift) || !rest.empty()) return bad();
  const bool storage_ok = type.storage_bits == 8 || type.storage_bits == 16 ||
                          type.storage_bits == 32 || type.storage_bits == 64;
  // The value must fit its storage after the shift: 12 bits in 16 allow a shift of up to 4. With
  // at least one real bit this also keeps the shift below 64, as `decode_scan_value` needs.
  if (!storage_ok || type.real_bits < 1 || type.real_bits > type.storage_bits || type.shift < 0 ||
      type.shift + type.real_bits > type.storage_bits || type.repeat < 1 || type.repeat > 16)
    return bad();
  return type;
}

std::int64_t decode_scan_value(const ScanType& type, const std::uint8_t* bytes) {
  const int count = type.storage_bits / 8;
  std::uint64_t word = 0;
  for (int i = 0; i < count; ++i) {
    // Bytes are taken from the most significant down, so little-endian storage is read from its
    // last byte.
    const int at = type.big_endian ? i : count - 1 - i;
    word = (word << 8) | bytes[at];
  }
  word >>= type.shift;
  // A 64-bit value skips the mask and the sign extension, since shifting by 64 is undefined.
  if (type.real_bits < 64) word &= (std::uint64_t{1} << type.real_bits) - 1;
  // With "be:s12/16>>4" the bytes FF F0 give 0xFFF after the shift; bit 11 is set, so the upper
  // bits are filled and the result is -1.
  if (type.is_signed && type.real_bits < 64 && (word >> (type.real_bits - 1)) & 1)
    word |= ~((std::uint64_t{1} << type.real_bits) - 1);
  return static_cast<std::int64_t>(word);
}

Result<ScanLayout> ScanLayout::make(std::vector<ScanChannel> channels) {
  std::ranges::sort(channels, {}, &ScanChannel::index);
  ScanLayout layout;
  std::size_t at = 0;
  std::size_t largest = 1;
  bool seen[3] = {false, false, false};
  for (const ScanChannel& channel : channels) {
    const std::size_t size =
        static_cast<std::size_t>(channel.type.storage_bits / 8) * channel.type.repeat;
    const std::size_t align = static_cast<std::size_t>(channel.type.storage_bits / 8);
    if (align == 0) return fail("a scan element without storage");
    // Rounds up to the element's own alignment: after three 16-bit axes `at` is 6, so a 64-bit
    // timestamp lands at 8 and the record takes 16 bytes.
    at = (at + align - 1) / align * align;
    layout.channels.push_back({channel, at});
    at += size;
    largest = std::max(largest, align);
    // The timestamp has no slot in `seen`; its enum value, 3, would index past the end.
    if (channel.axis != ScanAxis::Timestamp) seen[static_cast<int>(channel.axis)] = true;
  }
  if (!seen[0] || !seen[1] || !seen[2]) return fail("the accelerometer has no x, y and z channels");
  layout.record_size = (at + largest - 1) / largest * largest;
  return layout;
}

AccelSample ScanLayout::decode(const std::uint8_t* record, double fallback_t) const {
  AccelSample sample;
  sample.t = fallback_t;
  for (const Placed& placed : channels) {
    const std::int64_t raw = decode_scan_value(placed.channel.type, record + placed.byte_offset);
    const double value = (static_cast<double>(raw) + placed.channel.offset) * placed.channel.scale;
    switch (placed.channel.axis) {
      case ScanAxis::X:
        sample.x = static_cast<float>(value);
        break;
      case ScanAxis::Y:
        sample.y = static_cast<float>(value);
        break;
      case ScanAxis::Z:
        sample.z = static_cast<float>(value);
        break;
      case ScanAxis::Timestamp:
        // The timestamp replaces the fallback time and is taken from the raw count, without the
        // channel's scale or offset.
        sample.t = static_cast<double>(raw) * 1e-9;
        break;
    }
  }
  return sample;
}

bool ScanLayout::has_timestamp() const {
  return std::ranges::any_of(channels,
                             [](const Placed& p) { return p.channel.axis == ScanAxis::Timestamp; });
}

std::optional<double> parse_attribute_number(std::string_view text) {
  text = trimmed(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number, so "400 Hz" is refused rather than read as 400.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<double> parse_sampling_frequency(std::string_view text) {
  const auto rate = parse_attribute_number(text);
  if (!rate || !sane_rate(*rate)) return std::nullopt;
  return rate;
}

std::optional<double> choose_sampling_frequency(std::string_view available, double limit) {
  const std::string_view text = trimmed(available);
  std::vector<double> rates = numbers_in(text);
  if (text.starts_with('[') && rates.size() == 3) {
    // A range, "[low step high]": as close to the limit as it reaches.
    const double rate = rates[0] > limit ? rates[0] : std::min(rates[2], limit);
    return sane_rate(rate) ? std::optional<double>(rate) : std::nullopt;
  }
  // Dropped before choosing, so that a 0 in the list cannot win as the lowest rate.
  std::erase_if(rates, [](double rate) { return !sane_rate(rate); });
  if (rates.empty()) return std::nullopt;
  std::optional<double> best;
  for (double rate : rates)
    if (rate <= limit && (!best || rate > *best)) best = rate;
  // Reached when every rate exceeds the limit: "50 100" with a limit of 20 gives 50.
  if (!best) best = *std::ranges::min_element(rates);
  return best;
}

}  // namespace tamboro
