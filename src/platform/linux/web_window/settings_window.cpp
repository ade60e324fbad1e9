#include "platform/linux/web_window/settings_window.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/web_window/file_dialog.h"
#include "platform/linux/web_window/page_assets.h"
#include "platform/linux/web_window/page_guard.h"
#include "platform/linux/web_window/window_keys.h"
#include "util/embedded_file.h"
#include "util/log.h"

namespace tamboro {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 620;
// The page's request to quit the whole app, as the tray's Quit does.
constexpr std::string_view kQuitAppCommand = "quit_app";
// A web process that dies within this time of the last one is not replaced at once.
constexpr auto kQuickLoss = std::chrono::seconds(10);
// The longest a window stays transparent while its page paints its first frame.
constexpr guint kRevealLimitMs = 500;

// Posts once the page has loaded and painted: the second animation frame after the load event
// begins only once the first frame has been drawn.
constexpr const char* kPaintedHandler = "tamboroPainted";
constexpr const char* kPaintedScript = R"js(addEventListener("load", () =>
  requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.tamboroPainted.postMessage(""))), { once: true });)js";

gboolean hide_instead_of_closing(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

// The page's own background colour (--bg in its style sheet).
std::optional<std::string> page_background() {
  constexpr std::string_view kName = "--bg:";
  auto sheet = find_page_asset("assets/settings.css");
  if (!sheet) return std::nullopt;
  const auto at = sheet->bytes.find(kName);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + kName.size();
  const auto end = sheet->bytes.find(';', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(sheet->bytes.substr(start, end - start));
  value.erase(0, value.find_first_not_of(" \t"));
  value.erase(value.find_last_not_of(" \t") + 1);
  return value;
}

// The window and the view start in the page's colour, so nothing lighter shows before the
// page's first frame.
void paint_page_background(GtkWindow* window, WebKitWebView* view) {
  const auto colour = page_background();
  GdkRGBA rgba;
  if (!colour || !gdk_rgba_parse(&rgba, colour->c_str())) {
    log_line("Settings window: the page's background colour was not found");
    return;
  }
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + *colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

// The app icon in the sizes a window manager picks from (src/platform/linux/CMakeLists.txt).
std::span<const EmbeddedFile> app_icon_files();

namespace {

void set_app_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (const EmbeddedFile& file : app_icon_files()) {
    GInputStream* stream = g_memory_input_stream_new_from_data(
        file.bytes.data(), static_cast<gssize>(file.bytes.size()), nullptr);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr))
      icons = g_list_append(icons, icon);
    g_object_unref(stream);
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

Result<std::unique_ptr<SettingsWindow>> SettingsWindow::create(
    SettingsWindowOptions options, PageBridge::CommandHandler on_command) {
  std::unique_ptr<SettingsWindow> self(new SettingsWindow());
  self->context_ = new_page_context();
  serve_page_assets(self->context_);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(self->context_, TRUE);
    g_signal_connect(self->context_, "automation-started",
                     G_CALLBACK(&SettingsWindow::on_automation_started), self.get());
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.inspector);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.inspector);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The page plays and shows no media: the web process never opens a stream at the sound server.
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  // One page that is never navigated away from: nothing to keep for going back.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // A page of controls draws fast enough in software. Without GL neither process loads the
  // graphics driver (with a software driver, a whole compiler), and the GPU can stay asleep.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  self->content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  WebKitUserScript* painted =
      webkit_user_script_new(kPaintedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, painted);
  webkit_user_script_unref(painted);
  g_signal_connect(content, (std::string("script-message-received::") + kPaintedHandler).c_str(),
                   G_CALLBACK(&SettingsWindow::on_page_painted), self.get());
  webkit_user_content_manager_register_script_message_handler(content, kPaintedHandler);
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context_,
                                             "settings", settings, "user-content-manager", content,
                                             "is-controlled-by-automation",
                                             static_cast<gboolean>(options.automation), nullptr));
  g_object_unref(settings);
  if (!self->view_) {
    g_object_unref(content);
    return fail("failed to create the settings window's web view");
  }
  g_object_ref_sink(self->view_);
  keep_view_on_page(self->view_, options.inspector);
  g_signal_connect(self->view_, "web-process-terminated",
                   G_CALLBACK(&SettingsWindow::on_web_process_terminated), self.get());

  SettingsWindow* raw = self.get();
  self->bridge_ = std::make_unique<PageBridge>(
      self->view_, content,
      // The page's "Quit Tamboro" goes the way Ctrl+Q goes, so that both quit the app alike
      // (and in the window's own process, through the app's quit); the page is answered first.
      [raw, on_command = std::move(on_command)](std::string cmd, Json args,
                                                SettingsView::Reply reply) {
        if (cmd != kQuitAppCommand) return on_command(std::move(cmd), std::move(args), reply);
        if (!raw->on_quit_) return reply(fail(std::string("Quitting is not possible here")));
        reply(Json(nullptr));
        raw->on_quit_();
      },
      [raw](const Json& options, std::function<void(Json)> done) {
        open_file_dialog(raw->window_, file_dialog_options(options), std::move(done));
      });
  g_object_unref(content);

  self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(self->window_);
  gtk_window_set_title(self->window_, "Tamboro - Settings");
  gtk_window_set_default_size(self->window_, kWidth, kHeight);
  gtk_widget_set_size_request(GTK_WIDGET(self->view_), kWidth, kHeight);
  gtk_window_set_resizable(self->window_, FALSE);
  gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);
  set_app_icons(self->window_);
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
  g_signal_connect(self->window_, "delete-event", G_CALLBACK(hide_instead_of_closing), nullptr);
  paint_page_background(self->window_, self->view_);
  gtk_widget_show(GTK_WIDGET(self->view_));
  watch_window_keys(
      self->window_, [raw] { raw->hide(); },
      [raw] {
        if (raw->on_quit_) raw->on_quit_();
      });
  self->release_ = std::make_unique<HiddenPageRelease>(options.release_hidden_page_after,
                                                       [raw] { raw->release_page(); });
  g_signal_connect(self->window_, "hide", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<SettingsWindow*>(self)->release_->window_hidden();
                   }),
                   raw);

  self->load_page();
  return self;
}

