/*
 * Carries requests from the page's script to the app's handlers, and brings answers and events
 * back as scripts run in the page. A message arrives in on_message and goes to handle, which
 * parses it and passes it to the command handler or the dialog handler, along with a Reply built
 * by answer_for. That Reply shares the Current state with the bridge and runs its script only
 * while the bridge lives and the same page load is current. The chosen-paths object joins the two
 * routes: panel results and settings are noted in it, and commands are checked against it before
 * they are handed on.
 */
#include "platform/linux/web_window/page_bridge.h"

#include <memory>
#include <utility>

#include "util/log.h"
#include "util/page_events.h"

namespace tamboro {
namespace {

// The same name is spelled out in the page script (messageHandlers.tamboro) and in the detail of
// the signal connected below; all three must change together, or messages no longer arrive.
constexpr const char* kHandlerName = "tamboro";

// Defined before any script of the page runs. The settle and deliver functions are the app's
// way back in; they are not enumerable and cannot be replaced.
constexpr const char* kPageObjectScript = R"js((() => {
  "use strict";
  // The app reads no request longer than 1 MiB (kMaxPageMessageBytes).
  const post = (message) => {
    const text = JSON.stringify(message);
    if (text.length > 349525 && new TextEncoder().encode(text).length > 1048576)
      throw "Request too large: more than 1 MiB";
    window.webkit.messageHandlers.tamboro.postMessage(text);
  };
  // This load's own name, sent with every request and given back with its answer. Ids restart at
  // 1 with every load; an answer still on its way to an earlier load carries that load's name.
  const load = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) =>
    n.toString(16).padStart(8, "0"),
  ).join("");
  const pending = new Map();
  let nextId = 1;
  const request = (fields) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post({ load, id, ...fields });
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  const listeners = new Map();
  let nextListener = 1;
  const hidden = (value) => ({ value, enumerable: false, writable: false, configurable: false });
  Object.defineProperties(window, {
    __tamboroSettle: hidden((from, id, ok, value) => {
      if (from !== load) return;
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value);
      else entry.reject(value);
    }),
    __tamboroDeliver: hidden((event, payload) => {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const handler of [...handlers.values()]) {
        try {
          handler({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }),
    tamboro: hidden(Object.freeze({
      invoke: (cmd, args) => {
        if (args !== undefined && args !== null && (typeof args !== "object" || Array.isArray(args)))
          return Promise.reject("Command arguments must be an object");
        return request({ cmd: String(cmd), args: args ?? {} });
      },
      listen: (event, handler) => {
        const key = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(key, handler);
        return Promise.resolve(() => listeners.get(event)?.delete(key));
      },
      dialog: Object.freeze({
        open: (options) => {
          if (options !== undefined && options !== null && typeof options !== "object")
            return Promise.reject("Dialog options must be an object");
          return request({ dialog: options ?? {} });
        },
      }),
    })),
  });
})();)js";

}  // namespace

// Takes a reference on `content` but none on `view`, so the view must still exist when the
// destructor disconnects from it.
PageBridge::PageBridge(WebKitWebView* view, WebKitUserContentManager* content,
                       CommandHandler on_command, DialogHandler on_dialog)
    : view_(view),
      content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
      on_command_(std::move(on_command)),
      on_dialog_(std::move(on_dialog)) {
  // The two null lists set no limit by URI, so the object appears in the top frame of whatever
  // document the view loads.
  WebKitUserScript* script =
      webkit_user_script_new(kPageObjectScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can come in while nobody listens.
  message_signal_ = g_signal_connect(content_, "script-message-received::tamboro",
                                     G_CALLBACK(&PageBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, kHandlerName);
  load_signal_ =
      g_signal_connect(view_, "load-changed", G_CALLBACK(&PageBridge::on_load_changed), this);
  terminated_signal_ = g_signal_connect(view_, "web-process-terminated",
                                        G_CALLBACK(&PageBridge::on_web_process_terminated), this);
}

PageBridge::~PageBridge() {
  // Replies still held by a running command share this flag. It is what stops them from using the
  // bridge's pointer once the bridge is gone.
  current_->alive = false;
  // The three signal handlers carry a plain pointer to this object, so they must go before its
  // members do.
  g_signal_handler_disconnect(view_, load_signal_);
  g_signal_handler_disconnect(view_, terminated_signal_);
  g_signal_handler_disconnect(content_, message_signal_);
  webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
  g_object_unref(content_);
}

void PageBridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    log_line("Page bridge: dropped a message that is not text");
    return;
  }
  // The text is a fresh allocation that handle only views, so it is freed after handle returns;
  // whatever outlives the call has to be copied out during parsing.
  char* text = jsc_value_to_string(value);
  static_cast<PageBridge*>(self)->handle(text ? text : "");
  g_free(text);
}

