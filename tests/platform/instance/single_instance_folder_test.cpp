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
#include <set>
#include <string>
#include <vector>

#include "platform/instance/single_instance_fixture.h"
#include "platform/linux/instance/instance_folder.h"
#include "platform/linux/instance/single_instance.h"
#include "support/log_capture.h"

namespace tamboro::testing {
namespace {

// Checks which folder launches meet in and which folders are refused, using real directories below
// a temporary folder. choose_instance_dir picks a folder from the environment, and claim_instance
// then makes or checks it; the tests compare error texts, modes and the paths that exist before
// and after. Environment variables belong to the whole process, so the tests that set them put the
// old values back. mode_of reads the entry itself and does not follow a link, so a link to a
// private folder cannot pass for one.
fs::perms mode_of(const fs::path& path) {
  return fs::symlink_status(path).permissions();
}

// A folder of our own that is too open is tightened, not refused. The mode is read while the
// claimed server still lives, at the end of each round.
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
         // Set apart from the creation, because the umask would take bits away from a mode given
         // to mkdir.
         fs::permissions(dir, fs::perms(0755));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare(c.dir);
    auto claimed = claim_instance(c.dir, kShow, {});
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_TRUE(std::holds_alternative<InstanceServer>(*claimed));
    // An exact comparison: the 0755 folder must have lost its 0055 bits to become 0700.
    EXPECT_EQ(mode_of(c.dir), fs::perms::owner_all);
  }
}

TEST_F(SingleInstance, SomethingElseInTheFolderPlaceIsRefused) {
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directory(elsewhere);
  // Not 0700, so that a mode changed through the link would show in the last check.
  fs::permissions(elsewhere, fs::perms(0755));
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> prepare;
    std::string error;
  };
  // The link case captures `elsewhere` by reference, so both cases can share one signature that
  // takes just the folder's place.
  const std::vector<Case> cases = {
      {"a symbolic link to a folder",
       [&](const fs::path& dir) { fs::create_directory_symlink(elsewhere, dir); },
       " is a symbolic link, not a folder"},
      {"a file", [](const fs::path& dir) { write_file(dir, ""); }, " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before put there. remove_all takes away a link itself and leaves its
    // target, so `elsewhere` lasts to the end; in the first round there is nothing to remove,
    // which is no error.
    fs::remove_all(dir_);
    c.prepare(dir_);
    EXPECT_EQ(error_of(claim()), dir_.string() + c.error);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
  // chmod follows links: a claim that tightened the folder before checking for a link would have
  // left 0700 here.
  EXPECT_EQ(mode_of(elsewhere), fs::perms(0755));
}

// Another user: only root can act as one, by changing the owner of files and its own identity.
TEST_F(SingleInstance, AnotherUsersFolderAndAnotherUsersClientAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  constexpr uid_t kOther = 65534;

  fs::create_directory(dir_);
  ASSERT_EQ(::chown(dir_.c_str(), kOther, kOther), 0) << std::strerror(errno);
  // The refusal comes from the owner check, not from a failed access: root could have used the
  // folder.
  EXPECT_EQ(error_of(claim()), "the folder " + dir_.string() + " belongs to user 65534");
  // Given back to root, or the claim below would meet the same refusal and no server would run.
  ASSERT_EQ(::chown(dir_.c_str(), 0, 0), 0) << std::strerror(errno);

  // In place before the server starts, so that nothing it logs is missed.
  LogCapture log;
  const auto server = become_primary();
  ASSERT_TRUE(server);
  // Loosened as a careless user might: the peer check must hold on its own.
  for (const fs::path& path : {temp_.path(), dir_}) fs::permissions(path, fs::perms(0755));
  // Connecting to a Unix socket on Linux needs search permission on the folders above it and write
  // permission on the socket. With any of them closed the child would stop at exit 3 and never
  // reach the peer check.
  fs::permissions(socket_path(), fs::perms::all);
  // Built before the fork. The child has a copy of the calling thread alone, so a lock another
  // thread held at that moment would stay locked in it; the child therefore keeps to system calls
  // and leaves by _exit, which skips the destructors of the copied test.
  const sockaddr_un address = address_of(socket_path());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);
  // In the child the group is changed first: once setuid has given up root, setgid would be
  // refused.
  if (pid == 0) {
    // The other user's client. Exits with 0 when the server closed on it without a word (a
    // reset, if the close came while the request was unread), else with what went wrong.
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Bounds the read: a server that neither answers nor closes makes recv fail with a time-out,
    // which becomes exit 5, not a hang of the parent in waitpid.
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
  // The exit code means something only after a normal exit, so WIFEXITED is asked first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (exit 2: no other user, 3: no connection, 4: a reply, 5: no end)";
  EXPECT_TRUE(log.wait_for("Single instance: refused a connection from user 65534"));
  EXPECT_TRUE(recorder_.requests().empty());
}

// Sets an environment variable for its own life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied into a string before setenv, which may invalidate the pointer getenv gave.
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, since an empty value is not the same as
  // none.
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // A copy would restore the old value a second time, at the wrong moment.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Just the pointer is kept, so the name must outlive the object; the string literals passed here
  // do.
  const char* name_;
  std::optional<std::string> saved_;
};

