/*
 * Pins down how raw accelerometer data from Linux IIO becomes samples: a scan type string is
 * parsed, the parsed types fix where each channel sits in a record, and the record's bytes decode
 * to x, y, z and time. Two further tests cover the choice of a sampling frequency and which
 * devices count as built in. The inputs are literal strings, bytes and structs, so no sensor is
 * needed.
 */
#include "detector/accel/iio_scan.h"

#include <gtest/gtest.h>

#include "detector/accel/accel_candidate.h"

namespace tamboro {
namespace {

TEST(IioScanTest, TypesAreReadAndValuesDecodedAsTheKernelWritesThem) {
  struct Case {
    const char* type;
    std::vector<std::uint8_t> bytes;
    std::int64_t value;
  };
  // A type gives byte order, sign, value bits, storage bits and right shift. For le:s12/16>>4 the
  // bytes 00 80 make 0x8000, the shift leaves 0x800, and bit 11 as the sign gives -2048. The bytes
  // 18 fc appear as both s16 and u16, so a lost sign would show as 64536 instead of -1000.
  const Case cases[] = {
      {"le:s16/16>>0", {0x18, 0xfc}, -1000},
      {"be:s16/16>>0", {0xfc, 0x18}, -1000},
      {"le:u16/16>>0", {0x18, 0xfc}, 0xfc18},
      {"le:s12/16>>4", {0x00, 0x80}, -2048},  // 12 bits of value above 4 of padding
      {"be:s14/16>>2", {0x7f, 0xfc}, 8191},
      {"le:s32/32>>0", {0x01, 0x00, 0x00, 0x80}, -2147483647},
      {"le:s64/64>>0", {0, 0xca, 0x9a, 0x3b, 0, 0, 0, 0}, 1000000000},
  };
  for (const Case& c : cases) {
    const auto type = parse_scan_type(c.type);
    ASSERT_TRUE(type) << c.type << ": " << type.error();
    EXPECT_EQ(decode_scan_value(*type, c.bytes.data()), c.value) << c.type;
  }
  EXPECT_EQ(parse_scan_type("le:s12/16X3>>4\n")->repeat, 3);
  // The sizes must fit together: 17 value bits exceed 16 of storage, and 12 bits shifted by 8
  // would need 20. A trailing newline passes above, but other trailing text does not.
  for (const char* bad : {"", "xe:s16/16>>0", "le:s16/16", "le:s17/16>>0", "le:s16/12>>0",
                          "le:s12/16>>8", "le:s16/16>>0 junk"}) {
    const auto type = parse_scan_type(bad);
    ASSERT_FALSE(type) << bad;
    EXPECT_EQ(type.error(), "unreadable scan element type '" + std::string(bad) + "'");
  }
}

TEST(IioScanTest, RecordsAreLaidOutInIndexOrderWithEachElementAligned) {
  const ScanType s16 = *parse_scan_type("le:s16/16>>0");
  const ScanType s64 = *parse_scan_type("le:s64/64>>0");
  // Given out of order: z, the timestamp, x, y.
  auto layout = ScanLayout::make({{ScanAxis::Z, 2, s16, 0.01, 0},
                                  {ScanAxis::Timestamp, 3, s64, 1, 0},
                                  {ScanAxis::X, 0, s16, 0.01, 0},
                                  {ScanAxis::Y, 1, s16, 0.01, 10}});
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->record_size, 16u);
  EXPECT_EQ(layout->channels[3].byte_offset, 8u);  // after 6 bytes, aligned to 8
  // Bytes 6 and 7 are padding. The timestamp 0x05f5e100 is 100000000 ns, hence 0.1 s, and the 99
  // passed to decode must not appear as the time.
  const std::uint8_t record[16] = {0x64, 0,    0x9c, 0xff, 0xd2, 0x03, 0, 0,
                                   0x00, 0xe1, 0xf5, 0x05, 0,    0,    0, 0};
  const AccelSample s = layout->decode(record, 99);
  EXPECT_FLOAT_EQ(s.x, 1.0f);
  EXPECT_FLOAT_EQ(s.y, -0.9f);  // (-100 + 10) × 0.01
  EXPECT_FLOAT_EQ(s.z, 9.78f);
  EXPECT_DOUBLE_EQ(s.t, 0.1);
  EXPECT_FALSE(ScanLayout::make({{ScanAxis::X, 0, s16, 1, 0}, {ScanAxis::Y, 1, s16, 1, 0}}));
}

TEST(IioScanTest, TheRateIsTheHighestOfferedUpToTheLimit) {
  EXPECT_EQ(choose_sampling_frequency("10 50 100.000000 200\n", 1000), 200);
  EXPECT_EQ(choose_sampling_frequency("25 100 400 1600", 1000), 400);
  EXPECT_EQ(choose_sampling_frequency("1600 3200", 1000), 1600);   // all too high: the lowest
  // The three numbers are minimum, step and maximum, so 1000 can be chosen without being listed.
  EXPECT_EQ(choose_sampling_frequency("[1 1 2000]", 1000), 1000);  // a range
  EXPECT_EQ(choose_sampling_frequency("", 1000), std::nullopt);
}

TEST(AccelCandidateTest, OnlyTheLaptopsOwnAccelerometersCount) {
  struct Case {
    const char* name;
    AccelCandidate candidate;
    bool counts;
  };
  AccelCandidate hub;  // an IIO sensor hub on the laptop's own bus
  AccelCandidate usb_hub = hub;
  usb_hub.on_usb = true;
  usb_hub.usb_fixed = true;
  // Unlike usb_hub this one lacks usb_fixed, so the pair shows that USB alone does not decide.
  AccelCandidate phone = hub;
  phone.on_usb = true;
  AccelCandidate labelled_phone = phone;
  labelled_phone.label = "accel-base";
  AccelCandidate bt = hub;
  bt.on_bluetooth = true;
  AccelCandidate input;
  input.iio = false;
  input.accelerometer_property = true;
  AccelCandidate pad = input;
  pad.joystick = true;
  AccelCandidate usb_input = input;
  usb_input.bus = "usb";
  AccelCandidate plain_input = input;
  plain_input.accelerometer_property = false;
  const Case cases[] = {
      {"a sensor hub", hub, true},
      {"a sensor hub on the laptop's fixed USB", usb_hub, true},
      {"a phone on a cable", phone, false},
      {"a sensor labelled as the base's", labelled_phone, true},
      {"a sensor on Bluetooth", bt, false},
      {"an input accelerometer on the host bus", input, true},
      {"a game controller", pad, false},
      {"an input accelerometer on USB", usb_input, false},
      {"an input device udev does not call an accelerometer", plain_input, false},
  };
  for (const Case& c : cases) EXPECT_EQ(built_in(c.candidate).has_value(), c.counts) << c.name;
}

}  // namespace
}  // namespace tamboro
