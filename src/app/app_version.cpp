/*
 * Returns the version text the build passes in as TAMBORO_VERSION.
 */
#include "app/app_version.h"

#ifndef TAMBORO_VERSION
#error "the build gives the version as TAMBORO_VERSION"
#endif

namespace tamboro {

std::string_view app_version() {
  return TAMBORO_VERSION;
}

}  // namespace tamboro
