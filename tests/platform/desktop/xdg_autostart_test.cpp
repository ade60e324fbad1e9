// Start at login through the XDG autostart folder, on real files in temporary folders. Each
// written entry is checked by desktop-file-validate and started by GLib's own launcher (`gio
// launch`, what GNOME's session uses), which must run exactly our program with --background.

#include "platform/linux/desktop/xdg_autostart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop/desktop_entry.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tamboro::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "com.tamboro.desktop.desktop";

struct Finished {
  int status = -1;     // the exit status, or -1 when it did not exit
  std::string output;  // standard output and error together
};

// Runs a program found on PATH to its end, with `extra_env` added to ours.
Finished run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  env.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Finished finished;
  if (spawned != 0) {
    ::close(out[0]);
    finished.output = argv[0] + " could not be started (scripts/install-deps.sh installs it)";
    return finished;
  }
  // Until every writer is gone: a program that `gio launch` starts keeps the pipe too.
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;)
    if (n > 0) finished.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  return finished;
}

// A program that prints its own path and its arguments, each ended by a NUL byte.
void write_program(const fs::path& path) {
  write_file(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\"\n");
  fs::permissions(path, fs::perms(0755));
}

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    if (end == text.npos) break;
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// What `gio launch` starts from the entry, without a session bus to announce the start on.
Finished launch(const fs::path& entry) {
  return run({"gio", "launch", entry.string()},
             {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
}

void expect_valid(const fs::path& entry) {
  const Finished validated = run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(validated.status, 0) << validated.output;
  EXPECT_EQ(validated.output, "") << "no warning or hint either";
}

std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(XdgAutostart, TheEntryStartsThisProgramWithBackgroundWhereverItLies) {
  const char* const folders[] = {
      "bin",
      "My Apps",
      "quotes \"double\" and 'single'",
      "$HOME \\back `tick` (paren) ~ & | ; * ? # < > =",
      "new\nline\tand tab",
      "Programme für Ärzte",
      "100% sure",
      "50%off",
  };
  for (const std::string folder : folders) {
    SCOPED_TRACE(folder);
    TempDir dir;
    const fs::path program = dir / "programs" / folder / "tamboro";
    write_program(program);
    XdgAutostart autostart(dir / "autostart", program);
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.entry_path(), dir / "autostart" / kEntryName);
    expect_valid(autostart.entry_path());
    const Finished launched = launch(autostart.entry_path());
    EXPECT_EQ(launched.status, 0) << launched.output;
    EXPECT_EQ(split_at_nul(launched.output),
              (std::vector<std::string>{program.string(), "--background"}));
  }
}

TEST(XdgAutostart, TheEntryNamesTheAppAndItsIcon) {
  TempDir dir;
  XdgAutostart autostart(dir / "autostart", dir / "100% $" / "tamboro");
  ASSERT_TRUE(autostart.set_enabled(true));
  expect_valid(autostart.entry_path());
  // A single % would start a field code. Inside quotes `$` takes a backslash, which the file's
  // own escaping doubles; GLib and the validator also let a single one pass, which the standard
  // calls ambiguous. GLib's launcher looks for a program named with the doubled %, so a path
  // with a % goes behind `env`, as an argument, where every launcher undoubles it.
  EXPECT_EQ(read_file(autostart.entry_path()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tamboro\n"
            "Comment=Answers a slap on the laptop with a sound\n"
            "Exec=env \"" +
                dir.path().string() +
                "/100%% \\\\$/tamboro\" --background\n"
                "Icon=com.tamboro.desktop\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n");
}

TEST(XdgAutostart, APathThatNoEntryCanHoldIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* folder;
    const char* why;
  };
  const Case cases[] = {
      {"bell\a", "the text holds a control character"},
      {"latin1-\xe9", "the text is not UTF-8"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path program = dir / c.folder / "tamboro";
    XdgAutostart autostart(dir / "autostart", program);
    auto set = autostart.set_enabled(true);
    ASSERT_FALSE(set) << c.why;
    EXPECT_EQ(set.error(),
              "Cannot write '" + program.string() + "' into a desktop entry: " + c.why);
    EXPECT_FALSE(fs::exists(dir / "autostart"));
  }
}

TEST(XdgAutostart, SwitchedOnAndOffAndEachTwice) {
  TempDir dir;
  XdgAutostart autostart(dir / "config" / "autostart", "/usr/bin/tamboro");
  EXPECT_EQ(autostart.enabled(), false) << "no folder yet";

  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_EQ(autostart.enabled(), true);
  const std::string written = read_file(autostart.entry_path());
  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_EQ(autostart.enabled(), true);
  EXPECT_EQ(read_file(autostart.entry_path()), written);
  EXPECT_EQ(folder_listing(dir / "config" / "autostart"),
            std::vector<std::string>{std::string(kEntryName)})
      << "no temporary file is left behind";

  ASSERT_TRUE(autostart.set_enabled(false));
  EXPECT_EQ(autostart.enabled(), false);
  EXPECT_FALSE(fs::exists(autostart.entry_path()));
  ASSERT_TRUE(autostart.set_enabled(false));
  EXPECT_EQ(autostart.enabled(), false);
}

TEST(XdgAutostart, AnEntrySwitchedOffByTheUserOrTheDesktopReadsAsOff) {
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=tamboro\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=tamboro\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\n#Hidden=true\n", true},
      {"[Desktop Entry]\nExec=tamboro\n\n[Desktop Action quit]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    XdgAutostart autostart(dir / "autostart", "/usr/bin/tamboro");
    write_file(autostart.entry_path(), c.text);
    EXPECT_EQ(autostart.enabled(), c.enabled);
    // Switching on puts our entry in its place.
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.enabled(), true);
    EXPECT_EQ(read_file(autostart.entry_path()), autostart_entry_text("/usr/bin/tamboro").value());
  }
}

// Sets environment variables for one scope (nullptr unsets), then puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(XdgAutostart, TheRunningProgramGoesIntoTheFolderOfTheXdgRules) {
  TempDir dir;
  struct Case {
    std::optional<std::string> config_home;  // nothing: unset
    fs::path entry;
  };
  const fs::path by_home = dir / "home/.config/autostart" / kEntryName;
  const Case cases[] = {
      {(dir / "cfg").string(), dir / "cfg/autostart" / kEntryName},
      {std::nullopt, by_home},
      {"", by_home},
      {"relative/cfg", by_home},  // only an absolute path counts
  };
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string exec_line =
      "\nExec=" + exec_argument(self.string()).value() + " --background\n";
  ScopedEnv home("HOME", (dir / "home").c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config_home.value_or("(unset)"));
    ScopedEnv config("XDG_CONFIG_HOME", c.config_home ? c.config_home->c_str() : nullptr);
    auto autostart = make_xdg_autostart();
    ASSERT_TRUE(autostart) << autostart.error();
    ASSERT_TRUE((*autostart)->set_enabled(true));
    const std::string text = read_file(c.entry);
    EXPECT_NE(text.find(exec_line), text.npos) << text;
    ASSERT_TRUE((*autostart)->set_enabled(false));
    EXPECT_FALSE(fs::exists(c.entry));
  }
}

