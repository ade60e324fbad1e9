/*
 * Turns the app's menu entries into a tree of libdbusmenu items and exports it on the session bus.
 * A choice in the host's menu comes back as the item's activation signal, whose handler reads the
 * id stored on the item and passes it to the callback the items share. Changes go the other way:
 * the handles in `items_` queue them to the main loop, which sets the properties there. The tree
 * is complete before handles are looked up in it and before the server gets its root.
 */
#include "platform/linux/tray/dbus_tray_menu.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <atomic>
#include <functional>
#include <string>

#include "app/tray_menu.h"

namespace tamboro {
namespace {

// Runs `change` on the item from the main loop. The item is exported from the main thread,
// while the app relabels and marks items from its command thread too; every change is queued in
// the order it was asked for, so the last one asked for is the one that stays.
void change_on_main_thread(DbusmenuMenuitem* item, std::function<void(DbusmenuMenuitem*)> change) {
  // Holds its own reference to `item`, so the item stays alive until the change has run, even if
  // the menu has let go of it by then.
  struct Change {
    DbusmenuMenuitem* item;
    std::function<void(DbusmenuMenuitem*)> change;
  };
  // GLib runs sources of equal priority in the order they were added, which is what keeps the
  // changes in order; a mix of priorities here would break that.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        auto* c = static_cast<Change*>(data);
        c->change(c->item);
        return G_SOURCE_REMOVE;
      },
      new Change{DBUSMENU_MENUITEM(g_object_ref(item)), std::move(change)},
      [](gpointer data) {
        // Called when the source is destroyed, even if the change never ran, so the reference and
        // the allocation are released here and not in the function above.
        auto* c = static_cast<Change*>(data);
        g_object_unref(c->item);
        delete c;
      });
}

// An exported item the app relabels or marks later, from any thread.
class DbusMenuItem final : public MenuItemHandle {
 public:
  explicit DbusMenuItem(DbusmenuMenuitem* item) : item_(DBUSMENU_MENUITEM(g_object_ref(item))) {}
  ~DbusMenuItem() override { g_object_unref(item_); }
  // A copy would share the pointer without taking a reference, and its destructor would then drop
  // one too many.
  DbusMenuItem(const DbusMenuItem&) = delete;
  DbusMenuItem& operator=(const DbusMenuItem&) = delete;

  void set_label(std::string_view label) override {
    // The text is copied into the closure, as the caller's view may be gone when the main loop
    // gets to it.
    change_on_main_thread(item_, [label = std::string(label)](DbusmenuMenuitem* item) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
    });
  }
  void set_checked(bool checked) override {
    // Sets this item's mark alone: moving a radio mark takes one call to clear the old item and
    // one to set the new.
    change_on_main_thread(item_, [checked](DbusmenuMenuitem* item) {
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                 : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    });
  }

 private:
  DbusmenuMenuitem* item_;
};

using ItemCallback = std::function<void(std::string_view)>;

void on_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tamboro-id"));
  auto* callback = static_cast<ItemCallback*>(data);
  if (id && *callback) (*callback)(id);
}

// Builds the item for `entry` and, by calling itself, those of its children. The caller owns the
// returned reference.
DbusmenuMenuitem* make_item(const TrayMenuEntry& entry, ItemCallback* callback) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  // The item keeps its own copy of the id and frees it with itself, so `entry` need not outlive
  // this call.
  g_object_set_data_full(G_OBJECT(item), "tamboro-id", g_strdup(entry.id.c_str()), g_free);
  switch (entry.kind) {
    case TrayMenuEntry::Kind::Separator:
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
      // Leaves before the label, the signal and the children, so a separator can't be chosen.
      return item;
    case TrayMenuEntry::Kind::Radio:
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_RADIO);
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                       : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      break;
    case TrayMenuEntry::Kind::Submenu:
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      break;
    case TrayMenuEntry::Kind::Item:
      break;
  }
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
  g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                   callback);
  for (const TrayMenuEntry& child : entry.children) {
    DbusmenuMenuitem* child_item = make_item(child, callback);
    dbusmenu_menuitem_child_append(item, child_item);
    // The parent took its own reference in the append; this drops ours.
    g_object_unref(child_item);
  }
  return item;
}

// Searches depth first, `root` before its children, so the first match in menu order wins when ids
// repeat. The result is borrowed: a caller that keeps it must take a reference.
DbusmenuMenuitem* find_item(DbusmenuMenuitem* root, const std::string& id) {
  const char* own = static_cast<const char*>(g_object_get_data(G_OBJECT(root), "tamboro-id"));
  if (own && id == own) return root;
  for (GList* child = dbusmenu_menuitem_get_children(root); child; child = child->next)
    if (DbusmenuMenuitem* found = find_item(DBUSMENU_MENUITEM(child->data), id)) return found;
  return nullptr;
}

}  // namespace

DbusTrayMenu::DbusTrayMenu(const std::vector<TrayMenuEntry>& menu,
                           std::function<void(std::string_view id)> on_item)
    : on_item_(std::make_shared<ItemCallback>(std::move(on_item))) {
  root_ = dbusmenu_menuitem_new();
  for (const TrayMenuEntry& entry : menu) {
    DbusmenuMenuitem* item = make_item(entry, on_item_.get());
    dbusmenu_menuitem_child_append(root_, item);
    g_object_unref(item);
  }
  items_ = pick_tray_items(menu, [this](const TrayMenuEntry& entry) {
    return std::make_shared<DbusMenuItem>(find_item(root_, entry.id));
  });
  static std::atomic<int> menus = 0;
  // The counter is shared by all menus of the process and raised before use: the first gets
  // "/MenuBar/1", the second "/MenuBar/2".
  path_ = "/MenuBar/" + std::to_string(++menus);
  server_ = dbusmenu_server_new(path_.c_str());
  dbusmenu_server_set_root(server_, root_);
}

DbusTrayMenu::~DbusTrayMenu() {
  // Items may outlive the menu in the app's hands; they must no longer call back.
  *on_item_ = nullptr;
  g_object_unref(server_);
  g_object_unref(root_);
}

}  // namespace tamboro
