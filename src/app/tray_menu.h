#pragma once
// The tray menu's content: item ids, labels, the pack of each Voice item and which one is chosen.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/shell.h"
#include "settings/settings.h"

namespace tamboro {

inline constexpr std::string_view kToggleId = "toggle";
inline constexpr std::string_view kVoiceMenuId = "voice";
inline constexpr std::string_view kTestId = "test";
inline constexpr std::string_view kSettingsId = "settings";
inline constexpr std::string_view kQuitId = "quit";

// "Pause" while detection runs, "Resume" while it is off.
std::string_view toggle_label(bool enabled);

// The whole menu, with the marks and the toggle label of these settings.
std::vector<TrayMenuEntry> build_tray_menu(const Settings& settings);

// The pack of a "voice_…" item id; nothing for any other id.
std::optional<SoundMode> pack_for_voice_id(std::string_view id);

// The items the app changes later, picked out of a drawn menu: the toggle by its id and the seven
// Voice items in menu order; `handle_of` gives the drawn item of an entry.
TrayItems pick_tray_items(
    const std::vector<TrayMenuEntry>& menu,
    const std::function<std::shared_ptr<MenuItemHandle>(const TrayMenuEntry&)>& handle_of);

// Checks the item whose pack is `mode` and clears the others; a custom pack clears all seven.
void update_voice_checks(const VoiceChecks& checks, const SoundMode& mode);

}  // namespace tamboro
