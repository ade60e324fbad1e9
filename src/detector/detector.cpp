#include "detector/detector.h"

namespace tamboro {

Result<ActiveDetector> AccelerometerDetector::start(std::uint64_t,
                                                    std::shared_ptr<const SlapHandler>, float) {
  return fail("macOS accelerometer detector is not implemented yet");
}

}  // namespace tamboro