// Every path under `root` but those under `skip`.
std::set<fs::path> tree(const fs::path& root, const fs::path& skip) {
  std::set<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // `skip` itself is left out too. Without the disabled recursion the next step would go down
    // into it. Links to folders are listed but not entered, which is the iterator's default.
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    paths.insert(it->path());
  }
  return paths;
}

// A runtime folder that cannot be used safely sends every launch, and `ctl`, to the same private
// folder elsewhere: one copy runs and the next hands over to it. Nothing is made outside the
// folder it meets in: neither a missing runtime folder nor anything in an unsafe one.
TEST_F(SingleInstance, AnUnsafeRuntimeFolderFallsBackToTheSameSafeFolderForEveryone) {
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path cache = temp_ / "cache";
  const fs::path fallback = cache / "com.tamboro.desktop" / "run";
  // A runtime folder of ours, named `name` and made `mode`.
  const auto ours = [&](const std::string& name, fs::perms mode) {
    const fs::path runtime = temp_ / name;
    fs::create_directory(runtime);
    // With a umask of 022 a plain mkdir of 0777 gives 0755, which is one of the usable cases, so
    // the mode is set explicitly.
    fs::permissions(runtime, mode);
    return runtime;
  };
  // Another user's: root makes one; any other user takes root's own, "/", where it may not write.
  const auto theirs = [&]() -> fs::path {
    if (::geteuid() != 0) return "/";
    const fs::path runtime = ours("theirs", fs::perms(0700));
    // EXPECT, because ASSERT returns without a value and cannot stand in a lambda that returns a
    // path.
    EXPECT_EQ(::chown(runtime.c_str(), 65534, 65534), 0) << std::strerror(errno);
    return runtime;
  };
  struct Case {
    const char* what;
    // Called inside the loop, so each folder is made just before its own case and is already part
    // of the `before` list.
    std::function<fs::path()> runtime;
    bool falls_back;
    std::string passed_over;  // its end
  };
  // Reading by others is accepted, writing by group or others is not, even with the sticky bit.
  // The deep folder's name has 100 characters and "/com.tamboro.desktop/instance.sock" adds 34,
  // while a Linux socket address holds 108 bytes with its terminator.
  const std::vector<Case> cases = {
      {"a usable runtime folder", [&] { return ours("plain", fs::perms(0700)); }, false, ""},
      {"a runtime folder others may read but not write",
       [&] { return ours("readable", fs::perms(0755)); }, false, ""},
      {"our folder there is a symbolic link",
       [&] {
         const fs::path runtime = ours("link", fs::perms(0700));
         fs::create_directory_symlink(elsewhere, runtime / "com.tamboro.desktop");
         return runtime;
       },
       true, "com.tamboro.desktop is a symbolic link, not a folder"},
      {"a runtime folder that does not exist, nor its parent",
       [&] { return temp_ / "gone" / "1000"; }, true, "/gone/1000 does not exist"},
      {"another user's runtime folder", theirs, true,
       " belongs to user " + std::to_string(::geteuid() == 0 ? 65534 : 0)},
      {"a runtime folder everyone may write to", [&] { return ours("open", fs::perms(0777)); },
       true, "others may write to the runtime folder " + (temp_ / "open").string()},
      {"a runtime folder everyone may write to but only owners remove from, as /tmp",
       [&] { return ours("sticky", fs::perms(01777)); }, true, "/sticky"},
      {"a runtime folder its group may write to", [&] { return ours("group", fs::perms(0770)); },
       true, "/group"},
      {"a runtime folder too deep for a socket path",
       [&] { return ours(std::string(100, 'd'), fs::perms(0700)); }, true,
       " is too long a path for a socket"},
  };
  const ScopedEnv cache_env("XDG_CACHE_HOME", cache.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path runtime = c.runtime();
    const ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.string());
    const fs::path expected = c.falls_back ? fallback : runtime / "com.tamboro.desktop";
    const auto before = tree(temp_.path(), cache);

    // Looking comes before creating, so its answer cannot depend on a folder that the create call
    // has just made.
    auto looked = choose_instance_dir(FolderUse::look);
    ASSERT_TRUE(looked) << looked.error();
    EXPECT_EQ(looked->dir, expected) << "ctl looks where a launch will go";
    auto first = choose_instance_dir(FolderUse::create);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->dir, expected);
    ASSERT_EQ(first->passed_over.size(), c.falls_back ? 1u : 0u);
    if (c.falls_back) {
      EXPECT_TRUE(first->passed_over[0].ends_with(c.passed_over)) << first->passed_over[0];
    }

    // The server stays in `primary` to the end of the round; were it gone, the second launch would
    // become primary itself.
    auto primary = claim_instance(first->dir, kShow, recorder_.handlers(), first->parent);
    ASSERT_TRUE(primary && std::holds_alternative<InstanceServer>(*primary));
    auto second = choose_instance_dir(FolderUse::create);
    ASSERT_TRUE(second) << second.error();
    auto handed = claim_instance(second->dir, kShow, {}, second->parent);
    ASSERT_TRUE(handed) << handed.error();
    ASSERT_TRUE(std::holds_alternative<Secondary>(*handed)) << "two copies run";
    EXPECT_EQ(std::get<Secondary>(*handed).answer, Result<Json>(Json()));
    EXPECT_EQ(instance_dir(), expected);

    auto made = tree(temp_.path(), cache);
    if (!c.falls_back) {
      EXPECT_EQ(mode_of(expected), fs::perms::owner_all);
      // The meeting folder and its direct entries are expected; anything else new fails the
      // comparison. In a fallback case they lie below `cache`, which tree leaves out, so the lists
      // must match as they are.
      std::erase_if(
          made, [&](const fs::path& p) { return p == expected || p.parent_path() == expected; });
    }
    EXPECT_EQ(made, before) << "only the folder it meets in is made";
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
}

