#pragma once
// The slap count: one atomic number shared by the slap handler and the commands, kept on disk as
// "slap_count.txt" (decimal digits only) and rewritten whole at every change.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tamboro {

inline constexpr std::string_view kSlapCountFileName = "slap_count.txt";

// Reads a stored count: optional white space around an optional '+' and decimal digits that fit
// in 64 bits. Anything else is no count.
std::optional<std::uint64_t> parse_slap_count(std::string_view text);

class SlapCounterInner {
 public:
  // Creates the configuration folder if needed and starts from the stored count (0 when the file
  // is missing or does not hold a valid count).
  static std::shared_ptr<SlapCounterInner> create(const std::filesystem::path& config_dir);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t count() const { return count_.load(); }

  // Adds one, writes the new count to the file, returns it. A failed write is logged once (until
  // a write succeeds again); the count in memory is right either way.
  std::uint64_t record_and_persist();
  // Sets the count to 0 and writes "0", as above.
  void reset();

  SlapCounterInner(std::filesystem::path path, std::uint64_t count);

 private:
  void persist_locked(std::uint64_t value);

  const std::filesystem::path path_;
  std::atomic<std::uint64_t> count_;
  // Pairs each update with its write, so the file always ends with the count's final value even
  // when a reset meets a slap.
  std::mutex write_mutex_;
  bool write_failed_ = false;  // the last write failed, and that has been said
};

}  // namespace tamboro
