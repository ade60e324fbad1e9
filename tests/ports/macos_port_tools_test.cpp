/*
 * Checks how the text that macOS command line tools print becomes port readings, and how those
 * tools are run. The reading functions take optional text: an absent value means the tool gave
 * nothing usable and comes out as Unknown, while text goes through matching rules of its own for
 * each port. Most tests feed in canned text, and the Ethernet and snapshot tests pass in a fake
 * runner that records what it was asked, so order and early stopping are checked too. The last
 * test starts real programs, because exit codes, pipes and encoding can't be faked.
 */
#include "ports/macos_port_tools.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tamboro {
namespace {

using Text = std::optional<std::string>;

// The AC sample also mentions InternalBattery, so the word "battery" alone must not decide; the
// "drawing from" phrase does. A source that is neither AC nor battery, such as a UPS, stays
// Unknown instead of being taken for unplugged.
TEST(MacosCharging, PmsetPhrasesInAnyCase) {
  struct Case {
    Text output;
    PortReading expected;
  };
  const std::vector<Case> cases = {
      {"Now drawing from 'AC Power'\n -InternalBattery-0 (id=1234)\t100%; charged;",
       PortReading::Connected},
      {"Now drawing from 'Battery Power'\n -InternalBattery-0 (id=1234)\t87%; discharging;",
       PortReading::NotConnected},
      {"NOW DRAWING FROM 'BATTERY POWER'", PortReading::NotConnected},
      {"Now drawing from 'UPS Power'", PortReading::Unknown},
      {"", PortReading::Unknown},
      {std::nullopt, PortReading::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(macos_charging_reading(c.output), c.expected) << c.output.value_or("<none>");
}

// Unlike the charging rule, text that matches nothing means NotConnected here; only missing output
// is Unknown.
TEST(MacosUsbStorageAndThunderbolt, SubstringRules) {
  EXPECT_EQ(
      macos_usb_storage_reading("USB 3.1 Bus:\n  SanDisk Ultra:\n    Mass Storage Device: Yes"),
      PortReading::Connected);
  EXPECT_EQ(macos_usb_storage_reading("  Protocol: USB Attached SCSI"), PortReading::Connected);
  EXPECT_EQ(macos_usb_storage_reading("my PENDRIVE"), PortReading::Connected);
  // The bus heading also stands in the first sample, so it can't count as storage by itself.
  EXPECT_EQ(macos_usb_storage_reading("USB 3.1 Bus:\n  Keyboard:\n    Product ID: 0x0250"),
            PortReading::NotConnected);
  EXPECT_EQ(macos_usb_storage_reading(std::nullopt), PortReading::Unknown);

  EXPECT_EQ(macos_thunderbolt_reading("Thunderbolt/USB4 Bus 0:\n  Vendor Name: Apple Inc.\n"),
            PortReading::Connected);
  EXPECT_EQ(macos_thunderbolt_reading("  CalDigit TS3 DOCK"), PortReading::Connected);
  // The bus heading is printed with nothing plugged in as well, so it takes more than the heading
  // to read as Connected.
  EXPECT_EQ(macos_thunderbolt_reading("Thunderbolt/USB4 Bus 0:\n  Status: No device connected"),
            PortReading::NotConnected);
  EXPECT_EQ(macos_thunderbolt_reading(std::nullopt), PortReading::Unknown);
}

// A trimmed system_profiler display report: a laptop's own panel inside the graphics card record.
constexpr const char* kBuiltinOnly = R"({"SPDisplaysDataType":[{
  "_name":"Apple M1","sppci_model":"Apple M1",
  "spdisplays_ndrvs":[{"_name":"Color LCD","spdisplays_display_type":"spdisplays_built-in-retina-lcd",
                       "spdisplays_builtin":"SPDISPLAYS_YES","spdisplays_resolution":"2560 x 1600"}]}]})";

