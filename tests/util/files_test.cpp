#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "support/pipe_guard.h"
#include "support/temp_dir.h"

namespace tamboro {
namespace {

using testing::TempDir;

TEST(WriteFileAtomically, CreatesAndReplacesTheWholeContentLeavingNoTemporaryFile) {
  TempDir dir;
  const auto path = dir / "f.txt";
  ASSERT_TRUE(write_file_atomically(path, "a much longer first content"));
  ASSERT_TRUE(write_file_atomically(path, "short"));
  EXPECT_EQ(read_whole_file(path).value(), "short");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomically, FailsIntoAMissingFolderWithTheSystemText) {
  TempDir dir;
  auto result = write_file_atomically(dir / "missing" / "f.txt", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
}

// Files get 0666 less the umask, and no writer ever changes the umask: threads writing at once
// once left it at 0 for good, and every later file and folder world-writable.
TEST(WriteFileAtomically, ConcurrentWritesKeepTheUmaskAndGiveEveryFileTheUsualMode) {
  TempDir dir;
  const mode_t before = ::umask(022);
  constexpr int kThreads = 4;
  constexpr int kWritesEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWritesEach; ++i)
        EXPECT_TRUE(write_file_atomically(dir / ("f" + std::to_string(t * kWritesEach + i)), "x"));
    });
  for (auto& t : threads) t.join();
  const mode_t during = ::umask(before);
  EXPECT_EQ(during, 022);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, kThreads * kWritesEach) << "every write made its file and left no temporary one";
}

TEST(ReadWholeFile, ReadsBytesAndReportsAMissingFile) {
  TempDir dir;
  testing::write_file(dir / "bin", std::string("a\0b", 3));
  EXPECT_EQ(read_whole_file(dir / "bin").value(), std::string("a\0b", 3));
  EXPECT_FALSE(read_whole_file(dir / "none"));
}

TEST(ReadWholeFile, ReadsRegularFilesOnlyAndNeverWaitsOnAPipe) {
  TempDir dir;
  testing::write_file(dir / "real", "bytes");
  std::filesystem::create_symlink("real", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::filesystem::path path;
    std::string result;  // the bytes, or the error text
    bool ok;
  };
  const Case cases[] = {
      {dir / "link", "bytes", true},
      {dir / "fifo", "not a regular file", false},
      {"/dev/null", "not a regular file", false},
      {dir / "folder", "Is a directory", false},
  };
  for (const Case& c : cases) {
    Result<std::string> read = fail(std::string());
    EXPECT_TRUE(
        testing::finishes_without_waiting_on(dir / "fifo", [&] { read = read_whole_file(c.path); }))
        << c.path << ": waited on the pipe";
    ASSERT_EQ(read.has_value(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *read : read.error(), c.result) << c.path;
  }
}

// A dotfile manager keeps the real file elsewhere and leaves a link in its place: a write replaces
// the target's content beside the target, and the link stays a link.
TEST(WriteFileAtomically, WritesThroughSymbolicLinks) {
  TempDir dir;
  const auto dotfiles = dir / "dotfiles";
  const auto config = dir / "config";
  std::filesystem::create_directories(dotfiles);
  std::filesystem::create_directories(config);
  struct Case {
    std::string name;
    std::filesystem::path link_to;  // as stored in the link
    std::filesystem::path target;   // the file that gets the bytes
  };
  const Case cases[] = {
      {"relative", "../dotfiles/relative.json", dotfiles / "relative.json"},
      {"absolute", dotfiles / "absolute.json", dotfiles / "absolute.json"},
      {"chain", "relative", dotfiles / "relative.json"},
      {"dangling", "../dotfiles/new.json", dotfiles / "new.json"},
  };
  testing::write_file(dotfiles / "relative.json", "old");
  testing::write_file(dotfiles / "absolute.json", "old");
  std::filesystem::create_symlink(cases[0].link_to, config / "relative");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name != "relative") std::filesystem::create_symlink(c.link_to, config / c.name);
    ASSERT_TRUE(write_file_atomically(config / c.name, "new " + c.name));
    EXPECT_TRUE(std::filesystem::is_symlink(config / c.name));
    EXPECT_EQ(std::filesystem::read_symlink(config / c.name), c.link_to);
    EXPECT_EQ(testing::read_file(c.target), "new " + c.name);
  }
  // Nothing but the links in the folder of the links, and no temporary file beside the targets.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config), {}), 4);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dotfiles), {}), 3);

  std::filesystem::create_symlink("loop", config / "loop");
  auto looped = write_file_atomically(config / "loop", "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "Too many levels of symbolic links");
}

}  // namespace
}  // namespace tamboro
