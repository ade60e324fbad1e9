// The tray on a real D-Bus session: the StatusNotifierItem and its dbusmenu, seen by a small
// watcher and host of the test's own on a connection of its own. Runs on a private desktop
// (scripts/with-desktop.sh).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/running_app.h"
#include "platform/desktop_app.h"
#include "platform/linux/shell/gtk_shell.h"
#include "platform/linux/tray/tray_icon.h"
#include "platform/linux/web_window/settings_window.h"
#include "platform/main_loop.h"
#include "support/fake_audio_capture.h"
#include "support/fake_audio_output.h"
#include "support/log_capture.h"
#include "support/settle_app.h"
#include "support/temp_dir.h"

namespace tamboro::testing {
namespace {

// Starts the application with fake audio and examines its tray item from a panel's side, over a
// second connection to the session bus. The host and the item share this process and its main
// loop, so a host call is sent asynchronously and the loop runs until the reply is in. Most tests
// start the watcher, start the app, and take the item's bus name from its registration.
// Properties, menu layouts and clicks then go to that name. Changes arrive later through the loop,
// so tests poll the properties or the layout until the expected state shows.
constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// A panel's side of the protocol: a connection of its own that can own the watcher's name,
// records what registers, and calls into the item and its menu as a host does.
class TestHost {
 public:
  TestHost() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // A new connection instead of the process's shared one, so the host has a unique bus name of
    // its own. The message bus flag makes GIO perform the bus greeting that assigns this name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  // The name and the object are given up while the connection they belong to still exists.
  ~TestHost() {
    stop_watcher();
    g_object_unref(connection_);
  }

  void start_watcher() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          const char* service = nullptr;
          // "&s" borrows the text from `parameters`. The registration below copies it, and the
          // sender, into strings.
          g_variant_get(parameters, "(&s)", &service);
          static_cast<TestHost*>(self)->registered_.push_back({service, sender});
          // A null value sends an empty reply. Without a reply the registering side would wait
          // until its call timed out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so that whoever sees the name appear
    // finds a watcher that answers.
    object_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
    name_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                         G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                         nullptr);
  }
  void stop_watcher() {
    if (name_) g_bus_unown_name(name_);
    if (object_) g_dbus_connection_unregister_object(connection_, object_);
    // Zero means nothing is held. A second stop, as from the destructor after a test has stopped
    // the watcher itself, then does nothing, and start_watcher() can be called again.
    name_ = object_ = 0;
  }

  struct Registration {
    std::string service;
    std::string sender;
  };
  const std::vector<Registration>& registered() const { return registered_; }

  // Calls a method and waits for the answer, running the loop the item answers on.
  GVariant* call(const std::string& service, const char* path, const char* interface,
                 const char* method, GVariant* parameters) {
    struct Outcome {
      bool done = false;
      GVariant* reply = nullptr;
    } outcome;
    // The call takes over a floating `parameters`, so callers pass the result of g_variant_new()
    // without freeing it. An error, or no answer within 10000 ms, gives a null reply. Any other
    // reply belongs to the caller, who must unref it.
    g_dbus_connection_call(
        connection_, service.c_str(), path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          out->done = true;
        },
        &outcome);
    loop_until([&] { return outcome.done; });
    return outcome.reply;
  }

  // Calls `on_signal` with the name of every signal sent from `path`, as the loop runs.
  guint subscribe(const char* path, std::function<void(const char* signal)> on_signal) {
    // Moved to the heap because the subscription outlives this call. The last argument below
    // deletes it once the subscription is gone.
    auto* kept = new std::function<void(const char*)>(std::move(on_signal));
    // The null sender, interface and member match anything, so `path` is the one filter.
    return g_dbus_connection_signal_subscribe(
        connection_, nullptr, nullptr, nullptr, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
           gpointer data) { (*static_cast<std::function<void(const char*)>*>(data))(signal); },
        kept, [](gpointer data) { delete static_cast<std::function<void(const char*)>*>(data); });
  }
  void unsubscribe(guint id) { g_dbus_connection_signal_unsubscribe(connection_, id); }

  // The standard Get method wraps its result as "(v)". Unpacking it gives the inner value a
  // reference of its own, so it stays valid after the reply is released. The caller must unref it,
  // and gets null when the call failed.
  GVariant* property(const std::string& service, const char* name) {
    GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  std::vector<Registration> registered_;
};