// Runs `body` as an ordinary user, whom file permissions bind (unlike root), in a child process;
// returns what it returned.
std::string as_ordinary_user(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(out[0]);
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    }
    const std::string said = body();
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[1024];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not act as user nobody";
  return said;
}

TEST(XdgAutostart, AFolderThatCannotBeWrittenGivesTheReasonAndChangesNothing) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path autostart_dir = dir / "autostart";
  const fs::path locked = dir / "locked";
  const std::string users_entry = "[Desktop Entry]\nExec=tamboro\nHidden=true\n";
  write_file(autostart_dir / kEntryName, users_entry);
  fs::create_directory(locked);
  for (const fs::path& folder : {autostart_dir, locked}) fs::permissions(folder, fs::perms(0555));

  const std::string said = as_ordinary_user([&] {
    std::string errors;
    XdgAutostart in_place(autostart_dir, "/usr/bin/tamboro");
    XdgAutostart in_new_folder(locked / "autostart", "/usr/bin/tamboro");
    for (auto result :
         {in_place.set_enabled(true), in_place.set_enabled(false), in_new_folder.set_enabled(true)})
      errors += (result ? std::string("succeeded") : result.error()) + "\n";
    return errors;
  });

  const std::string entry = (autostart_dir / kEntryName).string();
  EXPECT_EQ(said, "Failed to write '" + entry + "': Permission denied\n" + "Failed to remove '" +
                      entry + "': Permission denied\n" + "Failed to create '" +
                      (locked / "autostart").string() + "': Permission denied\n");
  EXPECT_EQ(read_file(autostart_dir / kEntryName), users_entry);
  EXPECT_EQ(folder_listing(autostart_dir), std::vector<std::string>{std::string(kEntryName)});
  EXPECT_TRUE(fs::is_empty(locked));
}

}  // namespace
}  // namespace tamboro::testing
