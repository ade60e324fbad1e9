#pragma once
// Reading and writing one sysfs attribute, as the accelerometer's readers do it: a short text,
// read whole; a write replaces it. Works the same on a folder of plain files, which the tests use.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamboro {

// The attribute's text without its trailing newline; nothing when it cannot be read.
std::optional<std::string> read_attribute(const std::filesystem::path& path);

// Fails with "<path>: <system error>".
Result<void> write_attribute(const std::filesystem::path& path, std::string_view text);

// A number as sysfs reads it: its shortest form in plain decimals ("400", "12.5"), with a point
// whatever the process's locale (GTK sets it from the environment, and the kernel refuses
// "12,5").
std::string attribute_number(double value);

// Whether this process may read (`write` false) or write the file; fails with "<path>: <why>".
Result<void> check_access(const std::filesystem::path& path, bool write);

}  // namespace tamboro
