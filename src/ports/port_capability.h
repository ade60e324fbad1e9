#pragma once
// What the machine supports and what is connected, per port kind, and the repair that keeps the
// stored rule list at exactly one rule per kind.

#include <array>
#include <string>
#include <vector>

#include "settings/value_types.h"
#include "util/json.h"

namespace tamboro {

// One kind's state as a snapshot sees it. Unknown means the state could not be determined.
enum class PortReading { Connected, NotConnected, Unknown };

// One reading per kind, indexed by the kind's place in `kPortKinds`.
using PortSnapshot = std::array<PortReading, kPortKinds.size()>;

inline PortReading reading_of(const PortSnapshot& snapshot, PortKind kind) {
  return snapshot[static_cast<std::size_t>(kind)];
}
inline void set_reading(PortSnapshot& snapshot, PortKind kind, PortReading reading) {
  snapshot[static_cast<std::size_t>(kind)] = reading;
}

struct PortCapability {
  PortKind kind = PortKind::Charging;
  std::string label;
  bool supported = false;  // the last reading could be taken
  bool connected = false;  // the last reading says connected
  friend bool operator==(const PortCapability&, const PortCapability&) = default;
};

// An unknown reading is unsupported and not connected; only Connected counts as connected.
PortCapability capability_from_reading(PortKind kind, PortReading reading);
// Five capabilities in kind order.
std::vector<PortCapability> capabilities_from_snapshot(const PortSnapshot& snapshot);

// An object with the keys kind, label, supported, connected in this order.
Json to_json(const PortCapability& capability);
Json to_json(const std::vector<PortCapability>& capabilities);

// Rewrites the list in place to exactly one rule per kind, in kind order: the first stored rule
// of each kind is kept unchanged (even with an empty bundle), later ones are dropped, and a kind
// without a rule gets its default rule. Cannot fail.
void repair_rules(std::vector<PortRule>& rules);

}  // namespace tamboro
