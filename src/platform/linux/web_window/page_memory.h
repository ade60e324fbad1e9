#pragma once
// What the settings page may cost while the app runs for days: a web context whose web process
// and network process release memory early, and a release of the whole web process once the
// window has been hidden for a while (the page is loaded again, in a fresh process, when the
// window is next shown). Main (GTK) thread only.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <utility>

namespace tamboro {

// An ephemeral web context (nothing kept on disk: no cache, no cookies, no storage) for one page of
// controls: the document-viewer cache model, and memory-pressure limits on its web process and on
// the network processes started after this call.
WebKitWebContext* new_page_context();

// Calls `release` once the window has stayed hidden for `after` (never when it is zero); a showing
// in between cancels it.
class HiddenPageRelease {
 public:
  HiddenPageRelease(std::chrono::milliseconds after, std::function<void()> release)
      : after_(after), release_(std::move(release)) {}
  ~HiddenPageRelease() { cancel(); }
  HiddenPageRelease(const HiddenPageRelease&) = delete;
  HiddenPageRelease& operator=(const HiddenPageRelease&) = delete;

  void window_hidden();
  void window_shown() { cancel(); }

 private:
  void cancel();

  std::chrono::milliseconds after_;
  std::function<void()> release_;
  guint timer_ = 0;
};

}  // namespace tamboro
