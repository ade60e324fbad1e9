/*
 * Looks up a detector state's text in a constant table of literals, so the returned view stays
 * valid.
 */
#include "detector/detector_state.h"

#include <array>
#include <utility>

namespace tamboro {
namespace {

constexpr std::array<std::pair<DetectorState, std::string_view>, 3> kNames = {{
    {DetectorState::Paused, "paused"},
    {DetectorState::Listening, "listening"},
    {DetectorState::NoMicrophone, "no-microphone"},
}};

}  // namespace

std::string_view detector_state_name(DetectorState state) {
  for (const auto& [value, name] : kNames)
    if (value == state) return name;
  // Reached only by a state without a row in kNames, such as a newly added enumerator.
  return "paused";
}

}  // namespace tamboro
