/*
 * Answers requests under the app's scheme from the embedded assets, and turns down whatever would
 * take the view away from them. serve_page_assets sets up the context: each request for the scheme
 * then reaches serve_page_asset, which replies with the file and its policy headers or with a
 * not-found error. keep_view_on_page sets up the view by connecting signal handlers that hold no
 * state and decide from their arguments alone. The scheme has to be registered before a view of
 * that context loads the page.
 */
#include "platform/linux/web_window/page_guard.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/web_window/page_assets.h"
#include "util/log.h"

namespace tamboro {
namespace {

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
    // Cuts off a query or fragment: "settings.html?x=1" looks up "settings.html". With neither
    // present the search gives npos, and substr keeps the whole path.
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
  // The stream reads the bytes in place and, with no destroy function, frees nothing. They must
  // therefore outlast the request, as bytes carried in the executable do.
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
  // Drops only the references made here; the request holds its own for as long as it needs them.
  g_object_unref(response);
  g_object_unref(stream);
}

bool is_page_uri(const char* uri) {
  // A null URI is not a page, nor is the bare origin without its slash.
  return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

// Navigation stays on the app's page; new windows and downloads are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's default
  // handling.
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
      // A response the view cannot display is ignored, so it does not turn into a download.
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
  // A null answer to "create" means that no view is made for the page's request to open a window.
  return nullptr;
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
  // TRUE keeps the menu from being shown.
  return TRUE;
}

}  // namespace

void serve_page_assets(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(),
                                         serve_page_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so the page is not treated as insecure content; local, so that pages of non-local
  // schemes may not link to it or read it.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, std::string(kPageScheme).c_str());
}

void keep_view_on_page(WebKitWebView* view, bool inspector) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  // With the inspector on, WebKit's own menu is left alone, since the inspector is opened from
  // there.
  if (!inspector) g_signal_connect(view, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
}

}  // namespace tamboro
