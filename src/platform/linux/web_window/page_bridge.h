#pragma once
// The settings page's way to the app: at document start every page gets one global object
//
//   window.tamboro = {
//     invoke(cmd, args) -> Promise<result>            rejected with the command's error text
//     listen(event, handler) -> Promise<unlisten>     handler({event, payload}), in order
//     dialog: { open(options) -> Promise<path | paths | null> }
//   }
//
// Requests travel as JSON through a WebKit script message handler; answers and events come back
// as scripts evaluated in the page. Main (GTK) thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/linux/settings_view.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro {

class PageBridge {
 public:
  using Reply = SettingsView::Reply;
  using CommandHandler = SettingsView::CommandHandler;
  // Shows an open panel and calls `done` once, on the main thread, with a path, a list of paths
  // or null.
  using DialogHandler = std::function<void(const Json& options, std::function<void(Json)> done)>;

  // Installs the page's object and the message handler on `content`, for pages shown in `view`.
  PageBridge(WebKitWebView* view, WebKitUserContentManager* content, CommandHandler on_command,
             DialogHandler on_dialog);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Hands the event to every listener on the page; dropped when no page is loaded.
  void emit(std::string_view event, const Json& payload);

 private:
  static void on_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                         gpointer self);
  void handle(std::string_view text);
  void run_script(const std::string& script);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  gulong message_signal_ = 0;
  CommandHandler on_command_;
  DialogHandler on_dialog_;
  // Answers may arrive after the bridge is gone (a command still running at quit); they check
  // this token before touching the view.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamboro
