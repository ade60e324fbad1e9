#pragma once
// The tray's menu exported over com.canonical.dbusmenu (libdbusmenu-glib) at /MenuBar on the
// session bus, built from the app's menu entries. Label and mark changes are sent to the host as
// they happen. Main (GLib) thread only.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/shell.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace tamboro {

inline constexpr const char* kTrayMenuPath = "/MenuBar";

class DbusTrayMenu {
 public:
  // Exports the menu; a chosen item is reported to `on_item` with its id.
  DbusTrayMenu(const std::vector<TrayMenuEntry>& menu,
               std::function<void(std::string_view id)> on_item);
  ~DbusTrayMenu();
  DbusTrayMenu(const DbusTrayMenu&) = delete;
  DbusTrayMenu& operator=(const DbusTrayMenu&) = delete;

  // The toggle and the seven pack items, as the app changes them.
  const TrayItems& items() const { return items_; }

 private:
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  TrayItems items_;
  std::shared_ptr<std::function<void(std::string_view)>> on_item_;
};

}  // namespace tamboro