// The page's messages come through the web process's one connection, in order with its load
// events, so a document's requests always arrive after its own commit.
void PageBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Only the commit counts. A load that has merely started may still fail and leave the old
  // document, with its waiting promises, in place.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<PageBridge*>(self)->current_->page_load;
}

void PageBridge::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                           gpointer self) {
  // The promises of the page died with its process, so answers to them are dropped from now on,
  // without waiting for the next commit.
  ++static_cast<PageBridge*>(self)->current_->page_load;
}

// Copies the load count at the time of asking. A request made at count 3 whose page is reloaded
// finds count 4 when its answer comes, and the answer is logged and dropped.
PageBridge::Reply PageBridge::answer_for(PageRequestKey key, std::string what) {
  return [this, current = current_, page_load = current_->page_load, key = std::move(key),
          what = std::move(what)](const Result<Json>& result) {
    // Must stay the first step: run_script uses the captured `this`, which is valid only while
    // `alive` holds.
    if (!current->alive) return;
    if (current->page_load != page_load) {
      log_line("Page bridge: dropped the answer to " + what +
               ": the page that asked has been replaced since");
      return;
    }
    run_script(page_reply_script(key, result));
  };
}

void PageBridge::handle(std::string_view text) {
  if (text.size() > kMaxPageMessageBytes) {
    // Not read at all: the page's own bridge refuses such requests, so this page went round it.
    log_line("Page bridge: dropped a message of " + std::to_string(text.size()) +
             " bytes, over the limit of " + std::to_string(kMaxPageMessageBytes));
    return;
  }
  auto message = parse_page_message(text);
  if (!message) {
    log_line("Page bridge: dropped a malformed message: " + message.error());
    // A request that can still be told apart is answered, so its promise does not wait for ever.
    if (auto key = page_message_key(text))
      run_script(page_reply_script(*key, fail("Malformed request: " + message.error())));
    return;
  }
  if (auto* command = std::get_if<PageCommandMessage>(&*message)) {
    // The key is moved out here, while `cmd` is only copied into the log label because the checks
    // below still need it.
    Reply reply = answer_for(std::move(command->key), "'" + command->cmd + "'");
    // Settings are noted before the page sees them, and a failed result is not noted. The wrapper
    // captures the shared pointer instead of `this`, because it may run after the bridge is gone;
    // the note is then still taken, and the inner reply drops the answer.
    if (command->cmd == "get_settings")
      reply = [chosen = chosen_, reply = std::move(reply)](const Result<Json>& result) {
        if (result) chosen->note_settings(*result);
        reply(result);
      };
    // Checked before the handler sees the command. A refusal goes through the ordinary reply, so
    // the page's promise is rejected with the reason.
    if (auto refused = chosen_->refusal(command->cmd, command->args)) {
      log_line("Page bridge: refused '" + command->cmd + "': " + *refused);
      return reply(fail(std::move(*refused)));
    }
    on_command_(std::move(command->cmd), std::move(command->args), std::move(reply));
  } else {
    // The variant has just two alternatives, so what is not a command is a dialog and this get
    // cannot throw.
    auto& dialog = std::get<PageDialogMessage>(*message);
    on_dialog_(dialog.options, [reply = answer_for(std::move(dialog.key), "the open panel"),
                                chosen = chosen_](Json paths) {
      // Remembered before the reply, so that a command the page sends as soon as it has the path
      // is checked against an up-to-date record.
      chosen->remember(paths);
      reply(paths);
    });
  }
}

void PageBridge::emit(std::string_view event, const Json& payload) {
  // As with get_settings, the new settings are noted before the page hears of them and can act on
  // them.
  if (event == kSettingsChangedEvent) chosen_->note_settings(payload);
  run_script(page_event_script(event, payload));
}

void PageBridge::run_script(const std::string& script) {
  // Runs asynchronously in the page's own script world. With no callback given, neither the
  // script's result nor an error it throws is reported back here.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tamboro
