#pragma once
// Failures are values: an operation returns its result or an error text.

#include <expected>
#include <string>

namespace tamboro {

template <class T>
using Result = std::expected<T, std::string>;

// Builds the error side of a Result from a text.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tamboro