// One menu item as a host sees it in the layout.
struct MenuLine {
  // The number a host sends back to say which item was clicked.
  int id = 0;
  int depth = 0;
  std::string type;  // "separator" or empty
  std::string label;
  std::string toggle_type;
  // Stays -1 when the item has no toggle state, which keeps it apart from 0 (off) and 1 (on).
  int toggle_state = -1;
  bool submenu = false;
};

// Walks the tree depth first and adds a parent before its children, so the list has the order a
// user sees. The root at depth 0 is the menu itself and gets no line: "Voice" has depth 1 and the
// packs in it depth 2.
void read_layout(GVariant* node, int depth, std::vector<MenuLine>& out) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The "@" forms hand out new references to the two containers, which is why both are released at
  // the end.
  g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
  if (depth > 0) {
    MenuLine line;
    line.id = id;
    line.depth = depth;
    const char* text = nullptr;
    // A lookup that finds no such key leaves its output alone, so the defaults of MenuLine stand
    // for absent properties. The text found is borrowed from `properties` and copied at once.
    if (g_variant_lookup(properties, "type", "&s", &text)) line.type = text;
    if (g_variant_lookup(properties, "label", "&s", &text)) line.label = text;
    if (g_variant_lookup(properties, "toggle-type", "&s", &text)) line.toggle_type = text;
    if (g_variant_lookup(properties, "children-display", "&s", &text))
      line.submenu = std::string(text) == "submenu";
    g_variant_lookup(properties, "toggle-state", "i", &line.toggle_state);
    out.push_back(line);
  }
  const gsize count = g_variant_n_children(children);
  for (gsize i = 0; i < count; ++i) {
    // The children are an array of variants, so each node sits in a box. Box and content are
    // separate references, and both need an unref.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    read_layout(child, depth + 1, out);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
}

