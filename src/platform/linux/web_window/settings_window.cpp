#include "platform/linux/web_window/settings_window.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/web_window/file_dialog.h"
#include "platform/linux/web_window/page_assets.h"
#include "util/embedded_file.h"
#include "util/log.h"

namespace tamboro {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 620;
// A web process that dies within this time of the last one is not replaced at once.
constexpr auto kQuickLoss = std::chrono::seconds(10);

// Only the app's own scheme: no remote script, style, font, image or connection, no plugins,
// no frames, no form posts, no inline script.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'none'; media-src 'self'; object-src 'none'; "
    "frame-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

void serve_page_asset(WebKitURISchemeRequest* request, gpointer) {
  // tamboro://app/<path>: only the app's own host serves anything.
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kPageOrigin) + "/";
  std::optional<PageAsset> asset;
  if (uri.starts_with(prefix)) {
    std::string_view path = uri.substr(prefix.size());
    path = path.substr(0, path.find_first_of("?#"));
    asset = find_page_asset(path);
  }
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page asset: %s",
                                std::string(uri).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own, so they carry the content type too.
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime_type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool is_page_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

// Navigation stays on the app's page; new windows and downloads are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_page_uri(uri)) return FALSE;  // the default: go ahead
      log_line(std::string("Settings window: refused to leave the page for ") + (uri ? uri : ""));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
  return TRUE;
}

gboolean hide_instead_of_closing(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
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
  // An ephemeral context: the page keeps nothing on disk (no cache, no cookies, no storage).
  self->context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(self->context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(self->context_, std::string(kPageScheme).c_str(),
                                         serve_page_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, std::string(kPageScheme).c_str());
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
  // A page of controls draws fast enough in software. Without GL neither process loads the
  // graphics driver (with a software driver, a whole compiler), and the GPU can stay asleep.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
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
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(self->view_, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(self->view_, "web-process-terminated",
                   G_CALLBACK(&SettingsWindow::on_web_process_terminated), self.get());
  if (!options.inspector)
    g_signal_connect(self->view_, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);

  SettingsWindow* raw = self.get();
  self->bridge_ = std::make_unique<PageBridge>(
      self->view_, content, std::move(on_command),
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
  gtk_widget_show(GTK_WIDGET(self->view_));

  self->load_page();
  return self;
}

void SettingsWindow::load_page() {
  page_lost_ = false;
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

SettingsWindow::~SettingsWindow() {
  bridge_.reset();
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
  auto window = SettingsWindow::create(options, std::move(on_command));
  if (!window) return fail(window.error());
  return std::unique_ptr<SettingsView>(std::move(*window));
}

}  // namespace tamboro