TEST(InstanceDir, ComesFromTheRuntimeFolderThenTheCacheFolderThenTmp) {
  const fs::path tmp = "/tmp/tamboro-" + std::to_string(::geteuid());
  struct Case {
    const char* runtime;  // nullptr: unset
    const char* cache;
    std::vector<fs::path> dirs;
  };
  // A relative path does not count: "run/user/7" yields no runtime candidate, and "cache" gives
  // way to .cache below HOME. The folder in /tmp comes last in each row.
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
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  // Restored by hand after the loop. The checks inside it are EXPECTs, which do not return, so a
  // mismatch cannot skip the restoring.
  const auto runtime = saved("XDG_RUNTIME_DIR"), cache = saved("XDG_CACHE_HOME"),
             home = saved("HOME");
  ::setenv("HOME", "/h", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.runtime ? c.runtime : "(unset)") + ", " +
                 (c.cache ? c.cache : "(unset)"));
    set("XDG_RUNTIME_DIR", c.runtime);
    set("XDG_CACHE_HOME", c.cache);
    std::vector<fs::path> dirs;
    for (const InstanceDirCandidate& candidate : instance_dir_candidates()) {
      dirs.push_back(candidate.dir);
      // The candidate is already pushed, so a size of 1 means the first one. In the first row that
      // is the folder below /run/user/7; the two after it are marked as made.
      EXPECT_EQ(candidate.parent, dirs.size() == 1 && c.runtime && c.runtime[0] == '/'
                                      ? ParentFolder::runtime
                                      : ParentFolder::made)
          << candidate.dir;
    }
    EXPECT_EQ(dirs, c.dirs);
  }
  set("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
  set("XDG_CACHE_HOME", cache ? cache->c_str() : nullptr);
  set("HOME", home ? home->c_str() : nullptr);
}

}  // namespace
}  // namespace tamboro::testing
