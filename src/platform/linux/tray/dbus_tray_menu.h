#pragma once
// The tray's menu exported over com.canonical.dbusmenu (libdbusmenu-glib) at /MenuBar on the
// session bus, built from the app's menu entries. Label and mark changes are sent to the host as
// they happen. Main (GLib) thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace tamboro {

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
  // Where the menu is exported: "/MenuBar/<n>", a new path for every menu of the process, so a
  // menu being torn down never stands in the way of the next.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  TrayItems items_;
  std::shared_ptr<std::function<void(std::string_view)>> on_item_;
};

}  // namespace tamboro
