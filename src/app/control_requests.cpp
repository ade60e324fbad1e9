/*
 * Turns one JSON request into calls of the page's named commands, or of the calibration functions,
 * and hands their reply back. The request's name picks the branch; "status" merges three reads
 * into one object, and "set" picks a command by the setting's name. Nothing is kept between
 * requests, and the settings are never touched directly here, so range checks on a value are left
 * to the command that receives it.
 */
#include "app/control_requests.h"

#include <string>

#include "app/calibration.h"
#include "app/commands.h"
#include "util/text.h"

namespace tamboro {
namespace {

// Reads only: their answers never wait for a write.
Result<Json> read(AppState& app, std::string_view command) {
  return run_command(app, command, Json::object()).answer;
}

Result<Json> status(AppState& app) {
  TAMBORO_TRY(settings, read(app, "get_settings"));
  TAMBORO_TRY(count, read(app, "get_slap_count"));
  Json out = Json::object();
  // Keys are copied one by one under the same names, so a new setting appears in the status only
  // once it is listed here.
  for (const char* key : {"enabled", "detectionMode", "sensitivity", "volume", "cooldownMs",
                          "soundMode", "micAnalysis"})
    out[key] = (*settings)[key];
  out["slapCount"] = std::move(*count);
  TAMBORO_TRY(state, read(app, "get_detector_state"));
  out["detector"] = (*state)["state"];
  out["output"] = (*state)["output"];
  // The status object may be absent; that and an empty device text both come out as null, so the
  // key is there either way.
  const std::string device = app.status ? app.status->device() : std::string();
  out["device"] = device.empty() ? Json(nullptr) : Json(device);
  return out;
}

CommandReply set(AppState& app, const Json& request) {
  const auto setting = request.find("setting");
  const auto value = request.find("value");
  // The order matters: the iterator is compared with end() before is_string() reads through it. A
  // value of the wrong type, even null, passes this check and goes on to the command.
  if (setting == request.end() || !setting->is_string() || value == request.end())
    return fail("a \"set\" request names its \"setting\" and gives its \"value\"");
  const auto& name = setting->get_ref<const std::string&>();
  if (name == "sensitivity") return run_command(app, "set_sensitivity", {{"value", *value}});
  if (name == "volume") return run_command(app, "set_volume", {{"value", *value}});
  if (name == "cooldown") return run_command(app, "set_cooldown", {{"value", *value}});
  if (name == "analysis") return run_command(app, "set_mic_analysis", {{"value", *value}});
  if (name == "pack") {
    // The packs of the tray's Voice menu; a folder of one's own is chosen in the window.
    if (value->is_string()) {
      // Only a string that parses as the custom pack is stopped here; one that does not parse, or
      // a value that is no string, goes on to set_sound_mode for its answer.
      const auto pack = SoundMode::from_parts(value->get<std::string>(), std::nullopt);
      if (pack && pack->is_custom())
        return fail("The custom pack is chosen in the settings window, together with its folder");
    }
    return run_command(app, "set_sound_mode", {{"mode", *value}});
  }
  return fail("Unknown setting " + quote_excerpt(name));
}

}  // namespace

CommandReply answer_control_request(AppState& app, const Json& request) {
  // A request that is no object, or has no "request" key, gets an empty name, which matches no
  // branch and ends as an unknown request.
  const auto name = request.is_object() ? request.value("request", std::string()) : std::string();
  if (name == "status") return status(app);
  if (name == "pause") return run_command(app, "set_enabled", {{"enabled", false}});
  if (name == "resume") return run_command(app, "set_enabled", {{"enabled", true}});
  if (name == "test") return run_command(app, "test_sound", Json::object());
  if (name == "reset-count") return run_command(app, "reset_slap_count", Json::object());
  if (name == "set") return set(app, request);
  // As the page's start_calibration and get_calibration_progress, but for a client that polls.
  if (name == "calibrate") return start_calibration(app, CalibrationClient::Ctl);
  if (name == "calibrate-progress") return calibration_progress(app, CalibrationClient::Ctl);
  if (name == "calibrate-cancel") return run_command(app, "cancel_calibration", Json::object());
  return fail("Unknown request " + quote_excerpt(name));
}

}  // namespace tamboro
