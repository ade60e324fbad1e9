#pragma once
// What a fuzz target asserts: a broken promise ends the run with a line saying which, so that
// libFuzzer keeps the input and the regression run fails.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tamboro::fuzz {

inline void check(bool holds, std::string_view promise) {
  if (holds) return;
  std::fprintf(stderr, "broken: %.*s\n", static_cast<int>(promise.size()), promise.data());
  std::abort();
}

}  // namespace tamboro::fuzz
