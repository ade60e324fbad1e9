/*
 * These tests build small fake sysfs trees and check what each port reader makes of them, then do
 * the same for a whole snapshot and the capabilities derived from it. Table cases run through
 * expect_readings, which builds a tree per case and hands its root to the reader. The tables draw
 * a line between Unknown, where the tree holds no evidence either way, and NotConnected, where a
 * missing folder or entry is itself an answer. The last test reads the running machine, so it
 * checks relations between values instead of fixed readings.
 */
#include "ports/port_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sysfs_fixture.h"

// Interface fixtures name only the fields that differ from a plugged-in wired port.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tamboro {
namespace {

using testing::SysfsTree;

const char* name_of(PortReading reading) {
  switch (reading) {
    case PortReading::Connected:
      return "connected";
    case PortReading::NotConnected:
      return "not connected";
    case PortReading::Unknown:
      return "unknown";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new reading has no name here.
  return "?";
}

struct TreeCase {
  std::string name;
  std::function<void(const SysfsTree&)> build;
  PortReading expected;
};

// The reader is called with nothing but a root path, so one that needs more, such as read_ethernet
// with its address check, has to be wrapped in a lambda.
void expect_readings(const std::vector<TreeCase>& cases,
                     const std::function<PortReading(const std::filesystem::path&)>& read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SysfsTree tree;
    c.build(tree);
    PortReading got = read(tree.root());
    EXPECT_EQ(got, c.expected) << "got " << name_of(got) << ", expected " << name_of(c.expected);
  }
}

TEST(LinuxSnapshot, Charging) {
  // One online supply is enough for Connected, whatever the others say, and online 2 counts as
  // well as 1. With only a system battery its status decides: Charging means connected,
  // Discharging does not. A battery of scope Device belongs to a peripheral and is ignored even
  // with online 1, which leaves no evidence and hence Unknown.
  expect_readings(
      {
          {"no power supplies at all", [](auto&) {}, PortReading::Unknown},
          {"adapter online", [](auto& t) { t.power_supply("AC", "Mains", "1"); },
           PortReading::Connected},
          {"adapter offline beside the battery",
           [](auto& t) {
             // The battery has no online attribute at all, so the adapter's 0 is the only online
             // value in this tree.
             t.power_supply("AC", "Mains", "0");
             t.power_supply("BAT0", "Battery", std::nullopt, "Discharging", "System");
           },
           PortReading::NotConnected},
          {"USB-C source online while the barrel adapter is off",
           [](auto& t) {
             t.power_supply("AC", "Mains", "0");
             t.power_supply("ucsi-source-psy-USBC000:001", "USB", "1");
           },
           PortReading::Connected},
          {"programmable USB supply reports online 2",
           [](auto& t) { t.power_supply("ucsi-source-psy-USBC000:002", "USB", "2"); },
           PortReading::Connected},
          {"adapter without an online attribute", [](auto& t) { t.power_supply("AC", "Mains"); },
           PortReading::NotConnected},
          {"only a mouse battery tells nothing",
           [](auto& t) { t.power_supply("hidpp_battery_0", "Battery", "1", "Charging", "Device"); },
           PortReading::Unknown},
          {"system battery alone, discharging",
           [](auto& t) { t.power_supply("BAT0", "Battery", std::nullopt, "Discharging"); },
           PortReading::NotConnected},
          {"system battery alone, charging",
           [](auto& t) { t.power_supply("BAT0", "Battery", std::nullopt, "Charging"); },
           PortReading::Connected},
      },
      read_charging);
}

// An NVMe disk on PCI, a SATA disk, an empty USB card reader, a loop device: none is USB storage.
void internal_disks(const SysfsTree& t) {
  // The subsystem entries tell which bus a parent folder belongs to. The disk's name can't settle
  // that: sda here is internal, while the similarly named sdb from usb_disk is external.
  t.subsystem("pci0000:00/0000:00:1d.0", "pci");
  t.disk("nvme0n1", "pci0000:00/0000:00:1d.0/nvme/nvme0");
  t.subsystem("pci0000:00/0000:00:17.0/ata1/host1/target1:0:0/1:0:0:0", "scsi");
  t.disk("sda", "pci0000:00/0000:00:17.0/ata1/host1/target1:0:0/1:0:0:0");
  t.disk("loop0", "virtual", "0");
}

constexpr std::string_view kUsbHub = "pci0000:00/0000:00:14.0/usb2";

// The hub, the port and the interface are each marked as usb, but the disk hangs several levels
// further down, below host6. The reader therefore has to find the bus among the disk's ancestors,
// not at its direct parent.
void usb_disk(const SysfsTree& t, std::string_view name, std::string_view size) {
  std::string port = std::string(kUsbHub) + "/2-1";
  t.subsystem(kUsbHub, "usb");
  t.subsystem(port, "usb");
  t.subsystem(port + "/2-1:1.0", "usb");
  t.disk(name, port + "/2-1:1.0/host6/target6:0:0/6:0:0:0", size);
}

TEST(LinuxSnapshot, UsbStorage) {
  expect_readings(
      {
          {"no block folder", [](auto&) {}, PortReading::NotConnected},
          {"internal disks only", internal_disks, PortReading::NotConnected},
          {"card reader on USB without a card",
           [](auto& t) {
             internal_disks(t);
             // The path is the same as for the stick below, and only the size differs. A card
             // reader shows a disk even with its slot empty, so size 0 must not count as storage.
             usb_disk(t, "sdb", "0");
           },
           PortReading::NotConnected},
          {"stick on USB",
           [](auto& t) {
             internal_disks(t);
             usb_disk(t, "sdb", "60437492");
           },
           PortReading::Connected},
      },
      read_usb_storage);
}

TEST(LinuxSnapshot, ExternalDisplay) {
  // The card folder, the render node and the version file share the folder with the connectors but
  // are not connectors themselves. They must be skipped, and on their own they leave the reading
  // Unknown.
  auto gpu = [](const SysfsTree& t) {
    t.folder("class/drm/card0");
    t.folder("class/drm/renderD128");
    t.attribute("class/drm/version", "drm 1.1.0 20060810");
  };
  expect_readings(
      {
          {"no DRM at all", [](auto&) {}, PortReading::Unknown},
          {"a GPU without connectors", gpu, PortReading::Unknown},
          {"internal eDP panel lit, HDMI empty",
           [&](auto& t) {
             gpu(t);
             // An internal panel never makes the reading Connected, but it is still a connector.
             // Its presence turns Unknown into NotConnected.
             t.drm_connector("card0-eDP-1", "connected");
             t.drm_connector("card0-HDMI-A-1", "disconnected");
           },
           PortReading::NotConnected},
          {"older internal panels (LVDS, DSI) never count",
           [&](auto& t) {
             t.drm_connector("card0-LVDS-1", "connected");
             t.drm_connector("card1-DSI-1", "connected");
           },
           PortReading::NotConnected},
          {"monitor on HDMI beside the panel",
           [&](auto& t) {
             gpu(t);
             t.drm_connector("card0-eDP-1", "connected");
             t.drm_connector("card0-HDMI-A-1", "connected");
           },
           PortReading::Connected},
          {"monitor on a second GPU's DisplayPort",
           [&](auto& t) {
             t.drm_connector("card0-eDP-1", "connected");
             // Connectors of every card are considered, so the panel on card0 doesn't hide the
             // monitor on card1.
             t.drm_connector("card1-DP-3", "connected");
           },
           PortReading::Connected},
          {"connector whose state the driver cannot tell",
           [&](auto& t) { t.drm_connector("card0-DP-1", "unknown"); }, PortReading::NotConnected},
      },
      read_external_display);
}

struct Interface {
  std::string name;
  // Decides whether a device link is created. The bridge and loopback fixtures have none, as no
  // hardware stands behind them.
  bool has_device = true;
  bool wireless = false;
  // The link type as sysfs prints it: 1 is Ethernet, and the loopback fixture uses 772.
  std::string type = "1";
  // With nullopt no carrier file is written. This stands in for the failed read that the kernel
  // gives while an interface is down.
  std::optional<std::string> carrier = "1";
  // The lowest bit is the up flag: 0x1003 has it set and 0x1002 does not, with the other bits
  // equal.
  std::string flags = "0x1003";
  std::string devtype;
};

void add_interface(const SysfsTree& t, const Interface& i) {
  std::string base = "class/net/" + i.name + "/";
  if (i.has_device) t.link(base + "device", "../../../devices/pci0000:00/0000:00:1f.6");
  if (i.wireless) t.folder(base + "wireless");
  t.attribute(base + "type", i.type);
  if (i.carrier) t.attribute(base + "carrier", *i.carrier);
  t.attribute(base + "flags", i.flags);
  t.attribute(base + "uevent", "DEVTYPE=" + i.devtype + "\nINTERFACE=" + i.name + "\nIFINDEX=2");
}

TEST(LinuxSnapshot, Ethernet) {
  // The wireless, bridge, loopback and modem names hold addresses too, so a missing address can't
  // be what rules them out. The name enp1s0 is absent, and that alone makes its otherwise complete
  // port NotConnected.
  const std::set<std::string> with_ipv4 = {"enp0s31f6", "wlp2s0", "br0",
                                           "lo",        "wwan0",  "enx001122"};
  const Interface wired{.name = "enp0s31f6"};
  const Interface wifi{.name = "wlp2s0", .wireless = true, .devtype = "wlan"};
  const Interface bridge{.name = "br0", .has_device = false, .devtype = "bridge"};
  const Interface loopback{.name = "lo", .has_device = false, .type = "772", .flags = "0x9"};
  // The modem keeps the wired defaults for device link, type, carrier and flags, so apart from its
  // name only the devtype in uevent sets it apart.
  const Interface modem{.name = "wwan0", .devtype = "wwan"};
  auto tree = [](std::vector<Interface> interfaces) {
    // The interfaces are captured by value because the returned function runs later, when the
    // parameter no longer exists.
    return [interfaces](const SysfsTree& t) {
      for (const auto& i : interfaces) add_interface(t, i);
    };
  };
  expect_readings(
      {
          {"no network folder", [](auto&) {}, PortReading::NotConnected},
          {"cable plugged, up, addressed", tree({loopback, wired}), PortReading::Connected},
          {"cable plugged but no IPv4 address yet", tree({Interface{.name = "enp1s0"}}),
           PortReading::NotConnected},
          {"no cable", tree({Interface{.name = "enp0s31f6", .carrier = "0"}}),
           PortReading::NotConnected},
          {"interface down (carrier unreadable)",
           tree({Interface{.name = "enp0s31f6", .carrier = std::nullopt, .flags = "0x1002"}}),
           PortReading::NotConnected},
          {"up flag off even though carrier reads 1",
           tree({Interface{.name = "enp0s31f6", .flags = "0x1002"}}), PortReading::NotConnected},
          {"wireless, bridge, loopback and modem with addresses never count",
           tree({wifi, bridge, loopback, modem}), PortReading::NotConnected},
          {"USB adapter beside a connected wireless link",
           tree({wifi, Interface{.name = "enx001122"}}), PortReading::Connected},
          {"not an Ethernet link type", tree({Interface{.name = "enp0s31f6", .type = "32"}}),
           PortReading::NotConnected},
      },
      [&](const std::filesystem::path& root) {
        // The address lookup is answered from the fixed set, so the result doesn't depend on the
        // addresses of the machine running the test.
        return read_ethernet(root,
                             [&](const std::string& name) { return with_ipv4.contains(name); });
      });
}

TEST(LinuxSnapshot, ThunderboltDock) {
  // Device names have the form domain-route, and route 0 is the controller's own host router. So
  // 0-0 and 1-0 don't count while 0-1 does, although 0-0 and 0-1 carry the same DEVTYPE. The
  // domain and retimer entries are not docks either.
  auto host = [](const SysfsTree& t) {
    t.attribute("bus/thunderbolt/devices/domain0/uevent", "DEVTYPE=thunderbolt_domain");
    t.attribute("bus/thunderbolt/devices/0-0/uevent", "DEVTYPE=thunderbolt_device");
    t.attribute("bus/thunderbolt/devices/0-0:1.1/uevent", "DEVTYPE=thunderbolt_retimer");
  };
  expect_readings(
      {
          {"no thunderbolt bus", [](auto&) {}, PortReading::NotConnected},
          {"host router, domain and retimer only", host, PortReading::NotConnected},
          {"a dock behind the host router",
           [&](auto& t) {
             host(t);
             t.attribute("bus/thunderbolt/devices/0-1/uevent", "DEVTYPE=thunderbolt_device");
           },
           PortReading::Connected},
          {"a second controller's host router",
           [](auto& t) { t.folder("bus/thunderbolt/devices/1-0"); }, PortReading::NotConnected},
      },
      read_thunderbolt_dock);
}

TEST(LinuxSnapshot, WholeSnapshotInKindOrder) {
  SysfsTree tree;
  tree.power_supply("AC", "Mains", "1");
  usb_disk(tree, "sdb", "1000");
  tree.drm_connector("card0-eDP-1", "connected");
  add_interface(tree, Interface{.name = "enp0s31f6"});
  // The interface is plugged in and up, but the check denies it an address, so Ethernet reads
  // NotConnected. The lit eDP panel likewise gives NotConnected for the display.
  auto snapshot = poll_port_snapshot(tree.root(), [](const std::string&) { return false; });
  EXPECT_EQ(snapshot,
            (PortSnapshot{PortReading::Connected, PortReading::Connected, PortReading::NotConnected,
                          PortReading::NotConnected, PortReading::NotConnected}));

  // The temporary tree lives until the end of this full expression, so its folder still exists
  // while the ports are probed.
  auto capabilities = probe_port_capabilities(SysfsTree().root());
  ASSERT_EQ(capabilities.size(), 5u);
  EXPECT_FALSE(capabilities[0].supported);  // charging unknown with no power supplies
  EXPECT_FALSE(capabilities[2].supported);  // no DRM connectors
  // An empty tree gives NotConnected for USB storage, not Unknown, and a definite reading counts
  // as supported.
  EXPECT_TRUE(capabilities[1].supported);
}

// The live system: the readers cope with the real sysfs and the real address list.
TEST(LinuxSnapshotOnThisMachine, RealSysfsAndAddresses) {
  auto capabilities = probe_port_capabilities();
  ASSERT_EQ(capabilities.size(), 5u);
  for (std::size_t i = 0; i < kPortKinds.size(); ++i) {
    EXPECT_EQ(capabilities[i].kind, kPortKinds[i]);
    // The rule holds one way only: connected implies supported, while a supported port may well be
    // unplugged on this machine.
    if (capabilities[i].connected) {
      EXPECT_TRUE(capabilities[i].supported);
    }
  }
  EXPECT_TRUE(interface_has_ipv4_address("lo")) << "the loopback holds 127.0.0.1";
  // An unknown interface name is answered with false and not treated as an error.
  EXPECT_FALSE(interface_has_ipv4_address("no-such-interface"));
}

}  // namespace
}  // namespace tamboro
