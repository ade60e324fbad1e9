/*
 * Keeps the slap count in memory and has the file store write it out. A change goes to the atomic
 * number first and then marks the file as touched; the store later calls back for the text, so
 * several quick slaps can end in one write. The outcome comes back through a second callback,
 * which decides whether to log.
 */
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
  // from_chars takes no plus sign, so one is removed first. White space after it is not trimmed
  // again: "+5" gives 5, "+ 5" gives nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone may still not fit: 18446744073709551616 is one too many for 64 bits and gives no
  // count instead of a wrapped one.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

SlapCounterInner::SlapCounterInner(std::filesystem::path path, std::uint64_t count,
                                   FileStore& store)
    : path_(std::move(path)), count_(count), store_(store) {}

std::shared_ptr<SlapCounterInner> SlapCounterInner::create(const std::filesystem::path& config_dir,
                                                           FileStore& store) {
  auto path = config_dir / kSlapCountFileName;
  std::uint64_t stored = 0;
  if (auto text = read_whole_file(path)) stored = parse_slap_count(*text).value_or(0);
  // `path` is copied here because add_file takes it by move below.
  auto counter = std::make_shared<SlapCounterInner>(path, stored, store);
  // The writer renders whatever the count is when it writes, so the file always ends with the
  // final value, whatever order slaps and resets came in. The counter lives while the store may
  // still write it.
  counter->file_ = store.add_file(
      std::move(path), [counter] { return std::to_string(counter->count()); },
      [raw = counter.get()](const Result<void>& written) {
        // Tested before the flag is updated, so failure, failure, success, failure logs twice.
        if (!written && !raw->write_failed_)
          log_line("Failed to save the slap count: " + written.error() + "; it is kept in memory");
        raw->write_failed_ = !written;
      });
  return counter;
}

std::uint64_t SlapCounterInner::record() {
  // fetch_add returns the old value, hence the + 1; simultaneous slaps each get their own number.
  // The file is touched afterwards so that the write includes this slap.
  const std::uint64_t value = count_.fetch_add(1) + 1;
  store_.touch(file_);
  return value;
}

StoreWrite SlapCounterInner::reset() {
  count_.store(0);
  return store_.touch(file_);
}

}  // namespace tamboro