// Owns the app, the fakes and the host for one test, and turns D-Bus replies into plain strings
// and lists. A helper whose call fails returns a fallback value instead of stopping, so it can be
// used inside a polling loop. Tests may call start_app() before or after the watcher is started.
class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run this test through scripts/with-desktop.sh";
    // gtk_init_check reports a missing display, where gtk_init would end the whole process.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  void start_app() {
    // `shell` is null until this call, so tests can use it only after start_app().
    auto started =
        RunningApp::start(desktop_app_platform(dir, output, shell, make_settings_window, capture));
    ASSERT_TRUE(started) << started.error();
    running = std::move(*started);
  }

  void TearDown() override {
    // The app is stopped, and what stop() hands back released, before the fixture lets go of its
    // shell.
    running.stop().reset();
    shell.reset();
  }

  // The item's service once the watcher has it and its menu is exported (the menu goes onto the
  // bus on its own schedule; a host waits for it the same way).
  std::string registered_service() {
    EXPECT_TRUE(loop_until([&] { return !host.registered().empty(); })) << "no registration";
    // The EXPECT above records a failure but does not stop, and back() on an empty list would be
    // undefined.
    if (host.registered().empty()) return "";
    // A copy, because the loop runs again below and a further registration could move the list's
    // elements.
    const std::string service = host.registered().back().service;
    EXPECT_TRUE(loop_until([&] { return !layout(service).empty(); })) << "no menu";
    return service;
  }

  std::string tooltip_title(const std::string& service) {
    GVariant* tooltip = host.property(service, "ToolTip");
    if (!tooltip) return "";
    const char* title = nullptr;
    // The StatusNotifierItem tooltip is a structure of icon name, pixmaps, title and text, so
    // child 2 is the title. It is borrowed from the tooltip and must be copied before the unref.
    g_variant_get_child(tooltip, 2, "&s", &title);
    std::string out = title;
    g_variant_unref(tooltip);
    return out;
  }

  std::string string_property(const std::string& service, const char* name) {
    GVariant* value = host.property(service, name);
    // Differs from an empty string on purpose: an empty IconName is a valid answer that a test
    // expects.
    if (!value) return "(none)";
    std::string out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
  }

  // The ARGB bytes of the item's one pixmap.
  std::string icon_bytes(const std::string& service) {
    GVariant* pixmaps = host.property(service, "IconPixmap");
    if (!pixmaps || g_variant_n_children(pixmaps) != 1) return "";
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    // Built with an explicit length, since pixel data may contain zero bytes that would otherwise
    // end the string early.
    std::string out(data, size);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
    return out;
  }

  // Where the item says its menu is, as a host reads it.
  std::string menu_path(const std::string& service) {
    GVariant* menu = host.property(service, "Menu");
    // A valid object path, so the menu call can still be sent and simply fails. GDBus does not
    // accept an empty path as an argument.
    if (!menu) return "/";
    std::string path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);
    return path;
  }

  std::vector<MenuLine> layout(const std::string& service) {
    // In dbusmenu terms: from the root item 0, with depth -1 for all levels, and an empty name
    // list for all properties.
    GVariant* reply =
        host.call(service, menu_path(service).c_str(), "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<MenuLine> lines;
    // No lines means no menu yet, which lets registered_service() go on polling until the menu is
    // exported.
    if (!reply) return lines;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    read_layout(root, 0, lines);
    g_variant_unref(root);
    g_variant_unref(reply);
    return lines;
  }

  // Asks for a new layout each time, so no id is kept across a menu change. The label must match
  // in full, emoji included, and the first match wins.
  int id_of(const std::string& service, const std::string& label) {
    for (const MenuLine& line : layout(service))
      if (line.label == label) return line.id;
    ADD_FAILURE() << "no menu item " << label;
    return -1;
  }

  void click(const std::string& service, const std::string& label) {
    // The arguments are the item's id, the event name, a data value and a timestamp. The last two
    // are placeholders here.
    GVariant* reply = host.call(
        service, menu_path(service).c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id_of(service, label), "clicked", g_variant_new_int32(0), 0u));
    // The reply shows that the event was taken, not that its action is done, so tests wait for the
    // effect themselves.
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  // The states of the Voice items, which a host draws as one choice: radio items.
  std::vector<int> marks(const std::string& service) {
    std::vector<int> out;
    for (const MenuLine& line : layout(service)) {
      // Plain items and separators are skipped. What is left is seven states in menu order: six
      // packs, then Shuffle.
      if (line.toggle_type.empty()) continue;
      EXPECT_EQ(line.toggle_type, "radio") << line.label;
      out.push_back(line.toggle_state);
    }
    return out;
  }

  // The settings file once the tray's actions sent so far have run and been written.
  Settings stored() {
    // Waits first, because reading the file while a change was still on its way would give the old
    // settings.
    EXPECT_TRUE(settle_app(*commands, *app));
    return settings_from_text(read_file(dir / "config" / "com.tamboro.desktop" / "settings.json"))
        .value();
  }

  // Members are destroyed in reverse order, so the folder, declared first, outlasts everything
  // that may still use files in it.
  TempDir dir;
  TestHost host;
  std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
  std::shared_ptr<FakeAudioCapture> capture = std::make_shared<FakeAudioCapture>();
  std::shared_ptr<GtkShell> shell;
  RunningApp running;
  // These references name members of `running`. start_app() assigns into that same object, so they
  // stay bound and show the started app.
  std::unique_ptr<AppState>& app = running.state;
  std::unique_ptr<PageCommandRunner>& commands = running.commands;
  std::unique_ptr<TrayController>& tray = running.tray;
};

