#pragma once
// Failures are values: an operation returns its result or an error text.

#include <expected>
#include <string>
#include <utility>

namespace tamboro {

template <class T>
using Result = std::expected<T, std::string>;

// Builds the error side of a Result from a text.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tamboro

// Declares `name` as the result of `expression` and, when that failed, returns its error from the
// calling function: the one way a failure is passed up unchanged.
#define TAMBORO_TRY(name, expression) \
  auto name = (expression);           \
  if (!name) return ::tamboro::fail(std::move(name).error())