// An entry counts as an external display when it has a string name and a display key and is not
// flagged built in. In the second case the walk passes over "Color LCD" for its flag and reaches
// "DELL U2720Q", which has a resolution and no flag, so the answer is true. The flag is compared
// without regard to case, and records that merely hold displays don't count, though their contents
// are still searched.
TEST(MacosExternalDisplay, DecisionOverTheReport) {
  struct Case {
    std::string name;
    std::string report;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"built-in panel only, builtin flag in capitals", kBuiltinOnly, false},
      {"a second, external monitor",
       R"({"SPDisplaysDataType":[{"_name":"Apple M1","spdisplays_ndrvs":[
           {"_name":"Color LCD","spdisplays_builtin":"spdisplays_yes","spdisplays_resolution":"x"},
           {"_name":"DELL U2720Q","spdisplays_resolution":"3840 x 2160"}]}]})",
       true},
      {"Graphics/Displays record does not count by itself",
       R"({"_name":"Graphics/Displays","spdisplays_ndrvs":[]})", false},
      {"a graphics card record listing no external display does not count by itself",
       R"({"_name":"Intel Iris Plus Graphics","spdisplays_ndrvs":[{"_name":"Color LCD",
           "spdisplays_builtin":"Spdisplays_Yes","spdisplays_resolution":"x"}]})",
       false},
      {"Graphics/Displays record whose values hold a monitor",
       R"({"_name":"Graphics/Displays","spdisplays_ndrvs":[{"_name":"LG","spdisplays_vendor-id":"1e6d"}]})",
       true},
      {"a display entry without a name", R"([{"spdisplays_resolution":"1920 x 1080"}])", false},
      {"a name that is not a string", R"([{"_name":7,"spdisplays_resolution":"1920 x 1080"}])",
       false},
      {"builtin flag that is not a string does not make it built in",
       R"([{"_name":"Projector","spdisplays_builtin":true,"spdisplays_display_type":"x"}])", true},
      {"named record without any display key", R"({"_name":"Apple M1","sppci_cores":"8"})", false},
      {"plain values", R"(["spdisplays_resolution", 3, null])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(macos_has_external_display(Json::parse(c.report)), c.expected);
  }
  // The text version adds a third answer: a report that can't be parsed is Unknown, while a parsed
  // one without an external display is NotConnected.
  EXPECT_EQ(macos_external_display_reading(kBuiltinOnly), PortReading::NotConnected);
  EXPECT_EQ(macos_external_display_reading(R"([{"_name":"LG","spdisplays_resolution":"x"}])"),
            PortReading::Connected);
  EXPECT_EQ(macos_external_display_reading("{not json"), PortReading::Unknown);
  EXPECT_EQ(macos_external_display_reading(std::nullopt), PortReading::Unknown);
}

// A display entry `depth` levels down, inside arrays or objects.
std::string nested_display(int depth, bool in_objects) {
  // The display sits inside exactly `depth` containers: a depth of 2 gives [[{...}]] with arrays
  // and {"a":{"a":{...}}} with objects.
  std::string text;
  for (int i = 0; i < depth; ++i) text += in_objects ? "{\"a\":" : "[";
  text += R"({"_name":"LG","spdisplays_resolution":"x"})";
  for (int i = 0; i < depth; ++i) text += in_objects ? "}" : "]";
  return text;
}

