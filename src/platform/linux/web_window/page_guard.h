#pragma once
// The settings page's web view, locked down: its context serves only the app's own page assets
// (tamboro://app/, with a strict content security policy), and its view stays on that page, opens
// no windows, downloads nothing and shows no context menu unless the inspector is on. Main (GTK)
// thread only.

#include <webkit2/webkit2.h>

namespace tamboro {

// Serves the page's assets under the app's own scheme, which counts as secure and local.
void serve_page_assets(WebKitWebContext* context);

// Refuses every navigation off the page, new windows and downloads; and the context menu unless
// `inspector`.
void keep_view_on_page(WebKitWebView* view, bool inspector);

}  // namespace tamboro
