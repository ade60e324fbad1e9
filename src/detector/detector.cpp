#include "detector/detector.h"

namespace tamboro {

Result<ActiveDetector> AccelerometerDetector::start(std::uint64_t,
                                                    std::shared_ptr<const SlapHandler>, float) {
  return fail("no accelerometer on this machine");
}

}  // namespace tamboro
