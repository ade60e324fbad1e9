// The page's open panel: GTK's own chooser where no desktop portal answers, sized to the screen
// and with the right button; and the portal's chooser where one does, here a small portal of the
// test's own on the private session bus (scripts/with-desktop.sh).

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/portal_on_bus.h"
#include "platform/web_window/settings_window_fixture.h"
#include "platform/web_window/web_page.h"

namespace tamboro::testing {
namespace {

// Sets an environment variable for one test and puts it back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

GtkFileChooserDialog* shown_chooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      found = GTK_FILE_CHOOSER_DIALOG(item->data);
  g_list_free(windows);
  return found;
}

// Starts the page's open panel; its answer lands in window.chosen.
void open_panel(WebKitWebView* view, const std::string& options) {
  ASSERT_TRUE(run_js(view, "window.chosen = undefined; window.tamboro.dialog.open(" + options +
                               ").then((c) => { window.chosen = c; }); return null;"));
}

Json chosen(WebKitWebView* view) {
  Json answer;
  EXPECT_TRUE(loop_until([&] {
    auto value = run_js(view, "return window.chosen === undefined ? 'pending' : window.chosen;");
    if (!value || *value == Json("pending")) return false;
    answer = *value;
    return true;
  }));
  return answer;
}

using FileDialogTest = SettingsWindowTest;

// GTK remembers the size a chooser last had; one remembered larger than the screen still fits.
TEST_F(FileDialogTest, WithoutAPortalGtksChooserFitsTheScreenAndNamesItsButton) {
  ScopedEnv no_portal_setting("GTK_USE_PORTAL", nullptr);  // none on the test's bus answers
  GSettings* remembered = g_settings_new("org.gtk.Settings.FileChooser");
  g_settings_set(remembered, "window-size", "(ii)", 1600, 1200);
  g_object_unref(remembered);
  const struct {
    const char* options;
    const char* accept;
  } cases[] = {
      {"{directory: true}", "_Select"},
      {"{multiple: true, filters: [{name: 'Audio', extensions: ['mp3']}]}", "_Open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    open_panel(view(), c.options);
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(loop_until([&] { return (dialog = shown_chooser()) != nullptr; }));
    GdkRectangle area;
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gdk_display_get_default(),
                                          gtk_widget_get_window(GTK_WIDGET(dialog))),
        &area);
    // Its size and its place: all of it, buttons included, on the screen.
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    EXPECT_TRUE(loop_until([&] {
      gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(dialog)), &x, &y);
      return width <= area.width * 4 / 5 && height <= area.height * 4 / 5 && x >= area.x &&
             y >= area.y && x + width <= area.x + area.width && y + height <= area.y + area.height;
    })) << width
        << " x " << height << " at " << x << ", " << y << " on a work area of " << area.width
        << " x " << area.height;
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(accept, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(accept)), c.accept);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(chosen(view()), Json(nullptr));
  }
}

// A desktop portal of the test's own: OpenFile answers with the request's path, then the
// request's Response signal carries what the "user" chose.
class FakePortal {
 public:
  FakePortal(guint32 response, std::vector<std::string> uris)
      : response_(response),
        uris_(std::move(uris)),
        portal_(R"xml(
      <interface name="org.freedesktop.portal.FileChooser">
        <method name="OpenFile">
          <arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
        </method>
        <property name="version" type="u" access="read"/>
      </interface>)xml",
                [this](const char* sender, GVariant* parameters, GDBusMethodInvocation* call) {
                  open_file(sender, parameters, call);
                }) {}
  ~FakePortal() {
    if (options_) g_variant_unref(options_);
  }

  // The options of the last OpenFile.
  GVariant* options() const { return options_; }

 private:
  void open_file(const char* sender, GVariant* parameters, GDBusMethodInvocation* call) {
    const char* token = "";
    if (options_) g_variant_unref(options_);
    g_variant_get(parameters, "(&s&s@a{sv})", nullptr, nullptr, &options_);
    g_variant_lookup(options_, "handle_token", "&s", &token);
    const std::string path = PortalOnTheBus::accept(sender, token, call);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    std::vector<const char*> uris;
    for (const std::string& uri : uris_) uris.push_back(uri.c_str());
    g_variant_builder_add(&results, "{sv}", "uris",
                          g_variant_new_strv(uris.data(), static_cast<gssize>(uris.size())));
    portal_.respond(sender, path, response_, &results);
  }

  guint32 response_;
  std::vector<std::string> uris_;
  GVariant* options_ = nullptr;
  PortalOnTheBus portal_;
};

TEST_F(FileDialogTest, WhereAPortalAnswersThePanelIsThePortals) {
  ScopedEnv portal_allowed("GTK_USE_PORTAL", nullptr);
  const struct {
    const char* options;
    guint32 response;
    std::vector<std::string> uris;
    Json chosen;
    const char* accept;
  } cases[] = {
      {"{multiple: true}",
       0,
       {"file:///tmp/a%20b.mp3", "file:///tmp/c.wav", "sftp://host/d.mp3"},
       Json::array({"/tmp/a b.mp3", "/tmp/c.wav"}),
       "_Open"},
      {"{directory: true}", 0, {"file:///home/me/Sounds"}, Json("/home/me/Sounds"), "_Select"},
      {"{}", 1, {}, Json(nullptr), "_Open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    FakePortal portal(c.response, c.uris);
    open_panel(view(), c.options);
    EXPECT_EQ(chosen(view()), c.chosen);
    ASSERT_NE(portal.options(), nullptr);
    const char* accept = "";
    gboolean directory = FALSE;
    g_variant_lookup(portal.options(), "accept_label", "&s", &accept);
    g_variant_lookup(portal.options(), "directory", "b", &directory);
    EXPECT_STREQ(accept, c.accept);
    EXPECT_EQ(directory != FALSE, std::string(c.options).find("directory") != std::string::npos);
    EXPECT_EQ(shown_chooser(), nullptr) << "GTK's chooser showed beside the portal's";
  }
}

}  // namespace
}  // namespace tamboro::testing
