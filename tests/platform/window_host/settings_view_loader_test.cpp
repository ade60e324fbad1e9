// The loader of the settings window's module: it opens the module of this build and refuses one
// of another build (with one line, the window then not opened, as when the module is missing).
// The module of another build is a stand-in (foreign_window_module.cpp) that this test program
// also finds under the real module's name next to itself.

#include "platform/linux/window_host/settings_view_loader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/shell/gtk_shell.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tamboro::testing {
namespace {

constexpr std::string_view kCannotOpen = "The settings window cannot be opened: ";

TEST(SettingsViewLoader, OpensTheModuleOfThisBuildAndRefusesAnyOther) {
  TempDir dir;
  write_file(dir / "libtamboro-window.so", "not a module\n");
  const struct {
    std::string file;
    std::optional<std::string> error;  // in the text after kCannotOpen; none when it opens
  } cases[] = {
#ifdef THIS_BUILD_MODULE
      {THIS_BUILD_MODULE, std::nullopt},
#endif
      {FOREIGN_MODULE, std::string(FOREIGN_MODULE) +
                           " is from another build of Tamboro (build "
                           "0123456789abcdef0123456789abcdef; this program is build "},
      {NAMELESS_MODULE,
       std::string(NAMELESS_MODULE) + " is from another build of Tamboro (no build name; "},
      {(dir / "libtamboro-window.so").string(), "libtamboro-window.so"},  // the loader's words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto entry = open_settings_view_module(c.file);
    if (!c.error) {
      EXPECT_TRUE(entry) << entry.error();
      continue;
    }
    ASSERT_FALSE(entry);
    EXPECT_TRUE(entry.error().starts_with(kCannotOpen)) << entry.error();
    EXPECT_NE(entry.error().find(*c.error), std::string::npos) << entry.error();
    EXPECT_EQ(entry.error().find('\n'), std::string::npos) << entry.error();
  }
}

TEST(SettingsViewLoader, AShellWhoseModuleIsOfAnotherBuildLogsOneLineAndOpensNoWindow) {
  std::shared_ptr<GtkShell> shell = GtkShell::create({});
  LogCapture log;
  shell->show_settings_window();
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_TRUE(log.lines()[0].starts_with(std::string(kCannotOpen) + FOREIGN_MODULE +
                                         " is from another build of Tamboro ("))
      << log.text();
  EXPECT_EQ(shell->window(), nullptr);
  EXPECT_FALSE(shell->open_settings_window());
}

}  // namespace
}  // namespace tamboro::testing
