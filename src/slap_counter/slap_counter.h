#pragma once
// The slap count: one atomic number shared by the slap handler and the commands, kept on disk as
// "slap_count.txt" (decimal digits only). Changes go to memory at once and to the file through the
// app's one writer (file_store.h), which writes the latest count whole soon after.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "util/file_store.h"

namespace tamboro {

inline constexpr std::string_view kSlapCountFileName = "slap_count.txt";

// Reads a stored count: optional white space around an optional '+' and decimal digits that fit
// in 64 bits. Anything else is no count.
std::optional<std::uint64_t> parse_slap_count(std::string_view text);

class SlapCounterInner {
 public:
  // Starts from the stored count (0 when the file is missing or does not hold a valid count) and
  // keeps the file through `store`, which must outlive every change.
  static std::shared_ptr<SlapCounterInner> create(const std::filesystem::path& config_dir,
                                                  FileStore& store);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t count() const { return count_.load(); }

  // Adds one and returns the new count; the file follows. Never touches the disk and never waits:
  // the capture callback calls it. A failed write is logged once (until a write succeeds again);
  // the count in memory is right either way.
  std::uint64_t record();
  // Sets the count to 0; the outcome is that of the write that holds it.
  StoreWrite reset();

  SlapCounterInner(std::filesystem::path path, std::uint64_t count, FileStore& store);

 private:
  const std::filesystem::path path_;
  std::atomic<std::uint64_t> count_;
  FileStore& store_;
  FileStore::FileId file_ = 0;
  bool write_failed_ = false;  // the last write failed, and that has been said; writer thread only
};

}  // namespace tamboro
