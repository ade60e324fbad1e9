// The settings window as a desktop window: no blank frame before its page, its keys, and the web
// process it gives back while hidden. On the real GTK loop and WebKit, on a private display.

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <string>

#include "platform/web_window/settings_window_fixture.h"
#include "platform/web_window/web_page.h"
#include "support/log_capture.h"

namespace tamboro::testing {
namespace {

using namespace std::chrono_literals;

// Presses and releases a key in `window` as the keyboard would, modifiers held.
void press_key(GtkWindow* window, guint keyval, GdkModifierType state) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                                &count));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

class WindowBehaviourTest : public SettingsWindowTest {
 protected:
  GtkWindow* window() { return shell->window()->window(); }
  bool shown() { return shell->window()->visible(); }
};

TEST_F(WindowBehaviourTest, TheWindowAndTheViewStartInThePagesBackground) {
  GdkRGBA view_colour;
  webkit_web_view_get_background_color(view(), &view_colour);
  auto page = run_js(view(), R"js(
      const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
      return [r, g, b];)js");
  ASSERT_TRUE(page) << page.error();
  auto rgb = [](const GdkRGBA& c) {
    return Json{std::lround(c.red * 255), std::lround(c.green * 255), std::lround(c.blue * 255)};
  };
  const Json view_rgb = rgb(view_colour);
  EXPECT_EQ(view_rgb, *page);
  GdkRGBA* window_colour = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(window())), GTK_STATE_FLAG_NORMAL,
                        "background-color", &window_colour, nullptr);
  ASSERT_NE(window_colour, nullptr);
  EXPECT_EQ(rgb(*window_colour), view_rgb);
  gdk_rgba_free(window_colour);
}

// A window whose page has not painted is mapped transparent and made opaque once it has (or
// after half a second); a window shown again over its painted page is opaque at once.
TEST_F(WindowBehaviourTest, AWindowShowsItsPageOnlyOnceItHasPainted) {
  SettingsWindowOptions options;
  auto made = SettingsWindow::create(
      options, [](std::string, Json, SettingsView::Reply reply) { reply(fail("no app here")); });
  ASSERT_TRUE(made) << made.error();
  SettingsWindow& fresh = **made;
  fresh.show();
  EXPECT_TRUE(fresh.visible());
  EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(fresh.window())), 0.0);
  ASSERT_TRUE(
      loop_until([&] { return gtk_widget_get_opacity(GTK_WIDGET(fresh.window())) == 1.0; }));
  // Two frames after the load, as the window's own watch waits: its word has come by then.
  ASSERT_TRUE(loop_until([&] {
    auto painted = run_js(fresh.view(), R"js(
        if (document.readyState !== "complete") return false;
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        return true;)js");
    return painted && *painted == Json(true);
  }));

  fresh.hide();
  fresh.show();
  EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(fresh.window())), 1.0);
}

// Keys reach the window only when the page has not used them, as WebKit hands back each key
// event the page left alone.
TEST_F(WindowBehaviourTest, EscapeAndCtrlWHideCtrlQQuitsAndThePageKeepsTheKeysItUses) {
  int quits = 0;
  shell->window()->on_quit_request([&] { ++quits; });
  gtk_widget_grab_focus(GTK_WIDGET(view()));
  const struct {
    const char* name;
    guint keyval;
    GdkModifierType state;
    bool hides;
    int quits;
  } cases[] = {
      {"Escape", GDK_KEY_Escape, GdkModifierType(0), true, 0},
      {"Ctrl+W", GDK_KEY_w, GDK_CONTROL_MASK, true, 0},
      {"Ctrl+Q", GDK_KEY_q, GDK_CONTROL_MASK, false, 1},
      {"Ctrl+Escape", GDK_KEY_Escape, GDK_CONTROL_MASK, false, 0},
      {"W", GDK_KEY_w, GdkModifierType(0), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quits = 0;
    shell->show_settings_window();
    ASSERT_TRUE(run_js(view(), R"js(
        window.keysSeen = 0;
        document.onkeydown = () => { window.keysSeen++; };
        return null;)js"));
    press_key(window(), c.keyval, c.state);
    // The page has seen the key, so its answer has reached the window too.
    ASSERT_TRUE(loop_until([&] {
      auto seen = run_js(view(), "return window.keysSeen;");
      return seen && *seen == Json(1);
    }));
    EXPECT_TRUE(loop_until([&] { return shown() != c.hides; }));
    EXPECT_EQ(quits, c.quits);
  }

  shell->show_settings_window();
  ASSERT_TRUE(run_js(view(), R"js(
      document.onkeydown = (e) => { if (e.key === 'Escape') { e.preventDefault(); window.kept = true; } };
      return null;)js"));
  press_key(window(), GDK_KEY_Escape, GdkModifierType(0));
  ASSERT_TRUE(loop_until([&] {
    auto kept = run_js(view(), "return window.kept === true;");
    return kept && *kept == Json(true);
  }));
  EXPECT_TRUE(shown());
}

class HiddenWindowTest : public WindowBehaviourTest {
 protected:
  HiddenWindowTest() { release_hidden_page_after = 100ms; }
};

// A window hidden for a while ends its web process; events for the page meanwhile are dropped
// (the page reads everything when it loads), and the next showing loads the page again.
TEST_F(HiddenWindowTest, AWindowHiddenForAWhileGivesItsWebProcessBackAndLoadsAgainWhenShown) {
  ASSERT_FALSE(web_processes().empty());
  LogCapture log;
  gtk_window_close(window());
  ASSERT_TRUE(loop_until([&] { return log.count_containing("hidden for a while") == 1; }));
  ASSERT_TRUE(loop_until([&] { return web_processes().empty(); }));

  shell->emit("slap-count-changed", 5);
  bool drained = false;
  shell->post([&] { drained = true; });
  ASSERT_TRUE(loop_until([&] { return drained; }));
  EXPECT_TRUE(web_processes().empty()) << "an event started a web process";

  shell->show_settings_window();
  EXPECT_EQ(gtk_widget_get_opacity(GTK_WIDGET(window())), 0.0);
  EXPECT_TRUE(loop_until([&] {
    auto count = run_js(view(), "return await window.tamboro.invoke('get_slap_count', {});");
    return count && *count == Json(0);
  }));
  EXPECT_FALSE(web_processes().empty());
  EXPECT_EQ(log.count_containing("ended unexpectedly"), 0u) << log.text();
}

}  // namespace
}  // namespace tamboro::testing
