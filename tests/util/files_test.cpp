#include "util/files.h"

#include <gtest/gtest.h>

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

TEST(ReadWholeFile, ReadsBytesAndReportsAMissingFile) {
  TempDir dir;
  testing::write_file(dir / "bin", std::string("a\0b", 3));
  EXPECT_EQ(read_whole_file(dir / "bin").value(), std::string("a\0b", 3));
  EXPECT_FALSE(read_whole_file(dir / "none"));
}

}  // namespace
}  // namespace tamboro
