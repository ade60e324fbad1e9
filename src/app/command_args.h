#pragma once
// Reads the named arguments of a page command. A missing argument or one of the wrong form is an
// argument error and the command's handler does not run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

class CommandArgs {
 public:
  // `args` is the call's argument object; null counts as an empty one.
  CommandArgs(std::string_view command, const Json& args);

  Result<std::string> string(std::string_view name) const;
  Result<bool> boolean(std::string_view name) const;
  // Absent and null both mean "no value".
  Result<std::optional<std::string>> optional_string(std::string_view name) const;
  // Any JSON number, taken as a 32-bit float.
  Result<float> number(std::string_view name) const;
  // A whole number from 0 to 2^64 - 1; fractions and negatives are refused.
  Result<std::uint64_t> unsigned_integer(std::string_view name) const;
  Result<std::vector<std::string>> string_list(std::string_view name) const;
  // A whole settings record, read by the settings file's rules.
  Result<Settings> settings(std::string_view name) const;

 private:
  Result<const Json*> required(std::string_view name) const;
  std::string invalid(std::string_view name, std::string_view why) const;

  std::string command_;
  const Json& args_;
};

}  // namespace tamboro
