#pragma once
// The settings window's desktop keys: Escape and Ctrl+W hide the window, Ctrl+Q quits the app.
// A key reaches them only when the page left it alone: WebKit hands the window back every key
// event the page did not handle (no listener called preventDefault), so a page element that uses
// Escape keeps it. Main (GTK) thread only.

#include <gtk/gtk.h>

#include <functional>

namespace tamboro {

enum class WindowKeyAction { None, Hide, Quit };

// What a key press, with the modifiers held, asks of the window.
WindowKeyAction window_key_action(guint keyval, GdkModifierType state);

// Runs `on_hide` or `on_quit` for the keys of `window` that nothing inside it handled; the
// handlers live as long as the window.
void watch_window_keys(GtkWindow* window, std::function<void()> on_hide,
                       std::function<void()> on_quit);

}  // namespace tamboro
