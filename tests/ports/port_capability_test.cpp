/*
 * These tests pin down how a stored list of port rules is normalised, and how a port reading
 * becomes a capability entry and then JSON text. Rule cases run as a table through repair_rules,
 * which edits its argument in place, while capability cases go from a single reading up to a whole
 * snapshot. Both halves rely on one invariant: an entry's position in the list equals the numeric
 * value of its port kind.
 */
#include "ports/port_capability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamboro {
namespace {

PortRule rule(PortKind kind, std::string bundle, bool on_connect, bool on_disconnect) {
  return PortRule{kind, std::move(bundle), on_connect, on_disconnect};
}

struct RepairCase {
  std::string name;
  std::vector<PortRule> stored;
  std::vector<PortRule> expected;
};

TEST(RepairRules, AlwaysFiveRulesInKindOrderKeepingTheFirstOfEachKind) {
  const auto defaults = default_port_rules();
  // Builds an expected list by overwriting slots in a copy of the defaults, with the kind's
  // numeric value as the index. A single UsbStorage rule therefore replaces slot 1 and leaves the
  // other four at their defaults.
  auto with = [&](std::vector<PortRule> changes) {
    auto rules = defaults;
    for (auto& changed : changes) rules[static_cast<std::size_t>(changed.kind)] = changed;
    return rules;
  };
  // In the last case six stored rules shrink to five. Both Charging rules compete for slot 0, and
  // "e" beats "late" because it stands earlier in the stored list, although it sits near the end.
  const std::vector<RepairCase> cases = {
      {"empty list", {}, defaults},
      {"already repaired", defaults, defaults},
      {"duplicate keeps the first",
       {rule(PortKind::UsbStorage, "default", true, false),
        rule(PortKind::UsbStorage, "default", false, true)},
       with({rule(PortKind::UsbStorage, "default", true, false)})},
      {"any order comes back in kind order",
       {rule(PortKind::ThunderboltDock, "dock", false, true),
        rule(PortKind::Charging, "x", true, true)},
       with({rule(PortKind::Charging, "x", true, true),
             rule(PortKind::ThunderboltDock, "dock", false, true)})},
      {"empty bundle is kept as stored",
       {rule(PortKind::Ethernet, "", true, true)},
       with({rule(PortKind::Ethernet, "", true, true)})},
      {"full list reversed with a later duplicate",
       {rule(PortKind::ThunderboltDock, "a", true, false),
        rule(PortKind::Ethernet, "b", true, false),
        rule(PortKind::ExternalDisplay, "c", true, false),
        rule(PortKind::UsbStorage, "d", true, false), rule(PortKind::Charging, "e", true, false),
        rule(PortKind::Charging, "late", false, true)},
       {rule(PortKind::Charging, "e", true, false), rule(PortKind::UsbStorage, "d", true, false),
        rule(PortKind::ExternalDisplay, "c", true, false),
        rule(PortKind::Ethernet, "b", true, false),
        rule(PortKind::ThunderboltDock, "a", true, false)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rules = c.stored;
    repair_rules(rules);
    EXPECT_EQ(rules, c.expected);
  }
}

TEST(PortCapability, FromReading) {
  struct Case {
    PortReading reading;
    bool supported;
    bool connected;
  };
  for (auto [reading, supported, connected] :
       {Case{PortReading::Connected, true, true}, Case{PortReading::NotConnected, true, false},
        Case{PortReading::Unknown, false, false}}) {
    // Unknown is the one reading that clears supported, and connected needs a definite Connected,
    // so an unsupported port can't appear connected.
    auto capability = capability_from_reading(PortKind::ExternalDisplay, reading);
    EXPECT_EQ(capability.kind, PortKind::ExternalDisplay);
    EXPECT_EQ(capability.label, "HDMI / external display");
    EXPECT_EQ(capability.supported, supported);
    EXPECT_EQ(capability.connected, connected);
  }
}

TEST(PortCapability, SnapshotGivesFiveInKindOrderAndJsonKeepsKeyOrder) {
  // Values are positional in kind order: the Unknown in third place belongs to ExternalDisplay and
  // becomes supported false in the JSON.
  PortSnapshot snapshot = {PortReading::Connected, PortReading::NotConnected, PortReading::Unknown,
                           PortReading::NotConnected, PortReading::Connected};
  auto capabilities = capabilities_from_snapshot(snapshot);
  // A wrong size has to stop the test here, because the loop below indexes up to the number of
  // kinds.
  ASSERT_EQ(capabilities.size(), 5u);
  for (std::size_t i = 0; i < kPortKinds.size(); ++i)
    EXPECT_EQ(capabilities[i].kind, kPortKinds[i]);
  EXPECT_EQ(
      dump_json(to_json(capabilities), false),
      R"([{"kind":"charging","label":"Charging / power","supported":true,"connected":true},)"
      R"({"kind":"usbStorage","label":"USB storage / pendrive","supported":true,"connected":false},)"
      R"({"kind":"externalDisplay","label":"HDMI / external display","supported":false,"connected":false},)"
      R"({"kind":"ethernet","label":"LAN / ethernet","supported":true,"connected":false},)"
      R"({"kind":"thunderboltDock","label":"Thunderbolt / dock","supported":true,"connected":true}])");
}

}  // namespace
}  // namespace tamboro
