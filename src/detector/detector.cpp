#include "detector/detector.h"

namespace tamboro {

Result<ActiveDetector> AccelerometerDetector::start(std::uint64_t,
                                                    std::shared_ptr<const SlapHandler>, float,
                                                    StreamLostHandler) {
  return fail("no accelerometer on this machine");
}

}  // namespace tamboro
