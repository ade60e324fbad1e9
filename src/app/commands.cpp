/*
 * Maps command names to handlers that act on the shared app state and answer with JSON or an
 * error. A handler reads its arguments first, so a bad one returns before anything has changed.
 * Those that change a setting then edit the record through change_settings, pass the result to the
 * workers it concerns, announce it to the page and return a reply that depends on the save.
 * set_sound_mode departs from this order by telling the sound manager first. run_command hands
 * that reply back without waiting, while dispatch_command waits for the write within a bound.
 */
#include "app/commands.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/app_version.h"
#include "app/calibration.h"
#include "app/command_args.h"
#include "app/diagnostics.h"
#include "app/settings_change.h"
#include "app/slap_handler.h"
#include "app/sound_mode_reconcile.h"
#include "ports/port_capability.h"
#include "ports/port_snapshot.h"
#include "util/text.h"

namespace tamboro {
namespace {

using Handler = CommandReply (*)(AppState&, const CommandArgs&);

// The pack names of the bundle commands, in the order they are listed.
constexpr std::array<std::pair<std::string_view, SoundMode::Kind>, 7> kBundles = {{
    {"sexy", SoundMode::Kind::Sexy},
    {"halo", SoundMode::Kind::Halo},
    {"pain", SoundMode::Kind::Pain},
    {"combo_hit", SoundMode::Kind::ComboHit},
    {"evil_laugh", SoundMode::Kind::EvilLaugh},
    {"fart", SoundMode::Kind::Fart},
    {"custom", SoundMode::Kind::Custom},
}};

// Unwraps an argument, or leaves the handler with the argument error.
#define TRY_ARG(var, expr)                        \
  auto var##_arg = (expr);                        \
  if (!var##_arg) return fail(var##_arg.error()); \
  [[maybe_unused]] auto var = std::move(*var##_arg)

// Setters that may restart detection tell the detector only while it is on; either way a
// calibration that runs ends, since it listens with the values they replace.
void restart_detector_if_enabled(AppState& app, const Settings& s) {
  interrupt_calibration(app);
  // Starting only when detection is on keeps a new sensitivity, mode or cooldown from resuming a
  // paused detector; the value stays in the record for the next start.
  if (s.enabled) app.detector.start(s.detection_mode, s.sensitivity, s.cooldown_ms, s.mic_analysis);
}

Json sound_entries_json(const std::vector<SoundEntry>& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) out.push_back(to_json(entry));
  return out;
}

Json names_json(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const auto& name : names) out.push_back(name);
  return out;
}

// Copies files into a pack; the reply is the names they were stored under.
Result<Json> add_to_pack(AppState& app, const Result<SoundMode>& pack,
                         std::vector<std::string> paths) {
  // The pack arrives as a Result so that callers can pass their lookup straight on; a failed
  // lookup ends here, before the sound manager is asked to copy anything.
  if (!pack) return fail(pack.error());
  TAMBORO_TRY(added, app.sound_manager.add_sounds_to_pack(*pack, std::move(paths)));
  return names_json(*added);
}

Result<Json> remove_from_pack(AppState& app, const Result<SoundMode>& pack, std::string file_name) {
  if (!pack) return fail(pack.error());
  TAMBORO_TRY(removed, app.sound_manager.remove_user_sound(*pack, std::move(file_name)));
  // Success carries no data, so the answer is JSON null.
  return nullptr;
}

// The pack of a page name, reading the stored custom folder under the settings lock.
Result<SoundMode> pack_for_page(AppState& app, std::string_view text) {
  // Only the name lookup runs under the lock. The callers hand the resulting pack to the sound
  // manager after the lock is released, so slow file work does not block readers of the settings.
  return app.settings->with_locked(
      [&](const Settings& s) { return sound_mode_for_pack_ui(s, text); });
}

CommandReply get_settings(AppState& app, const CommandArgs&) {
  // Works on a copy, so the JSON is built without holding the settings lock.
  return to_json(app.settings->copy());
}

CommandReply save_settings(AppState& app, const CommandArgs& args) {
  TRY_ARG(incoming, args.settings("newSettings"));
  // The incoming record replaces the whole old one and is settled within the same change, so the
  // workers and the page below are given the settled values, which may differ from those the page
  // sent.
  const auto changed = change_settings(app, [&](Settings& s) {
    s = std::move(incoming);
    settle_settings(s);
  });
  app.sound_manager.set_mode(effective_sound_mode(changed.settings));
  app.sound_manager.set_volume(changed.settings.volume);
  // A saved record can turn detection off as well as on, so this uses the helper that can also
  // stop the detector, not restart_detector_if_enabled.
  send_detector_state(app, changed.settings);
  sync_tray(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  return reply_to_change(changed);
}

// Unlike the tray's pause and resume, these leave the port rules as they are until a save.
template <class Change>
ChangedSettings change_enabled(AppState& app, Change&& change) {
  // The callback is handed the enabled flag alone, so neither caller can alter another field by
  // way of this helper.
  const auto changed = change_settings(app, [&](Settings& s) { change(s.enabled); });
  send_detector_state(app, changed.settings);
  sync_tray(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  return changed;
}

CommandReply toggle_enabled(AppState& app, const CommandArgs&) {
  // Reads the current value and writes its opposite within one change, so no other change can fall
  // between the two.
  const auto changed = change_enabled(app, [](bool& enabled) { enabled = !enabled; });
  // The answer carries the state the toggle led to: if detection was on, the reply holds false.
  return reply_to_change(changed, changed.settings.enabled);
}

// Pause and resume for callers that know which one they want, where a toggle could undo a change
// made a moment earlier elsewhere.
CommandReply set_enabled(AppState& app, const CommandArgs& args) {
  TRY_ARG(wanted, args.boolean("enabled"));
  // Asking for the state already in force is not skipped: the detector is sent its start or stop
  // again, which also cancels a running calibration.
  return reply_to_change(change_enabled(app, [&](bool& enabled) { enabled = wanted; }));
}

CommandReply set_detection_mode(AppState& app, const CommandArgs& args) {
  TRY_ARG(text, args.string("mode"));
  DetectionMode mode;
  // The match is exact and case-sensitive, so "Microphone" is refused, and that happens before the
  // record is touched.
  if (text == "microphone")
    mode = DetectionMode::Microphone;
  else if (text == "accelerometer")
    mode = DetectionMode::Accelerometer;
  else
    return fail("Invalid detection mode: " + text);
  const auto changed = change_settings(app, [&](Settings& s) { s.detection_mode = mode; });
  restart_detector_if_enabled(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  return reply_to_change(changed);
}

// The names are the settings file's, exactly.
CommandReply set_mic_analysis(AppState& app, const CommandArgs& args) {
  TRY_ARG(text, args.string("value"));
  auto analysis = mic_analysis_from_json(text);
  // An unknown name leaves here, so the dereference inside the change below has a value to read.
  if (!analysis) return fail("Invalid microphone analysis: " + text);
  const auto changed = change_settings(app, [&](Settings& s) { s.mic_analysis = *analysis; });
  restart_detector_if_enabled(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  return reply_to_change(changed);
}

CommandReply set_sensitivity(AppState& app, const CommandArgs& args) {
  TRY_ARG(value, args.number("value"));
  const auto changed = change_settings(app, [&](Settings& s) {
    // A value outside the range is no error: it moves to the nearer bound, and the page learns the
    // stored value from the settings event.
    s.sensitivity = std::clamp(value, kMinSensitivity, kMaxSensitivity);
  });
  restart_detector_if_enabled(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  return reply_to_change(changed);
}

CommandReply set_volume(AppState& app, const CommandArgs& args) {
  TRY_ARG(value, args.number("value"));
  const auto changed =
      change_settings(app, [&](Settings& s) { s.volume = std::clamp(value, 0.0f, 1.0f); });
  // Takes the volume from the changed record, not from the argument, so the sound manager gets the
  // clamped value: a request for 1.5 is stored and applied as 1.0. The detector is not involved,
  // so a running calibration goes on.
  app.sound_manager.set_volume(changed.settings.volume);
  emit_settings_changed(*app.shell, changed.settings);
  return reply_to_change(changed);
}

CommandReply set_cooldown(AppState& app, const CommandArgs& args) {
  TRY_ARG(value, args.unsigned_integer("value"));
  // Negatives and fractions were already refused as argument errors, so only the range is left to
  // enforce; 0, for example, is raised to kMinCooldownMs when that is higher.
  const auto changed = change_settings(
      app, [&](Settings& s) { s.cooldown_ms = std::clamp(value, kMinCooldownMs, kMaxCooldownMs); });
  restart_detector_if_enabled(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  return reply_to_change(changed);
}

CommandReply set_sound_mode(AppState& app, const CommandArgs& args) {
  TRY_ARG(text, args.string("mode"));
  TRY_ARG(custom_path, args.optional_string("customPath"));
  // A name or path that from_parts refuses ends the command here, before the sound manager or the
  // record has changed.
  TAMBORO_TRY(pack, SoundMode::from_parts(text, custom_path));
  // The sound changes before the record does, so the very next slap already uses it.
  app.sound_manager.set_mode(*pack);
  // Whenever a path is given it is stored, even along with a pack other than Custom. Custom
  // accepted without a path clears the stored folder, while another pack without one leaves it
  // alone.
  const auto changed = change_settings(app, [&](Settings& s) {
    s.sound_mode = *pack;
    // Another pack keeps the last custom folder, so that choosing Custom again finds it.
    if (custom_path || pack->is_custom()) s.custom_sound_path = custom_path;
  });
  // Needed here, unlike in the other single-value setters, because the tray's voice marks follow
  // the sound mode.
  sync_tray(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  return reply_to_change(changed);
}

CommandReply select_sound(AppState& app, const CommandArgs& args) {
  TRY_ARG(name, args.optional_string("name"));
  // The choice is not written to the settings record, so nothing is saved or announced from here.
  // An absent or null name is passed on as no name.
  app.sound_manager.select_sound(std::move(name));
  return nullptr;
}

// Unlike a slap's sound, waits for the sound to start, so that one that cannot play says why.
CommandReply test_sound(AppState& app, const CommandArgs&) {
  if (auto played = app.sound_manager.play_and_report(kTestSoundLevel, SoundPurpose::Test); !played)
    return fail("Failed to play sound: " + played.error());
  return nullptr;
}

CommandReply get_pack_sounds(AppState& app, const CommandArgs& args) {
  TRY_ARG(text, args.string("mode"));
  auto pack = pack_for_page(app, text);
  // A name that does not resolve lists the Sexy pack instead of failing. Adding to or removing
  // from such a pack is an error, so files are never changed in a pack the caller did not name.
  const SoundMode mode = pack ? *pack : SoundMode::fixed(SoundMode::Kind::Sexy);
  TAMBORO_TRY(listed, app.sound_manager.list_pack(mode));
  return sound_entries_json(*listed);
}

CommandReply add_sounds_to_pack(AppState& app, const CommandArgs& args) {
  TRY_ARG(text, args.string("mode"));
  TRY_ARG(paths, args.string_list("filePaths"));
  return add_to_pack(app, pack_for_page(app, text), std::move(paths));
}

CommandReply remove_user_sound(AppState& app, const CommandArgs& args) {
  TRY_ARG(text, args.string("mode"));
  TRY_ARG(file_name, args.string("fileName"));
  return remove_from_pack(app, pack_for_page(app, text), std::move(file_name));
}

CommandReply list_bundles(AppState& app, const CommandArgs&) {
  Json out = Json::array();
  for (const auto& [name, kind] : kBundles) {
    // Custom has a factory of its own because it carries a folder path; the other kinds are fully
    // described by their kind.
    const SoundMode pack =
        kind == SoundMode::Kind::Custom ? SoundMode::custom("") : SoundMode::fixed(kind);
    Json info = Json::object();
    info["name"] = name;
    // The sound manager is asked for the full listing of each pack just to count it, so one call
    // costs seven listings.
    info["count"] = app.sound_manager.get_pack_sounds(pack).size();
    out.push_back(std::move(info));
  }
  return out;
}

CommandReply list_bundle_sounds(AppState& app, const CommandArgs& args) {
  TRY_ARG(bundle, args.string("bundle"));
  auto pack = SoundMode::from_parts(bundle, std::nullopt);
  // Falls back to Sexy as get_pack_sounds does, but looks the name up without the stored custom
  // folder and answers with names only.
  const SoundMode mode = pack ? *pack : SoundMode::fixed(SoundMode::Kind::Sexy);
  Json out = Json::array();
  for (const auto& entry : app.sound_manager.get_pack_sounds(mode)) {
    Json info = Json::object();
    info["name"] = entry.name;
    out.push_back(std::move(info));
  }
  return out;
}

CommandReply import_sounds(AppState& app, const CommandArgs& args) {
  TRY_ARG(bundle, args.string("bundle"));
  TRY_ARG(paths, args.string_list("paths"));
  // No folder is given, so the custom folder in the settings plays no part here;
  // add_sounds_to_pack resolves its name against the settings instead.
  return add_to_pack(app, SoundMode::from_parts(bundle, std::nullopt), std::move(paths));
}

CommandReply remove_sound(AppState& app, const CommandArgs& args) {
  TRY_ARG(bundle, args.string("bundle"));
  TRY_ARG(file_name, args.string("filename"));
  return remove_from_pack(app, SoundMode::from_parts(bundle, std::nullopt), std::move(file_name));
}

CommandReply create_bundle(AppState&, const CommandArgs& args) {
  // The name is still read although it is not used, so a call without it gets the argument error
  // and not the refusal below.
  TRY_ARG(name, args.string("name"));
  return fail("Custom bundle creation has been replaced by sound packs");
}

CommandReply delete_bundle(AppState&, const CommandArgs& args) {
  TRY_ARG(name, args.string("name"));
  return fail("Bundled sound packs cannot be deleted");
}

CommandReply rename_bundle(AppState&, const CommandArgs& args) {
  // The names are checked in this order, so when both are missing the error is about oldName.
  TRY_ARG(old_name, args.string("oldName"));
  TRY_ARG(new_name, args.string("newName"));
  return fail("Bundled sound packs cannot be renamed");
}

CommandReply get_slap_count(AppState& app, const CommandArgs&) {
  return app.slap_counter->count();
}

CommandReply reset_slap_count(AppState& app, const CommandArgs&) {
  // The page and the status board are told of the zero at once, and only the reply depends on the
  // write. If the write fails, the caller gets an error although the count already shows as 0.
  StoreWrite written = app.slap_counter->reset();
  app.shell->emit(kSlapCountChanged, 0);
  if (app.status) app.status->set_slap_count(0);
  return CommandReply(nullptr, CommandReply::PendingWrite{std::move(written), "the slap count"});
}

CommandReply get_detector_state(AppState& app, const CommandArgs&) {
  // Without a status board the answer is a default RunStatus, not an error.
  return to_json(app.status ? app.status->status() : RunStatus{});
}

CommandReply get_runtime_diagnostics_command(AppState& app, const CommandArgs&) {
  // Parts the app lacks are passed on as such: a null accelerometer pointer, and an empty device
  // name when there is no status board.
  return to_json(get_runtime_diagnostics(app.port_monitor, app.sysfs_root,
                                         app.settings->copy().mic_analysis, app.accelerometer.get(),
                                         app.status ? app.status->device() : std::string()));
}

CommandReply get_port_capabilities(AppState& app, const CommandArgs&) {
  return to_json(probe_port_capabilities(app.sysfs_root));
}

CommandReply get_app_version(AppState&, const CommandArgs&) {
  // The inner braces hold one key and its value, so this builds an object and not a list.
  return Json{{"version", std::string(app_version())}};
}

// Available: there is a built-in accelerometer the user may read, now.
CommandReply get_detector_capabilities(AppState& app, const CommandArgs&) {
  // With no accelerometer detector the answer is false and no device lookup is made.
  return Json{{"accelerometerAvailable",
               app.accelerometer && app.accelerometer->find_device().has_value()}};
}

// Shared by the two autostart commands below, so both refuse with the same words when
// start_at_login is null.
constexpr std::string_view kNoStartAtLogin = "Start at login is not available on this desktop";

CommandReply get_autostart(AppState& app, const CommandArgs&) {
  if (!app.start_at_login) return fail(std::string(kNoStartAtLogin));
  TAMBORO_TRY(enabled, app.start_at_login->enabled());
  return *enabled;
}

// Not a field of the settings record, but a setting all the same: the page reloads on the event.
CommandReply set_autostart(AppState& app, const CommandArgs& args) {
  // Read before the availability check, so a malformed call gets its argument error even where
  // start at login is not offered.
  TRY_ARG(enabled, args.boolean("enabled"));
  if (!app.start_at_login) return fail(std::string(kNoStartAtLogin));
  TAMBORO_TRY(set, app.start_at_login->set_enabled(enabled));
  // Reached only after the desktop accepted the change, so a failure sends no event. The record
  // itself is unchanged, so no save is asked for and the reply waits for no write.
  emit_settings_changed(*app.shell, app.settings->copy());
  return nullptr;
}

CommandReply start_calibration_command(AppState& app, const CommandArgs&) {
  // The client is left at its default, Page: the session is not watched for progress requests and
  // can last until its time limit.
  return start_calibration(app);
}

CommandReply cancel_calibration_command(AppState& app, const CommandArgs&) {
  return cancel_calibration(app);
}

CommandReply get_calibration_progress(AppState& app, const CommandArgs&) {
  // Asks as Page too, so this request does not count as a sign of life for a session that `tamboro
  // ctl` started.
  return calibration_progress(app);
}

// The stated size must match the number of entries. One entry too many does not compile, but one
// too few leaves a last element with an empty name and a null handler, which an empty command name
// would match and call.
constexpr std::array<std::pair<std::string_view, Handler>, 34> kCommands = {{
    {"get_settings", get_settings},
    {"get_app_version", get_app_version},
    {"save_settings", save_settings},
    {"toggle_enabled", toggle_enabled},
    {"set_enabled", set_enabled},
    {"set_detection_mode", set_detection_mode},
    {"set_mic_analysis", set_mic_analysis},
    {"set_sensitivity", set_sensitivity},
    {"set_volume", set_volume},
    {"set_cooldown", set_cooldown},
    {"set_sound_mode", set_sound_mode},
    {"select_sound", select_sound},
    {"test_sound", test_sound},
    {"get_pack_sounds", get_pack_sounds},
    {"add_sounds_to_pack", add_sounds_to_pack},
    {"remove_user_sound", remove_user_sound},
    {"list_bundles", list_bundles},
    {"list_bundle_sounds", list_bundle_sounds},
    {"import_sounds", import_sounds},
    {"remove_sound", remove_sound},
    {"create_bundle", create_bundle},
    {"delete_bundle", delete_bundle},
    {"rename_bundle", rename_bundle},
    {"get_slap_count", get_slap_count},
    {"reset_slap_count", reset_slap_count},
    {"get_runtime_diagnostics", get_runtime_diagnostics_command},
    {"get_port_capabilities", get_port_capabilities},
    {"get_detector_capabilities", get_detector_capabilities},
    {"get_detector_state", get_detector_state},
    {"get_autostart", get_autostart},
    {"set_autostart", set_autostart},
    {"start_calibration", start_calibration_command},
    {"cancel_calibration", cancel_calibration_command},
    {"get_calibration_progress", get_calibration_progress},
}};

}  // namespace

CommandReply run_command(AppState& app, std::string_view name, const Json& args) {
  // Names must match exactly. The CommandArgs made for the call ends with it and only refers to
  // `args`, so a handler that queues later work has to hand over copies of the values, which the
  // getters return.
  for (const auto& [command, handler] : kCommands)
    if (command == name) return handler(app, CommandArgs(name, args));
  return fail("Unknown command " + quote_excerpt(name));
}

Result<Json> dispatch_command(AppState& app, std::string_view name, const Json& args) {
  // Blocks the calling thread for up to kSaveWaitLimit when the reply depends on a write; a
  // refused command, or one that saves nothing, returns at once.
  return wait_for_answer(run_command(app, name, args));
}

}  // namespace tamboro
