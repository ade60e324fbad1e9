#include "platform/linux/web_window/window_keys.h"

#include <utility>

namespace tamboro {
namespace {

struct KeyHandlers {
  std::function<void()> on_hide;
  std::function<void()> on_quit;
};

// Connected after the window's own handler, which offers the key to the focused widget first: the
// web view takes it, and sends it back when the page has not handled it.
gboolean on_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto* handlers = static_cast<KeyHandlers*>(data);
  switch (window_key_action(event->keyval, static_cast<GdkModifierType>(event->state))) {
    case WindowKeyAction::Hide:
      if (handlers->on_hide) handlers->on_hide();
      return TRUE;
    case WindowKeyAction::Quit:
      if (handlers->on_quit) handlers->on_quit();
      return TRUE;
    case WindowKeyAction::None:
      return FALSE;
  }
  return FALSE;
}

}  // namespace

WindowKeyAction window_key_action(guint keyval, GdkModifierType state) {
  // Caps Lock, Num Lock and the like do not change what a key means.
  const auto held = static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
  const guint key = gdk_keyval_to_lower(keyval);
  if (held == 0 && key == GDK_KEY_Escape) return WindowKeyAction::Hide;
  if (held == GDK_CONTROL_MASK && key == GDK_KEY_w) return WindowKeyAction::Hide;
  if (held == GDK_CONTROL_MASK && key == GDK_KEY_q) return WindowKeyAction::Quit;
  return WindowKeyAction::None;
}

void watch_window_keys(GtkWindow* window, std::function<void()> on_hide,
                       std::function<void()> on_quit) {
  auto* handlers = new KeyHandlers{std::move(on_hide), std::move(on_quit)};
  g_signal_connect_data(
      window, "key-press-event", G_CALLBACK(on_unhandled_key), handlers,
      [](gpointer data, GClosure*) { delete static_cast<KeyHandlers*>(data); }, G_CONNECT_AFTER);
}

}  // namespace tamboro
