/*
 * Ties the GTK main loop to the settings view, the tray item and its menu. Events, notifications
 * and tray status changes reach that loop through `post`, which wraps each in an idle source. The
 * settings view is made when it is first shown, and its commands are handed to the runner once
 * there is one. The shared `open_` flag is cleared when the loop ends or the shell is destroyed,
 * which makes later posts, and those still queued, do nothing.
 */
#include "platform/linux/shell/gtk_shell.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "platform/linux/desktop/desktop_notification.h"
#include "util/app_dirs.h"
#include "util/log.h"

namespace tamboro {
namespace {

// Shares ownership of the flag, so a source that outlives the shell can still read it.
struct Posted {
  std::function<void()> fn;
  std::shared_ptr<std::atomic<bool>> open;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  // Checked again here because the flag may have been cleared while the source waited, and the
  // function may refer to a shell that is gone.
  if (posted->open->load()) posted->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<Posted*>(data);
}

// The tray icon's status from any thread: each change is posted to the main loop, where the item
// lives, so changes reach the panel in order.
class PostedTrayIcon final : public TrayIconHandle {
 public:
  PostedTrayIcon(Shell& shell, StatusNotifierItem& item, TrayPixmap icon)
      : shell_(shell), item_(item), icon_(std::move(icon)) {}

  void show_status(TrayLook look, std::string tooltip) override {
    // The first line becomes the title and the rest the text: "A\nB\nC" gives "A" and "B\nC", and
    // a tooltip without a line break gives an empty text.
    const auto cut = tooltip.find('\n');
    std::string title = tooltip.substr(0, cut);
    std::string text = cut == std::string::npos ? std::string() : tooltip.substr(cut + 1);
    // The shell drops what is posted after its loop has ended, so the item is still there.
    shell_.post([&item = item_, picture = tray_icon_for_look(icon_, look),
                 usual = look == TrayLook::Normal, title = std::move(title),
                 text = std::move(text)]() mutable {
      item.show(std::move(picture), usual, std::move(title), std::move(text));
    });
  }

 private:
  Shell& shell_;
  StatusNotifierItem& item_;
  const TrayPixmap icon_;
};

}  // namespace

std::shared_ptr<GtkShell> GtkShell::create(SettingsWindowOptions options,
                                           MakeSettingsView make_view) {
  return std::shared_ptr<GtkShell>(new GtkShell(options, std::move(make_view)));
}

GtkShell::~GtkShell() {
  // Cleared first, so queued functions no longer run. The tray item then goes before the notice,
  // because its watcher callback holds a plain pointer to it.
  open_->store(false);
  tray_item_.reset();
  no_tray_notice_.reset();
  tray_menu_.reset();
  window_.reset();
}

void GtkShell::run_command(std::string cmd, Json args, SettingsView::Reply reply) {
  if (!runner_) return reply(fail("Tamboro is still starting"));
  // `reply` is passed without a move because it is still needed here when the runner refuses the
  // command.
  if (auto queued = runner_->submit(std::move(cmd), std::move(args), reply); !queued)
    reply(fail(queued.error()));
}

int GtkShell::run() {
  // An `exit` before this point found no loop to quit, so its status is honoured by not entering
  // one.
  if (!exit_status_) gtk_main();
  open_->store(false);
  return exit_status_.value_or(0);
}

void GtkShell::emit(std::string_view event, const Json& payload) {
  // Before its first showing there is no page to tell: it reads everything when it loads.
  post([this, event = std::string(event), payload] {
    if (window_) window_->emit(event, payload);
  });
}

Result<void> GtkShell::open_settings_window() {
  if (!window_) {
    auto window =
        make_view_(options_, [this](std::string cmd, Json args, SettingsView::Reply reply) {
          run_command(std::move(cmd), std::move(args), std::move(reply));
        });
    // On failure `window_` stays empty, and the next request to show the window tries again.
    if (!window) return fail(window.error());
    window_ = std::move(*window);
    // Looks up `on_visibility_` at each change, so a watcher set after the window was made is
    // still told.
    window_->on_visibility_change([this](bool visible) {
      if (on_visibility_) on_visibility_(visible);
    });
    window_->on_quit_request([this] { exit(0); });
  }
  window_->show();
  return {};
}

void GtkShell::show_settings_window() {
  if (auto shown = open_settings_window(); !shown) log_line(shown.error());
}

Result<TrayItems> GtkShell::build_tray(const std::vector<TrayMenuEntry>& menu, TrayEvents events) {
  TAMBORO_TRY(icon, decode_tray_icon(tray_icon_png()));
  tray_menu_ = std::make_unique<DbusTrayMenu>(menu, std::move(events.on_menu_item));
  if (no_tray_options_) {
    if (!no_tray_options_->notify)
      no_tray_options_->notify = [](std::function<void(bool)> done) {
        send_desktop_notification(kNoTrayTitle, kNoTrayText, std::move(done));
      };
    no_tray_notice_ = std::make_unique<NoTrayNotice>(std::move(*no_tray_options_));
    // Its contents have been moved out; emptying it keeps a further call from making a second
    // notice.
    no_tray_options_.reset();
  }
  // Made after the menu and the notice, since it takes the menu's path and a plain pointer to the
  // notice, which is null when none was made.
  tray_item_ = std::make_unique<StatusNotifierItem>(StatusNotifierItem::Options{
      .icon = *icon,
      .icon_name = "com.tamboro.desktop",
      .menu_path = tray_menu_->path(),
      // The host's primary click: there is no button state to tell apart.
      .on_activate =
          [on_click = std::move(events.on_icon_click)] {
            if (on_click) on_click(true);
          },
      .on_watcher_appeared =
          [notice = no_tray_notice_.get()] {
            if (notice) notice->watcher_appeared();
          }});
  TrayItems items = tray_menu_->items();
  items.icon = std::make_shared<PostedTrayIcon>(*this, *tray_item_, std::move(*icon));
  return items;
}

void GtkShell::notify(std::string_view title, std::string_view body) {
  // Both texts are copied, as the caller's views may no longer be valid when the main loop gets to
  // them.
  post([title = std::string(title), body = std::string(body)] {
    send_desktop_notification(title, body);
  });
}

void GtkShell::exit(int status) {
  // The first status wins: after exit(1), a later exit(0) changes nothing.
  if (exit_status_) return;
  exit_status_ = status;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::post(std::function<void()> fn) {
  if (!open_->load()) return;
  // Sources of equal priority run in the order they were added, which keeps posts in sequence.
  // GLib calls `free_posted` when it drops the source, whether or not the function ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn), open_}, free_posted);
}

// Replaces any earlier watcher. One that arrives late is told at once of a visible window, but
// hears nothing about a hidden one.
void GtkShell::watch_window_visibility(std::function<void(bool visible)> on_change) {
  on_visibility_ = std::move(on_change);
  // The window may have been shown before anyone watched (at launch, before the core started).
  if (on_visibility_ && window_ && window_->visible()) on_visibility_(true);
}

std::optional<std::filesystem::path> GtkShell::config_dir() {
  return app_config_dir();
}
std::optional<std::filesystem::path> GtkShell::data_dir() {
  return app_data_dir();
}

}  // namespace tamboro
