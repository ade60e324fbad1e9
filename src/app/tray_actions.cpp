#include "app/tray_actions.h"

#include "app/settings_change.h"
#include "app/tray_menu.h"
#include "util/log.h"

namespace tamboro {

TrayController::TrayController(AppState& app, TrayItems items,
                               std::shared_ptr<TrayController*> route)
    : app_(app), items_(std::move(items)), route_(std::move(route)) {
  if (route_) *route_ = this;
}

TrayController::~TrayController() {
  if (route_) *route_ = nullptr;
}

void TrayController::on_menu_item(std::string_view id) {
  if (id == kToggleId) return toggle_detection();
  if (id == kTestId) return app_.sound_manager.play(kTestSoundLevel, SoundPurpose::Test);
  if (id == kSettingsId) return app_.shell->show_settings_window();
  if (id == kQuitId) return app_.shell->exit(0);
  if (auto pack = pack_for_voice_id(id)) choose_pack(*pack);
}

void TrayController::on_icon_click(bool left_button) {
  if (left_button) app_.shell->show_settings_window();
}

void TrayController::toggle_detection() {
  // The label and the detector follow the change while the lock is still held, so two quick
  // toggles can never leave the detector in the state of the older one.
  const auto changed = change_settings(
      app_,
      [&](Settings& s) {
        s.enabled = !s.enabled;
        settle_settings(s);
      },
      [&](const Settings& s) {
        if (items_.toggle) items_.toggle->set_label(toggle_label(s.enabled));
        send_detector_state(app_, s);
      });
  if (!changed.saved) log_line(changed.saved.error());
  emit_settings_changed(*app_.shell, changed.settings);
}

void TrayController::choose_pack(const SoundMode& pack) {
  // Whatever mark the click itself toggled, exactly the chosen item ends up checked.
  update_voice_checks(items_.voice_checks, pack);
  app_.sound_manager.set_mode(pack);
  // The custom folder stays in the file, so that choosing Custom again finds it.
  const auto changed = change_settings(app_, [&](Settings& s) { s.sound_mode = pack; });
  if (!changed.saved) log_line(changed.saved.error());
  emit_settings_changed(*app_.shell, changed.settings);
}

Result<std::unique_ptr<TrayController>> build_tray(AppState& app) {
  // Clicks reach the controller made below, and nothing once it is gone.
  auto route = std::make_shared<TrayController*>(nullptr);
  TrayEvents events{[route](std::string_view id) {
                      if (*route) (*route)->on_menu_item(id);
                    },
                    [route](bool left_button) {
                      if (*route) (*route)->on_icon_click(left_button);
                    }};
  auto items = app.shell->build_tray(build_tray_menu(app.settings->copy()), std::move(events));
  if (!items) return fail(items.error());
  app.tray_items.with_locked([&](std::optional<TrayItems>& kept) { kept = *items; });
  if (items->icon && app.status) app.status->attach_tray(items->icon);
  return std::make_unique<TrayController>(app, std::move(*items), std::move(route));
}

}  // namespace tamboro
