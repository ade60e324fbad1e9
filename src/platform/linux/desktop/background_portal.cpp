/*
 * Asks the desktop's Background portal for leave to run in the background and, if wanted, to start
 * at login. request_background hands send_portal_request a function that builds the parameters
 * once the token is known, and the reply passes through background_answer on its way to the
 * caller's callback. inside_sandbox stands apart and tells whether the app runs under Flatpak.
 */
#include "platform/linux/desktop/background_portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/linux/desktop/portal_request.h"

namespace tamboro {
namespace {

// The result is a floating GVariant, left for whoever uses it to take over. Both builders are used
// up on the way, one by g_variant_builder_end and one by g_variant_new, so neither needs clearing.
GVariant* background_parameters(bool autostart, const std::string& handle_token) {
  GVariantBuilder commandline;
  g_variant_builder_init(&commandline, G_VARIANT_TYPE_STRING_ARRAY);
  g_variant_builder_add(&commandline, "s", "tamboro");
  g_variant_builder_add(&commandline, "s", "--background");
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // Has to be the sender's own token: the portal builds the path of the request object, where the
  // reply arrives, from it.
  g_variant_builder_add(&options, "{sv}", "handle_token",
                        g_variant_new_string(handle_token.c_str()));
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(kBackgroundReason));
  g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(autostart));
  // The command for the start at login; "--background" keeps the settings window hidden then.
  g_variant_builder_add(&options, "{sv}", "commandline", g_variant_builder_end(&commandline));
  g_variant_builder_add(&options, "{sv}", "dbus-activatable", g_variant_new_boolean(FALSE));
  return g_variant_new("(sa{sv})", "", &options);
}

BackgroundAnswer background_answer(const PortalAnswer& portal) {
  BackgroundAnswer answer;
  switch (portal.outcome) {
    case PortalAnswer::Outcome::NoPortal:
      // No portal leaves the answer as it was constructed, with no reason given.
      return answer;
    case PortalAnswer::Outcome::Failed:
      answer.outcome = BackgroundAnswer::Outcome::Failed;
      answer.why = portal.why;
      return answer;
    case PortalAnswer::Outcome::Answered:
      break;
  }
  answer.outcome = BackgroundAnswer::Outcome::Answered;
  // A portal response of 0 is success, 1 the user's refusal, and anything else an end for another
  // reason. The results are read only on success.
  if (portal.response == 0) {
    gboolean value = FALSE;
    // Granted permissions may differ from those asked for, so both are read back. A key that is
    // missing or not a boolean makes the lookup fail and leaves the field at its default.
    if (g_variant_lookup(portal.results, "background", "b", &value)) answer.background = value;
    value = FALSE;
    if (g_variant_lookup(portal.results, "autostart", "b", &value)) answer.autostart = value;
  } else {
    answer.why = portal.response == 1 ? "the user declined" : "the request was ended";
  }
  return answer;
}

}  // namespace

// Returns no result; the outcome comes through `done`, which may be empty. Both lambdas own what
// they capture, so nothing of the caller's needs to outlive this call.
void request_background(bool autostart, std::function<void(const BackgroundAnswer&)> done) {
  send_portal_request({.interface = "org.freedesktop.portal.Background",
                       .method = "RequestBackground",
                       .parameters =
                           [autostart](const std::string& token) {
                             return background_parameters(autostart, token);
                           },
                       .answer_limit = kBackgroundAnswerLimit},
                      [done = std::move(done)](const PortalAnswer& answer) {
                        if (done) done(background_answer(answer));
                      });
}

bool inside_sandbox() {
  // Flatpak puts its info file at the sandbox's root and names the app in the environment.
  const char* app_id = std::getenv("FLATPAK_ID");
  // Either sign is enough; a FLATPAK_ID that is set but empty doesn't count.
  return ::access("/.flatpak-info", F_OK) == 0 || (app_id && *app_id);
}

}  // namespace tamboro
