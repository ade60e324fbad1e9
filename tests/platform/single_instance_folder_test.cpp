// The single-instance folder: made private, refused when it is not ours; found from the
// environment.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/instance_folder.h"
#include "platform/linux/single_instance.h"
#include "single_instance_fixture.h"
#include "support/log_capture.h"

namespace tamboro::testing {
namespace {

// Puts the single-instance folder into different states, claims it, and checks what the claim
// returns and leaves on disk. The fixture tests change the place first and claim afterwards,
// because the claim judges what it finds there. The test with another user adds a forked client
// that talks to a running server over its socket. The last test claims nothing: it sets
// environment variables and compares the list of candidate folders. Permissions are read without
// following links, so a link left in the folder's place would show up as itself.
fs::perms mode_of(const fs::path& path) {
  return fs::symlink_status(path).permissions();
}

TEST_F(SingleInstance, TheFolderIsMadeOursAlone) {
  struct Case {
    const char* what;
    fs::path dir;
    std::function<void(const fs::path& dir)> prepare;
  };
  const std::vector<Case> cases = {
      {"a folder that is missing with its parents", temp_ / "a" / "b" / "run", [](auto&) {}},
      {"a folder that others may read", temp_ / "open",
       [](const fs::path& dir) {
         fs::create_directory(dir);
         // Set explicitly, because the mode a new directory gets depends on the umask. The claim
         // must turn 0755 into 0700.
         fs::permissions(dir, fs::perms(0755));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare(c.dir);
    // The result stays in a variable, so the server in it lives until the end of this turn,
    // through the mode check.
    auto claimed = claim_instance(c.dir, kShow, {});
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_TRUE(std::holds_alternative<InstanceServer>(*claimed));
    EXPECT_EQ(mode_of(c.dir), fs::perms::owner_all);
  }
}

TEST_F(SingleInstance, SomethingElseInTheFolderPlaceIsRefused) {
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directory(elsewhere);
  // A known mode to compare at the end: a claim that tightened the folder through the link would
  // leave 0700 here.
  fs::permissions(elsewhere, fs::perms(0755));
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a folder",
       [&](const fs::path& dir) { fs::create_directory_symlink(elsewhere, dir); },
       " is a symbolic link, not a folder"},
      {"a file", [](const fs::path& dir) { write_file(dir, ""); }, " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the link or file of the case before. Of a link, remove_all deletes the link itself,
    // so `elsewhere` survives.
    fs::remove_all(dir_);
    c.prepare(dir_);
    EXPECT_EQ(error_of(claim()), dir_.string() + c.error);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
  EXPECT_EQ(mode_of(elsewhere), fs::perms(0755));
}

// Another user: only root can act as one, by changing the owner of files and its own identity.
TEST_F(SingleInstance, AnotherUsersFolderAndAnotherUsersClientAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  constexpr uid_t kOther = 65534;

  fs::create_directory(dir_);
  ASSERT_EQ(::chown(dir_.c_str(), kOther, kOther), 0) << std::strerror(errno);
  EXPECT_EQ(error_of(claim()), "the folder " + dir_.string() + " belongs to user 65534");
  // Back to root, the user running this test, so that the same path can be claimed below.
  ASSERT_EQ(::chown(dir_.c_str(), 0, 0), 0) << std::strerror(errno);

  LogCapture log;
  const auto server = become_primary();
  ASSERT_TRUE(server);
  // Loosened as a careless user might: the peer check must hold on its own.
  for (const fs::path& path : {temp_.path(), dir_}) fs::permissions(path, fs::perms(0755));
  // On Linux, connecting needs write permission on the socket and search permission on the folders
  // above it.
  fs::permissions(socket_path(), fs::perms::all);
  // Built before the fork, so that the child has little to do but make system calls.
  const sockaddr_un address = address_of(socket_path());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);
  // The group changes first: after setuid has given up root, setgid would be refused. _exit skips
  // the destructors and buffers copied from the parent.
  if (pid == 0) {
    // The other user's client. Exits with 0 when the server closed on it without a word (a
    // reset, if the close came while the request was unread), else with what went wrong.
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Bounds the recv below. A server that neither answers nor closes makes it fail with a
    // timeout, which ends as exit 5.
    const timeval guard{kHangGuardSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    (void)!::send(fd, "{\"request\":\"show\"}\n", 19, MSG_NOSIGNAL);
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : n > 0 ? 4 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (exit 2: no other user, 3: no connection, 4: a reply, 5: no end)";
  EXPECT_TRUE(log.wait_for("Single instance: refused a connection from user 65534"));
  EXPECT_TRUE(recorder_.requests().empty());
}

TEST(InstanceDir, ComesFromTheRuntimeFolderThenTheCacheFolderThenTmp) {
  const fs::path tmp = "/tmp/tamboro-" + std::to_string(::geteuid());
  struct Case {
    const char* runtime;  // nullptr: unset
    const char* cache;
    std::vector<fs::path> dirs;
  };
  // A relative path such as "run/user/7" is skipped and an empty value counts as unset. Without a
  // usable cache folder, "/h" from HOME gives "/h/.cache".
  const std::vector<Case> cases = {
      {"/run/user/7", "/c", {"/run/user/7/com.tamboro.desktop", "/c/com.tamboro.desktop/run", tmp}},
      {"run/user/7", "/c", {"/c/com.tamboro.desktop/run", tmp}},
      {"", nullptr, {"/h/.cache/com.tamboro.desktop/run", tmp}},
      {nullptr, "cache", {"/h/.cache/com.tamboro.desktop/run", tmp}},
  };
  const auto set = [](const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  };
  // Copies the text, as the pointer from getenv may not stay valid once setenv changes the
  // variable.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto runtime = saved("XDG_RUNTIME_DIR"), cache = saved("XDG_CACHE_HOME"),
             home = saved("HOME");
  ::setenv("HOME", "/h", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.runtime ? c.runtime : "(unset)") + ", " +
                 (c.cache ? c.cache : "(unset)"));
    set("XDG_RUNTIME_DIR", c.runtime);
    set("XDG_CACHE_HOME", c.cache);
    // An EXPECT, so that a mismatch still reaches the lines that restore the environment.
    EXPECT_EQ(instance_dir_candidates(), c.dirs);
  }
  set("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
  set("XDG_CACHE_HOME", cache ? cache->c_str() : nullptr);
  set("HOME", home ? home->c_str() : nullptr);
}

}  // namespace
}  // namespace tamboro::testing
