#pragma once
// The settings page's way to the app: at document start every page gets one global object
//
//   window.tamboro = {
//     invoke(cmd, args) -> Promise<result>            rejected with the command's error text
//     listen(event, handler) -> Promise<unlisten>     handler({event, payload}), in order
//     dialog: { open(options) -> Promise<path | paths | null> }
//   }
//
// Requests travel as JSON through a WebKit script message handler (page_message.h); answers and
// events come back as scripts evaluated in the page. An answer goes only to the page load that
// asked: once another document is committed in the view, or the web process behind it has ended,
// the bridge drops answers to earlier requests (with a line in the log), and the page itself
// ignores answers that carry another load's name. Main (GTK) thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/web_window/chosen_paths.h"
#include "platform/linux/web_window/page_message.h"
#include "platform/linux/window_host/settings_view.h"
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
  // What an answer checks before it goes to the page: answers may arrive after the bridge is gone
  // (a command still running at quit), or after the page that asked was replaced.
  struct Current {
    bool alive = true;
    // Counts the documents the view has shown: a new one committed, or the web process ended.
    std::uint64_t page_load = 0;
  };

  static void on_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                         gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  void handle(std::string_view text);
  // Answers `key` on the page load that is current now, if it still is when the answer comes.
  Reply answer_for(PageRequestKey key, std::string what);
  void run_script(const std::string& script);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  // Shared with the open panel's answers, which may come after the bridge is gone.
  std::shared_ptr<ChosenPaths> chosen_ = std::make_shared<ChosenPaths>();
  gulong message_signal_ = 0;
  gulong load_signal_ = 0;
  gulong terminated_signal_ = 0;
  CommandHandler on_command_;
  DialogHandler on_dialog_;
  std::shared_ptr<Current> current_ = std::make_shared<Current>();
};

}  // namespace tamboro
