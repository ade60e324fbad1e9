#pragma once
// Reaching into the settings page of a real web view from a test: running script in it, and
// finding the web processes behind it.

#include <sys/types.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "util/json.h"
#include "util/result.h"

namespace tamboro::testing {

// Runs the body of an async JavaScript function in the page and waits for its value (as JSON) or
// its exception (as the error).
inline Result<Json> run_js(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    Result<Json> value = fail(std::string("no answer"));
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          out->value = fail(std::string(error->message));
          g_error_free(error);
        } else {
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          out->value = json ? parse_json_document(json) : Result<Json>(Json());
          g_free(json);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  if (!loop_until([&] { return outcome.done; }))
    return fail(std::string("the page did not answer"));
  return outcome.value;
}

// The web processes below this process (the page's, behind any sandbox).
inline std::vector<pid_t> web_processes() {
  auto parent_of = [](pid_t pid) -> pid_t {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end = text.rfind(')');  // the name may hold spaces
    if (end == std::string::npos) return 0;
    std::istringstream rest(text.substr(end + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  };
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::string comm;  // read quietly: a process may end while this looks
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == ::getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

}  // namespace tamboro::testing
