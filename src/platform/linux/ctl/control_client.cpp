/*
 * Carries a ctl request to the running copy and turns the answer into text and an exit status.
 * run_control sends the call, report_no_answer sorts out a missing copy and a refusal, and only
 * "status" prints its answer, as JSON or through status_lines. Calibration is handed over whole to
 * run_calibration, which shares report_no_answer.
 */
#include "platform/linux/ctl/control_client.h"

#include <cstdio>
#include <cstdlib>

#include "platform/linux/ctl/control_calibration.h"
#include "platform/linux/instance/single_instance.h"

namespace tamboro {
namespace {

// A field's value as a person reads it: strings bare, anything else in its JSON form.
std::string shown(const Json& status, const char* key) {
  const auto it = status.find(key);
  // A status without this key still gives a full list, with a question mark in its place.
  if (it == status.end()) return "?";
  if (it->is_string()) return it->get<std::string>();
  return dump_json(*it, false);
}

std::string pack_shown(const Json& status) {
  const auto it = status.find("soundMode");
  // A custom pack is an object: {"custom": "Bells"} is shown as "custom (Bells)". A built-in
  // pack's plain string, or an object of another shape, goes through shown.
  if (it != status.end() && it->is_object() && it->contains("custom") &&
      (*it)["custom"].is_string())
    return "custom (" + (*it)["custom"].get<std::string>() + ")";
  return shown(status, "soundMode");
}

// What detection really does; a copy that does not tell says whether it is switched on.
std::string detection_shown(const Json& status) {
  const std::string state = status.value("detector", std::string());
  if (state == "listening") return "listening";
  if (state == "paused") return "paused";
  if (state == "no-microphone") return "on, but no microphone (trying again)";
  return status.value("enabled", false) ? "active" : "paused";
}

}  // namespace

// The sound output and the microphone being read get a line only when the status names them; the
// other lines are always there.
std::string status_lines(const Json& status) {
  const std::string output = status.value("output", std::string());
  return "Detection: " + detection_shown(status) + "\n" +
         (output.empty() ? "" : "Sound output: " + output + "\n") +
         "Detection mode: " + shown(status, "detectionMode") + "\n" +
         (status.contains("device") && status["device"].is_string()
              ? "Reading: " + status["device"].get<std::string>() + "\n"
              : "") +
         "Sensitivity: " + shown(status, "sensitivity") + "\n" +
         "Volume: " + shown(status, "volume") + "\n" + "Cooldown: " + shown(status, "cooldownMs") +
         " ms\n" + "Pack: " + pack_shown(status) + "\n" +
         "Analysis: " + shown(status, "micAnalysis") + "\n" +
         "Slaps: " + shown(status, "slapCount") + "\n";
}

// Two layers: an empty optional means that no copy answered, an error inside it that the copy was
// reached or tried without success. When nothing is returned, the caller may dereference the
// answer twice.
std::optional<int> report_no_answer(const std::optional<Result<Json>>& answer) {
  if (!answer) {
    std::fputs("Tamboro is not running\n", stderr);
    return kCtlNotRunning;
  }
  if (!*answer) {
    std::fprintf(stderr, "%s\n", answer->error().c_str());
    return kCtlFailed;
  }
  return std::nullopt;
}

int run_control(const ControlCall& call) {
  // Diverted before anything is sent, as calibration takes a whole series of requests and not one.
  if (call.request.value("request", std::string()) == "calibrate") return run_calibration();
  const auto dir = instance_dir();
  std::optional<Result<Json>> answer;
  // Without a directory the answer stays empty and is reported as Tamboro not running.
  if (dir) answer = send_instance_request(*dir, call.request);
  if (const auto status = report_no_answer(answer)) return *status;
  if (call.request.value("request", std::string()) == "status") {
    const std::string text =
        call.json_output ? dump_json(**answer, false) + "\n" : status_lines(**answer);
    std::fputs(text.c_str(), stdout);
  }
  return EXIT_SUCCESS;
}

}  // namespace tamboro
