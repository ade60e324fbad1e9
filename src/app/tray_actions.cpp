#include "app/tray_actions.h"

#include "app/commands.h"
#include "app/settings_change.h"
#include "app/tray_menu.h"
#include "util/log.h"

namespace tamboro {

CommandReply toggle_detection_from_tray(AppState& app) {
  const auto changed = change_settings(app, [](Settings& s) {
    s.enabled = !s.enabled;
    settle_settings(s);
  });
  send_detector_state(app, changed.settings);
  sync_tray(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  return reply_to_change(changed, changed.settings.enabled);
}

CommandReply choose_pack_from_tray(AppState& app, const SoundMode& pack) {
  app.sound_manager.set_mode(pack);
  // The custom folder stays in the file, so that choosing Custom again finds it.
  const auto changed = change_settings(app, [&](Settings& s) { s.sound_mode = pack; });
  sync_tray(app, changed.settings);
  emit_settings_changed(*app.shell, changed.settings);
  return reply_to_change(changed);
}

TrayController::TrayController(AppState& app, TrayItems items, const PageCommandRunner& commands,
                               std::shared_ptr<TrayController*> route)
    : app_(app), items_(std::move(items)), commands_(commands), route_(std::move(route)) {
  if (route_) *route_ = this;
}

TrayController::~TrayController() {
  if (route_) *route_ = nullptr;
}

namespace {

// A tray action has no one to answer: its failure goes to the log.
void log_failure(const Result<Json>& result) {
  if (!result) log_line(result.error());
}

// Nor does it wait on the disk for a save: a failed one is logged by the writer already, once.
CommandTask without_save_answer(CommandTask task) {
  return [task = std::move(task)](AppState& app) {
    CommandReply reply = task(app);
    reply.written.reset();
    return reply;
  };
}

}  // namespace

void TrayController::on_menu_item(std::string_view id) {
  if (id == kSettingsId) return app_.shell->show_settings_window();
  if (id == kQuitId) return app_.shell->exit(0);
  if (id == kToggleId)
    return commands_.run("Pause/Resume from the tray",
                         without_save_answer(toggle_detection_from_tray), log_failure);
  if (id == kTestId)
    return commands_.run(
        "Test Sound from the tray",
        [](AppState& app) { return run_command(app, "test_sound", Json::object()); }, log_failure);
  if (auto pack = pack_for_voice_id(id)) {
    // Whatever mark the click itself toggled, exactly the chosen item shows checked at once; the
    // command thread marks the record's pack again after the change.
    update_voice_checks(items_.voice_checks, *pack);
    commands_.run("Voice from the tray", without_save_answer([pack = *pack](AppState& app) {
                    return choose_pack_from_tray(app, pack);
                  }),
                  log_failure);
  }
}

void TrayController::on_icon_click(bool left_button) {
  if (left_button) app_.shell->show_settings_window();
}

Result<std::unique_ptr<TrayController>> build_tray(AppState& app,
                                                   const PageCommandRunner& commands) {
  // Clicks reach the controller made below, and nothing once it is gone.
  auto route = std::make_shared<TrayController*>(nullptr);
  TrayEvents events{[route](std::string_view id) {
                      if (*route) (*route)->on_menu_item(id);
                    },
                    [route](bool left_button) {
                      if (*route) (*route)->on_icon_click(left_button);
                    }};
  TAMBORO_TRY(items,
              app.shell->build_tray(build_tray_menu(app.settings->copy()), std::move(events)));
  app.tray_items.with_locked([&](std::optional<TrayItems>& kept) { kept = *items; });
  if (items->icon && app.status) app.status->attach_tray(items->icon);
  return std::make_unique<TrayController>(app, std::move(*items), commands, std::move(route));
}

}  // namespace tamboro