// The cut-off lies somewhere between 50 and 100 levels; these cases don't fix it more closely. A
// display below it is simply not found, so the reading is NotConnected and not Unknown as for
// broken JSON.
TEST(MacosExternalDisplay, LooksNoDeeperThanAReportGoes) {
  struct Case {
    int depth;
    PortReading expected;
  };
  // A real report nests five levels; a hundred thousand would overflow the stack if followed.
  const Case cases[] = {{50, PortReading::Connected},
                        {100, PortReading::NotConnected},
                        {100'000, PortReading::NotConnected}};
  for (const Case& c : cases) {
    for (bool in_objects : {false, true}) {
      SCOPED_TRACE(std::to_string(c.depth) + (in_objects ? " objects" : " arrays"));
      const std::string text = nested_display(c.depth, in_objects);
      EXPECT_EQ(macos_external_display_reading(text), c.expected);
      // This overload gets an already parsed value, so the limit has to hold in the walk itself
      // and not just while parsing text.
      EXPECT_EQ(macos_has_external_display(Json::parse(text)),
                c.expected == PortReading::Connected);
    }
  }
}

// Line endings and padding are mixed on purpose: device names must come out without a carriage
// return or spaces, so "  Device:  en8 " gives "en8".
constexpr const char* kHardwarePorts =
    "\r\nHardware Port: Wi-Fi\r\nDevice: en0\r\nEthernet Address: a4:83:e7:00:00:01\r\n\r\n"
    "Hardware Port: Thunderbolt Bridge\nDevice: bridge0\n\n"
    "Hardware Port: USB 10/100/1000 LAN\nDevice: en7\n\n"
    "Hardware Port: Bluetooth PAN\nDevice: en6\n\n"
    "  Hardware Port:   Thunderbolt Ethernet Slot 1  \n  Device:  en8 \n"
    "hardware port: Ethernet\nDevice: en9\n";

TEST(MacosEthernet, CandidatesFromTheHardwarePortListing) {
  // "Bluetooth PAN" holds "lan" only across a space: "bluetooth pan" has no "lan" in it. A port
  // line written in lower case is not a port line, so en9 stays under "Thunderbolt Ethernet".
  EXPECT_EQ(macos_ethernet_candidates(kHardwarePorts),
            (std::vector<std::string>{"bridge0", "en7", "en8", "en9"}));
  EXPECT_TRUE(macos_ethernet_candidates("Device: en0\n").empty()) << "a device before any port";
}

// The text for en8 says active but has only an inet6 address, and that is not enough to count.
// Empty output, as for en9, rules out its device just as inactive output does.
TEST(MacosEthernet, FirstActiveCandidateWins) {
  const std::string active =
      "en7: flags=8863<UP>\n\tinet 192.168.1.20 netmask 0xffffff00\n\tstatus: active\n";
  const std::string inactive = "en8: flags=8863<UP>\n\tstatus: inactive\n";
  const std::string active_v6_only = "en8: flags=8863<UP>\n\tinet6 fe80::1\n\tStatus: Active\n";
  struct Case {
    std::string name;
    std::map<std::string, Text> ifconfig;
    PortReading expected;
    // The devices asked about, in order. The reading alone would not show a search that went on
    // after the first active device.
    std::vector<std::string> tried;
  };
  const std::vector<Case> cases = {
      {"no candidate is active",
       {{"bridge0", inactive}, {"en7", inactive}, {"en8", active_v6_only}, {"en9", ""}},
       PortReading::NotConnected,
       {"bridge0", "en7", "en8", "en9"}},
      {"second candidate active stops the search",
       {{"bridge0", inactive}, {"en7", active}},
       PortReading::Connected,
       {"bridge0", "en7"}},
      {"a failing ifconfig only rules out its device",
       {{"bridge0", std::nullopt}, {"en7", active}},
       PortReading::Connected,
       {"bridge0", "en7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tried;
    auto reading = macos_ethernet_reading(kHardwarePorts, [&](const std::string& device) -> Text {
      tried.push_back(device);
      auto it = c.ifconfig.find(device);
      // A device left out of the map answers like a failed ifconfig, so a needless query shows up
      // only in `tried`.
      return it == c.ifconfig.end() ? std::nullopt : it->second;
    });
    EXPECT_EQ(reading, c.expected);
    EXPECT_EQ(tried, c.tried);
  }
  EXPECT_EQ(
      macos_ethernet_reading(std::nullopt, [](const std::string&) -> Text { return std::nullopt; }),
      PortReading::Unknown);
  // The fake calls every device active, so NotConnected can only come from dropping Wi-Fi before
  // anything is asked.
  EXPECT_EQ(
      macos_ethernet_reading("Hardware Port: Wi-Fi\nDevice: en0\n",
                             [](const std::string&) -> Text { return "status: active inet "; }),
      PortReading::NotConnected)
      << "a wireless port is never tried";
}

// One failing tool must not stop the rest: pmset gives nothing, yet the later commands still run
// and only its reading is Unknown.
TEST(MacosSnapshot, RunsTheToolsInOrderAndMapsFailuresToUnknown) {
  std::vector<std::string> calls;
  auto run = [&](const std::string& program, const std::vector<std::string>& args) -> Text {
    std::string line = program;
    for (const auto& arg : args) line += " " + arg;
    // Recorded before an answer is chosen, so commands that fail are listed too.
    calls.push_back(line);
    if (program == "/usr/bin/pmset") return std::nullopt;  // could not run
    if (line == "/usr/sbin/system_profiler SPUSBDataType") return "Mass Storage";
    if (line == "/usr/sbin/system_profiler SPDisplaysDataType -json") return kBuiltinOnly;
    if (program == "/usr/sbin/networksetup") return "Hardware Port: Ethernet\nDevice: en5\n";
    if (program == "/sbin/ifconfig") return "status: active\ninet 10.0.0.2\n";
    // Meant for the Thunderbolt query, but any unexpected command lands here as well; the
    // comparison of `calls` would reveal it.
    return "Thunderbolt Bus: no devices";
  };
  EXPECT_EQ(poll_macos_port_snapshot(run),
            (PortSnapshot{PortReading::Unknown, PortReading::Connected, PortReading::NotConnected,
                          PortReading::Connected, PortReading::NotConnected}));
  // ifconfig is asked about en5 because that name came from the networksetup answer just before
  // it.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "/usr/bin/pmset -g batt", "/usr/sbin/system_profiler SPUSBDataType",
                       "/usr/sbin/system_profiler SPDisplaysDataType -json",
                       "/usr/sbin/networksetup -listallhardwareports", "/sbin/ifconfig en5",
                       "/usr/sbin/system_profiler SPThunderboltDataType"}));
}

// The runner against real programs: no shell, stdin empty, stderr dropped, failures give nothing.
TEST(RunCommand, RealProcesses) {
  // Arguments reach the program unchanged; a shell would have expanded $(id) and the star and
  // split at the semicolon.
  EXPECT_EQ(run_macos_command("/bin/echo", {"hello", "$(id) ; *"}), "hello $(id) ; *\n");
  EXPECT_EQ(run_macos_command("/bin/cat", {}), "") << "standard input reads as empty";
  EXPECT_EQ(run_macos_command("/bin/sh", {"-c", "echo noise >&2; echo out"}), "out\n");
  EXPECT_EQ(run_macos_command("/bin/false", {}), std::nullopt);
  // Output printed before a failing exit is discarded, so a caller never parses half a report.
  EXPECT_EQ(run_macos_command("/bin/sh", {"-c", "echo partial; exit 3"}), std::nullopt);
  // The shell's printf turns \377 into the byte 0xFF, which UTF-8 never uses; the whole output is
  // refused, including the valid "ok".
  EXPECT_EQ(run_macos_command("/bin/sh", {"-c", "printf 'ok\\377'"}), std::nullopt)
      << "invalid UTF-8";
  EXPECT_EQ(run_macos_command("/no/such/program", {}), std::nullopt);
  EXPECT_EQ(run_macos_command("true", {}), std::nullopt) << "a bare name is not looked up in PATH";
  // A runner that waited for the exit before reading would hang here, as the child blocks once the
  // pipe is full. The pipeline's status is that of head, so yes being cut short is no failure.
  auto big = run_macos_command("/bin/sh", {"-c", "yes x | head -c 200000"});
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), 200000u) << "output larger than a pipe buffer";
}

}  // namespace
}  // namespace tamboro