TEST_F(TrayTest, TheItemRegistersAndReadsAsTamboro) {
  host.start_watcher();
  start_app();
  const std::string service = registered_service();
  ASSERT_FALSE(service.empty());
  // rfind with position 0 looks only at the start, so a result of 0 means the name begins with
  // this prefix.
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

  const std::map<std::string, std::string> strings = {{"Id", "tamboro"},
                                                      {"Category", "ApplicationStatus"},
                                                      {"Title", "Tamboro"},
                                                      {"Status", "Active"}};
  for (const auto& [name, expected] : strings) {
    GVariant* value = host.property(service, name.c_str());
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(g_variant_get_string(value, nullptr), expected) << name;
    g_variant_unref(value);
  }
  GVariant* is_menu = host.property(service, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  // False tells hosts that the item has an action besides its menu, so a primary click may call
  // Activate.
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  GVariant* menu = host.property(service, "Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(std::string(g_variant_get_string(menu, nullptr)).rfind("/MenuBar/", 0), 0u);
  g_variant_unref(menu);
  // While it listens, the pixmap is the embedded picture, each RGBA pixel sent as A, R, G, B.
  ASSERT_TRUE(dispatch_command(*app, "set_enabled", {{"enabled", true}}));
  // The stream opens some time after the command, and samples can be fed only once it is open.
  ASSERT_TRUE(capture->wait_for_open_streams(1));
  // Silence: enough for the app to count as listening, without a slap, so the tooltip shows 0.
  ASSERT_TRUE(capture->feed(std::vector<float>(512, 0.0f), 1));
  ASSERT_TRUE(loop_until([&] { return tooltip_title(service) == "Tamboro — listening · 0 slaps"; }))
      << tooltip_title(service);
  GVariant* pixmaps = host.property(service, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  gsize size = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
  // 32 rows of 32 pixels at 4 bytes each, 4096 bytes, with no padding between rows.
  ASSERT_EQ(size, 32u * 32u * 4u);
  // With no free function given, the stream borrows the embedded bytes and does not release them.
  GInputStream* png =
      g_memory_input_stream_new_from_data(tray_icon_png().data(), tray_icon_png().size(), nullptr);
  GdkPixbuf* picture = gdk_pixbuf_new_from_stream(png, nullptr, nullptr);
  ASSERT_NE(picture, nullptr);
  // The loop below steps 4 bytes per pixel, which is right only with an alpha channel.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(picture));
  const guint8* rgba = gdk_pixbuf_read_pixels(picture);
  // Rows of a pixbuf may be padded, so the stride must be asked for. The sent picture is packed:
  // pixel x 1, y 2 starts at (2 * 32 + 1) * 4 = 260.
  const int stride = gdk_pixbuf_get_rowstride(picture);
  int opaque = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const guint8* p = rgba + y * stride + x * 4;
      const guint8* q = argb + (y * 32 + x) * 4;
      // A pixel with R, G, B, A of 10, 20, 30, 255 must arrive as 255, 10, 20, 30.
      ASSERT_EQ((std::vector<int>{q[0], q[1], q[2], q[3]}),
                (std::vector<int>{p[3], p[0], p[1], p[2]}))
          << x << "," << y;
      // Keeps the comparison from passing on two fully transparent pictures.
      opaque += p[3] == 255;
    }
  EXPECT_GT(opaque, 100) << "the picture shows something";
  g_object_unref(picture);
  g_object_unref(png);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
}

// A host redraws on NewIcon and NewToolTip and reads the properties again.
TEST_F(TrayTest, TheTooltipAndIconSayWhetherDetectionListens) {
  host.start_watcher();
  start_app();
  const std::string service = registered_service();
  ASSERT_FALSE(service.empty());
  int new_icons = 0, new_tooltips = 0;
  // The callback counts into locals of this test, so it must be unsubscribed before they go out of
  // scope.
  const guint subscription = host.subscribe("/StatusNotifierItem", [&](const char* signal) {
    new_icons += std::string(signal) == "NewIcon";
    new_tooltips += std::string(signal) == "NewToolTip";
  });
  // The bytes expected while listening, made from the embedded picture without going over the bus.
  const std::string usual =
      tray_icon_for_look(decode_tray_icon(tray_icon_png()).value(), TrayLook::Normal).argb;

  ASSERT_TRUE(loop_until([&] { return tooltip_title(service) == "Tamboro — paused"; }))
      << tooltip_title(service);
  EXPECT_EQ(string_property(service, "IconName"), "") << "hosts must draw the changed picture";
  const std::string paused = icon_bytes(service);
  // icon_bytes() returns "" on failure, which would also differ from `usual`. The equal size shows
  // that a real picture was read.
  EXPECT_EQ(paused.size(), usual.size());
  EXPECT_NE(paused, usual);

  ASSERT_TRUE(dispatch_command(*app, "set_enabled", {{"enabled", true}}));
  ASSERT_TRUE(capture->wait_for_open_streams(1));
  ASSERT_TRUE(capture->feed(std::vector<float>(512, 0.0f), 1));
  ASSERT_TRUE(loop_until([&] { return tooltip_title(service) == "Tamboro — listening · 0 slaps"; }))
      << tooltip_title(service);
  // While listening the name is back, and the pixmap under it is the unchanged picture.
  EXPECT_EQ(string_property(service, "IconName"), "com.tamboro.desktop");
  EXPECT_EQ(icon_bytes(service), usual);

  // The open stream breaks, and later attempts to open one fail too, so the app cannot slip back
  // to listening while the tooltip is polled.
  ASSERT_TRUE(capture->raise_error("device unplugged"));
  capture->fail_opens_with("No input device found");
  ASSERT_TRUE(loop_until([&] { return tooltip_title(service) == "Tamboro — no microphone"; }))
      << tooltip_title(service);
  const std::string deaf = icon_bytes(service);
  EXPECT_NE(deaf, usual);
  EXPECT_NE(deaf, paused) << "no microphone looks other than paused";
  // Listening, then no microphone (the first look may have gone out before the subscription).
  EXPECT_TRUE(loop_until([&] { return new_icons >= 2 && new_tooltips >= 2; }))
      << new_icons << " NewIcon, " << new_tooltips << " NewToolTip";
  host.unsubscribe(subscription);
}

TEST_F(TrayTest, TheMenuIsTheTrayMenuAndClicksRunItsActions) {
  host.start_watcher();
  start_app();
  const std::string service = registered_service();
  std::vector<std::string> shape;
  for (const MenuLine& line : layout(service)) {
    // Two spaces for each level below the first: depth 1 gives none, depth 2 gives two.
    std::string text = std::string(static_cast<std::size_t>(line.depth - 1) * 2, ' ');
    text += line.type == "separator" ? "-" : line.label;
    if (line.submenu) text += " >";
    if (!line.toggle_type.empty())
      text += " (" + line.toggle_type + " " + std::to_string(line.toggle_state) + ")";
    shape.push_back(text);
  }
  // The packs are one choice (radio items, the chosen one on); Pause/Resume is a plain item.
  EXPECT_EQ(shape,
            (std::vector<std::string>{
                "Resume", "-", "\xF0\x9F\x94\x8A Voice >", "  \xF0\x9F\x92\x8B Sexy (radio 1)",
                "  \xF0\x9F\x91\xBE Halo (radio 0)", "  \xF0\x9F\x98\xA3 Pain (radio 0)",
                "  \xF0\x9F\x92\xA5 Combo Hit (radio 0)", "  \xF0\x9F\x98\x88 Evil Laugh (radio 0)",
                "  \xF0\x9F\x92\xA8 Fart (radio 0)", "  -", "  \xF0\x9F\x94\x80 Shuffle (radio 0)",
                "Test Sound", "Settings", "-", "Quit"}));

  // The app starts paused, so the item reads Resume. Clicking it turns detection on, and the label
  // becomes Pause.
  click(service, "Resume");
  EXPECT_TRUE(loop_until([&] {
    for (const MenuLine& line : layout(service))
      if (line.label == "Pause") return true;
    return false;
  })) << "the host sees the new label";
  EXPECT_TRUE(stored().enabled);

  // Each click moves the one choice, across the separator and back.
  const std::vector<std::pair<std::string, std::vector<int>>> choices = {
      {"\xF0\x9F\x91\xBE Halo", {0, 1, 0, 0, 0, 0, 0}},
      {"\xF0\x9F\x94\x80 Shuffle", {0, 0, 0, 0, 0, 0, 1}},
      {"\xF0\x9F\x91\xBE Halo", {0, 1, 0, 0, 0, 0, 0}},
  };
  // Seven states per row: Halo is at index 1 and Shuffle at index 6. Comparing the full row also
  // proves that the previous mark went off.
  for (const auto& [label, expected] : choices) {
    click(service, label);
    EXPECT_TRUE(loop_until([&] { return marks(service) == expected; })) << label;
  }
  // The last click was Halo, so that is what the file must hold after the detour through Shuffle.
  EXPECT_EQ(stored().sound_mode, SoundMode::fixed(SoundMode::Kind::Halo));

  // Counted before the click, so the check does not depend on sounds started by the earlier steps.
  const std::size_t plays = output->started_names().size();
  click(service, "Test Sound");
  EXPECT_TRUE(loop_until([&] { return output->started_names().size() == plays + 1; }));
  // A test sound is not a slap and must leave the counter alone.
  EXPECT_EQ(app->slap_counter->count(), 0u);

  // A page change to a custom folder clears every mark.
  ASSERT_TRUE(dispatch_command(*app, "set_sound_mode", {{"mode", "custom"}, {"customPath", "/x"}}));
  EXPECT_TRUE(loop_until([&] { return marks(service) == std::vector<int>(7, 0); }));

  // The click is answered before run() is entered, so the loop has to honour a quit that was asked
  // for earlier.
  click(service, "Quit");
  EXPECT_EQ(shell->run(), 0) << "the loop ends at once with status 0";
}

TEST_F(TrayTest, ActivateShowsTheWindow) {
  host.start_watcher();
  start_app();
  const std::string service = registered_service();
  EXPECT_EQ(shell->window(), nullptr) << "no window before it is first asked for";
  // The two numbers are the screen position a host passes along with the click.
  GVariant* reply = host.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                              "Activate", g_variant_new("(ii)", 10, 10));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // The window is created on demand, so the pointer must be checked before its visibility.
  EXPECT_TRUE(loop_until([&] { return shell->window() && shell->window()->visible(); }));
}

TEST_F(TrayTest, AWatcherThatComesLaterStillGetsTheItem) {
  LogCapture log;
  start_app();
  // Proves that the app looked for a watcher and found none before one is started.
  ASSERT_TRUE(loop_until([&] { return log.count_containing("no StatusNotifierWatcher") == 1; }));
  host.start_watcher();
  EXPECT_FALSE(registered_service().empty());
  // The panel restarts: the item registers again with the new watcher.
  host.stop_watcher();
  // Stopping the watcher does not clear the list, so the old registrations are still in it. Only
  // growth beyond this size shows a new one.
  const std::size_t before = host.registered().size();
  host.start_watcher();
  EXPECT_TRUE(loop_until([&] { return host.registered().size() > before; }));
}

}  // namespace
}  // namespace tamboro::testing
