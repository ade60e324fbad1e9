/*
 * Refuses every start with the same error text; the values and both handlers are ignored.
 */
#include "detector/detector.h"

namespace tamboro {

Result<ActiveDetector> AccelerometerDetector::start(const DetectorValues&,
                                                    std::shared_ptr<const SlapHandler>,
                                                    StreamLostHandler) {
  return fail("no accelerometer on this machine");
}

}  // namespace tamboro
