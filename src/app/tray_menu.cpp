/*
 * Turns settings into a plain tree of menu entries and maps between sound modes and the Voice
 * items. One table drives the drawn entries, the id lookup and the later check updates, so all
 * three agree on ids and order. Once the menu is drawn, the same tree is walked to collect
 * handles, which are then addressed by table position.
 */
#include "app/tray_menu.h"

#include <array>

namespace tamboro {
namespace {

struct VoiceItem {
  std::string_view id;
  std::string_view label;
  SoundMode::Kind pack;
};

// In VoiceChecks field order.
constexpr std::array<VoiceItem, 7> kVoiceItems = {{
    {"voice_sexy", "\xF0\x9F\x92\x8B Sexy", SoundMode::Kind::Sexy},
    {"voice_halo", "\xF0\x9F\x91\xBE Halo", SoundMode::Kind::Halo},
    {"voice_pain", "\xF0\x9F\x98\xA3 Pain", SoundMode::Kind::Pain},
    {"voice_combo_hit", "\xF0\x9F\x92\xA5 Combo Hit", SoundMode::Kind::ComboHit},
    {"voice_evil_laugh", "\xF0\x9F\x98\x88 Evil Laugh", SoundMode::Kind::EvilLaugh},
    {"voice_fart", "\xF0\x9F\x92\xA8 Fart", SoundMode::Kind::Fart},
    {"voice_shuffle", "\xF0\x9F\x94\x80 Shuffle", SoundMode::Kind::Shuffle},
}};

bool is_checked(const VoiceItem& item, const SoundMode& mode) {
  return !mode.is_custom() && mode.kind == item.pack;
}

TrayMenuEntry item(std::string_view id, std::string_view label) {
  return {TrayMenuEntry::Kind::Item, std::string(id), std::string(label), false, {}};
}

TrayMenuEntry separator() {
  return {TrayMenuEntry::Kind::Separator, {}, {}, false, {}};
}

}  // namespace

std::string_view toggle_label(bool enabled) {
  return enabled ? "Pause" : "Resume";
}

std::vector<TrayMenuEntry> build_tray_menu(const Settings& settings) {
  TrayMenuEntry voice{
      TrayMenuEntry::Kind::Submenu, std::string(kVoiceMenuId), "\xF0\x9F\x94\x8A Voice", false, {}};
  for (const auto& v : kVoiceItems) {
    // Shuffle, last in the table, is set apart by a separator, so the submenu has eight children
    // for seven packs.
    if (v.pack == SoundMode::Kind::Shuffle) voice.children.push_back(separator());
    voice.children.push_back({TrayMenuEntry::Kind::Radio,
                              std::string(v.id),
                              std::string(v.label),
                              is_checked(v, settings.sound_mode),
                              {}});
  }
  return {item(kToggleId, toggle_label(settings.enabled)),
          separator(),
          std::move(voice),
          item(kTestId, "Test Sound"),
          item(kSettingsId, "Settings"),
          separator(),
          item(kQuitId, "Quit")};
}

// The match is exact, so the submenu's own id "voice" gives nothing.
std::optional<SoundMode> pack_for_voice_id(std::string_view id) {
  for (const auto& v : kVoiceItems)
    if (v.id == id) return SoundMode::fixed(v.pack);
  return std::nullopt;
}

// Slot i belongs to row i of the table; a slot still null, its item never picked, is skipped.
void update_voice_checks(const VoiceChecks& checks, const SoundMode& mode) {
  for (std::size_t i = 0; i < kVoiceItems.size(); ++i)
    if (checks.items[i]) checks.items[i]->set_checked(is_checked(kVoiceItems[i], mode));
}

TrayItems pick_tray_items(
    const std::vector<TrayMenuEntry>& menu,
    const std::function<std::shared_ptr<MenuItemHandle>(const TrayMenuEntry&)>& handle_of) {
  TrayItems items;
  std::size_t checks = 0;
  // A std::function, because the lambda calls itself by name to descend into submenus.
  const std::function<void(const std::vector<TrayMenuEntry>&)> walk = [&](const auto& entries) {
    for (const TrayMenuEntry& entry : entries) {
      if (entry.id == kToggleId) items.toggle = handle_of(entry);
      // Slots fill in walk order and count radio entries only: the separator takes none, so
      // Shuffle lands in slot 6. Radio entries beyond the array are ignored.
      if (entry.kind == TrayMenuEntry::Kind::Radio && checks < items.voice_checks.items.size())
        items.voice_checks.items[checks++] = handle_of(entry);
      walk(entry.children);
    }
  };
  walk(menu);
  return items;
}

}  // namespace tamboro
