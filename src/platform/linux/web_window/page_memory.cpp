#include "platform/linux/web_window/page_memory.h"

namespace tamboro {
namespace {

// The web process of one page of controls holds a few tens of MB of its own; above these limits it
// drops caches (conservative at half the limit, strict at 80 %). No kill threshold: a page killed
// while shown would flicker, and the window already survives a process that the system ends.
constexpr guint kWebProcessLimitMb = 96;
constexpr guint kNetworkProcessLimitMb = 48;
constexpr gdouble kConservative = 0.5;
constexpr gdouble kStrict = 0.8;
constexpr gdouble kPollSeconds = 10;

WebKitMemoryPressureSettings* memory_pressure(guint limit_mb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  // The strict threshold first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(settings, kStrict);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservative);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPollSeconds);
  return settings;
}

}  // namespace

WebKitWebContext* new_page_context() {
  // The network process takes the settings in force when it starts, which is after this.
  WebKitMemoryPressureSettings* network = memory_pressure(kNetworkProcessLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(network);
  webkit_memory_pressure_settings_free(network);

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* web = memory_pressure(kWebProcessLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  data, "memory-pressure-settings", web, nullptr));
  webkit_memory_pressure_settings_free(web);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void HiddenPageRelease::window_hidden() {
  cancel();
  if (after_ == std::chrono::milliseconds::zero()) return;
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(after_.count()),
      [](gpointer self) -> gboolean {
        auto* release = static_cast<HiddenPageRelease*>(self);
        release->timer_ = 0;
        release->release_();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void HiddenPageRelease::cancel() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

}  // namespace tamboro