void SettingsWindow::load_page() {
  page_lost_ = false;
  painted_ = false;
  webkit_web_view_load_uri(view_, std::string(kSettingsPageUri).c_str());
}

void SettingsWindow::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* window = static_cast<SettingsWindow*>(self);
  window->page_lost_ = true;
  // The page reads everything when it loads, so a new web process loses nothing. A hidden window
  // gets one when it is next shown; a shown one at once, unless the last one died a moment ago
  // too (a page that cannot run would otherwise start process after process).
  const auto now = std::chrono::steady_clock::now();
  const bool again_at_once =
      window->visible() && (!window->last_loss_ || now - *window->last_loss_ > kQuickLoss);
  window->last_loss_ = now;
  log_line(std::string("Settings window: the page's web process ") +
           (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                               : "ended unexpectedly") +
           (again_at_once ? "; loading the page again" : "; the page loads again when shown"));
  if (again_at_once) window->load_page();
}

void SettingsWindow::on_page_painted(WebKitUserContentManager*, WebKitJavascriptResult*,
                                     gpointer self) {
  auto* window = static_cast<SettingsWindow*>(self);
  window->painted_ = true;
  window->reveal();
}

void SettingsWindow::reveal() {
  if (reveal_timer_) g_source_remove(reveal_timer_);
  reveal_timer_ = 0;
  gtk_widget_set_opacity(GTK_WIDGET(window_), 1.0);
}

void SettingsWindow::release_page() {
  if (visible() || page_lost_) return;
  log_line("Settings window: hidden for a while; its web process ends until it is shown again");
  page_lost_ = true;
  painted_ = false;
  webkit_web_view_terminate_web_process(view_);
}

SettingsWindow::~SettingsWindow() {
  release_.reset();
  if (reveal_timer_) g_source_remove(reveal_timer_);
  bridge_.reset();
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, kPaintedHandler);
    g_object_unref(content_);
  }
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  if (view_) g_object_unref(view_);
  if (context_) g_object_unref(context_);
}

void SettingsWindow::show() {
  if (page_lost_) load_page();
  release_->window_shown();
  if (!painted_ && !visible()) {
    // Mapped, the page can paint; transparent, the window shows nothing until it has.
    gtk_widget_set_opacity(GTK_WIDGET(window_), 0.0);
    if (!reveal_timer_)
      reveal_timer_ = g_timeout_add(
          kRevealLimitMs,
          [](gpointer self) -> gboolean {
            auto* window = static_cast<SettingsWindow*>(self);
            window->reveal_timer_ = 0;
            window->reveal();
            return G_SOURCE_REMOVE;
          },
          this);
  }
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void SettingsWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
}

bool SettingsWindow::visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void SettingsWindow::on_visibility_change(std::function<void(bool visible)> handler) {
  const bool first = !on_visibility_;
  on_visibility_ = std::move(handler);
  if (!first) return;
  auto shown =
      +[](GtkWidget*, gpointer self) { static_cast<SettingsWindow*>(self)->on_visibility_(true); };
  auto hidden =
      +[](GtkWidget*, gpointer self) { static_cast<SettingsWindow*>(self)->on_visibility_(false); };
  g_signal_connect(window_, "show", G_CALLBACK(shown), this);
  g_signal_connect(window_, "hide", G_CALLBACK(hidden), this);
}

void SettingsWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                           gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tamboro");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&SettingsWindow::on_automation_view),
                   self);
}

WebKitWebView* SettingsWindow::on_automation_view(WebKitAutomationSession*, gpointer self) {
  // The session drives the one window there is.
  auto* window = static_cast<SettingsWindow*>(self);
  window->show();
  return window->view_;
}

Result<std::unique_ptr<SettingsView>> make_settings_window(
    SettingsWindowOptions options, SettingsView::CommandHandler on_command) {
  TAMBORO_TRY(window, SettingsWindow::create(options, std::move(on_command)));
  return std::unique_ptr<SettingsView>(std::move(*window));
}

}  // namespace tamboro
