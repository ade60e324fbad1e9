/*
 * Turns a snapshot into per-kind records and JSON, and separately repairs the stored rule list;
 * both walk kPortKinds, which fixes the order of what they produce.
 */
#include "ports/port_capability.h"

#include <optional>

namespace tamboro {

PortCapability capability_from_reading(PortKind kind, PortReading reading) {
  return PortCapability{kind, std::string(port_kind_label(kind)), reading != PortReading::Unknown,
                        reading == PortReading::Connected};
}

std::vector<PortCapability> capabilities_from_snapshot(const PortSnapshot& snapshot) {
  std::vector<PortCapability> out;
  out.reserve(kPortKinds.size());
  for (PortKind kind : kPortKinds)
    out.push_back(capability_from_reading(kind, reading_of(snapshot, kind)));
  return out;
}

Json to_json(const PortCapability& capability) {
  Json out = Json::object();
  out["kind"] = to_json(capability.kind);
  out["label"] = capability.label;
  out["supported"] = capability.supported;
  out["connected"] = capability.connected;
  return out;
}

Json to_json(const std::vector<PortCapability>& capabilities) {
  Json out = Json::array();
  for (const PortCapability& capability : capabilities) out.push_back(to_json(capability));
  return out;
}

void repair_rules(std::vector<PortRule>& rules) {
  // One slot per kind, indexed by the enum's numeric value, so a rule's kind must lie below
  // kPortKinds.size().
  std::array<std::optional<PortRule>, kPortKinds.size()> kept;
  for (PortRule& rule : rules) {
    auto& slot = kept[static_cast<std::size_t>(rule.kind)];
    // Only an empty slot takes a rule. Stored Ethernet A, Charging B, Ethernet C leaves A and B in
    // their slots, and C goes away when the list is replaced below.
    if (!slot) slot = std::move(rule);
  }
  std::vector<PortRule> repaired;
  repaired.reserve(kPortKinds.size());
  for (PortKind kind : kPortKinds) {
    auto& slot = kept[static_cast<std::size_t>(kind)];
    repaired.push_back(slot ? std::move(*slot) : default_port_rule(kind));
  }
  rules = std::move(repaired);
}

}  // namespace tamboro
