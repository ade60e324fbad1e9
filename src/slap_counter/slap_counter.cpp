#include "slap_counter/slap_counter.h"

#include <charconv>
#include <string>

#include "util/files.h"
#include "util/log.h"
#include "util/text.h"

namespace tamboro {

std::optional<std::uint64_t> parse_slap_count(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  text = trim_whitespace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

SlapCounterInner::SlapCounterInner(std::filesystem::path path, std::uint64_t count)
    : path_(std::move(path)), count_(count) {}

std::shared_ptr<SlapCounterInner> SlapCounterInner::create(
    const std::filesystem::path& config_dir) {
  (void)ensure_directory(config_dir);  // a failure shows in the read or write that follows
  auto path = config_dir / kSlapCountFileName;
  std::uint64_t stored = 0;
  if (auto text = read_whole_file(path)) stored = parse_slap_count(*text).value_or(0);
  return std::make_shared<SlapCounterInner>(std::move(path), stored);
}

std::uint64_t SlapCounterInner::record_and_persist() {
  std::lock_guard lock(write_mutex_);
  const std::uint64_t value = count_.fetch_add(1) + 1;
  persist_locked(value);
  return value;
}

void SlapCounterInner::reset() {
  std::lock_guard lock(write_mutex_);
  count_.store(0);
  persist_locked(0);
}

void SlapCounterInner::persist_locked(std::uint64_t value) {
  // A count that cannot be written is said once; the next change writes the whole count again.
  auto written = write_file_atomically(path_, std::to_string(value));
  if (!written && !write_failed_)
    log_line("Failed to save the slap count: " + written.error() + "; it is kept in memory");
  write_failed_ = !written;
}

}  // namespace tamboro
